// The headless harness driven line by line: requests written while earlier ones still run, and
// output lines awaited as they appear (to pause an upload that is under way). Test threads only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/patience.h"
#include "support/run_invoke.h"

namespace kv::test {

class InvokeSession {
 public:
  // `env` entries are "NAME=value"; PATH is added.
  InvokeSession(const std::filesystem::path& exe, std::vector<std::string> env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (const char* p = std::getenv("PATH")) env.push_back(std::string("PATH=") + p);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe_s = exe.string();
    char* argv[] = {exe_s.data(), nullptr};
    if (posix_spawn(&pid_, exe_s.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~InvokeSession() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
  }
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;

  void send(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(to_, l.data(), l.size());
  }

  // The first output line not seen before that satisfies `pred`, waiting up to `timeout` (scaled
  // by the run's factor).
  std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + patience(timeout);
    for (;;) {
      taken_.resize(lines.size(), false);
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (!taken_[i] && pred(lines[i])) {
          taken_[i] = true;
          return lines[i];
        }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_more(static_cast<int>(left.count()))) return std::nullopt;
    }
  }
  // The answer line of request `id`.
  std::optional<std::string> answer(const std::string& id) {
    const std::string key = "{\"id\":\"" + id + "\",";
    return wait_for([&](const std::string& l) { return l.starts_with(key); });
  }

  // Ends the input and waits for the harness to answer everything and exit.
  int finish() {
    ::close(to_);
    to_ = -1;
    while (read_more(60'000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The harness's process, while it runs.
  pid_t pid() const { return pid_; }

  std::vector<std::string> lines;

 private:
  bool read_more(int timeout_ms) {
    pollfd p{from_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) return false;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      lines.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool exited_ = false;
  std::string partial_;
  std::vector<bool> taken_;
};

}  // namespace kv::test
