// Runs one benchmark job in a child process (a function of this program, or another program)
// and measures it: wall time, CPU time and peak resident memory as the kernel counts them for
// that child alone. Header-only; for the plain timing programs of `make bench`.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace kv::bench {

struct Outcome {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system time of the child
  long peak_kb = 0;
  bool ok = false;
};

// The one-minute load average: on a busy machine wall times say little, CPU times more.
inline double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

// Runs `work` in a forked child, or `argv` as a program (its output dropped, or written to
// `stdout_path`; its input read from `stdin_path`), and measures it.
inline Outcome measure(const std::function<bool()>& work, const std::vector<std::string>& argv = {}, const std::string& stdin_path = {},
                       const std::string& stdout_path = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (argv.empty()) {
    pid = ::fork();
    if (pid == 0) std::_Exit(work() ? 0 : 1);
  } else {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid < 0) return {};
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  o.peak_kb = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

}  // namespace kv::bench
