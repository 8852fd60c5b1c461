#include "platform/process_spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/os_error.h"
#include "parallel/blocking.h"

extern char** environ;

namespace kv::platform {

std::expected<void, std::string> SystemSpawner::spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Not waited for by the caller; reap it when it ends so it does not linger as a zombie (it
  // does until the program ends when the system refuses the thread that waits for it). The
  // child may outlive the program, which does not wait for it at its end.
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  (void)parallel::start_blocking(reap, parallel::AtExit::Leave);
  return {};
}

std::expected<ExitStatus, std::string> run_to_exit(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int rc = 0;
  // A program file written a moment ago can still be open for writing in a child that another
  // thread is starting (until that child execs); the kernel then answers "text file busy".
  for (int attempt = 0; attempt < 20; ++attempt) {
    rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    if (rc != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return ExitStatus{ExitStatus::How::Exited, WEXITSTATUS(status)};
      return ExitStatus{ExitStatus::How::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    if (r < 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return ExitStatus{ExitStatus::How::TimedOut, 0};
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace kv::platform
