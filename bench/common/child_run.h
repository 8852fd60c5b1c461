// Runs one benchmark job in a child process (a function of this program, or another program)
// and measures it: wall time, CPU time and peak resident memory as the kernel counts them for
// that child alone. Header-only; for the plain timing programs of `make bench`.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kv::bench {

struct Outcome {
  double seconds = 0;
  double cpu_seconds = 0;     // user + system time of the child
  double system_seconds = 0;  // of which the kernel's, on the child's behalf
  long peak_kb = 0;
  bool ok = false;
};

// The one-minute load average: on a busy machine wall times say little, CPU times more.
inline double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : 0.0;
}

// Seconds the processors `cpus` (every processor when empty) have spent busy since the machine
// started, from /proc/stat: user, nice, system, interrupts and stolen time.
inline double busy_seconds(const std::vector<int>& cpus) {
  std::ifstream in("/proc/stat");
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double busy = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("cpu")) break;
    std::istringstream fields(line);
    std::string name;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    fields >> name >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const bool all = name == "cpu";
    if (all != cpus.empty()) continue;
    if (!all && std::find(cpus.begin(), cpus.end(), std::atoi(name.c_str() + 3)) == cpus.end()) continue;
    busy += static_cast<double>(user + nice + system + irq + softirq + steal) / tick;
  }
  return busy;
}

// What other work took of a run's processors while it ran: started before the run, asked after
// it with the run's own processor time (and any other the run caused, such as a database
// server's). On a busy machine a run and its floor are slowed alike, and a ratio between them
// says little: a share above `kOthersVoid` makes the comparison void.
class OtherWork {
 public:
  explicit OtherWork(std::vector<int> cpus = {})
      : cpus_(std::move(cpus)), busy_(busy_seconds(cpus_)), start_(std::chrono::steady_clock::now()) {}
  double share(double own_cpu_seconds) const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double processors =
        cpus_.empty() ? static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN)) : static_cast<double>(cpus_.size());
    const double others = busy_seconds(cpus_) - busy_ - own_cpu_seconds;
    return wall > 0 ? std::max(0.0, others / (wall * processors)) : 0.0;
  }

 private:
  std::vector<int> cpus_;
  double busy_;
  std::chrono::steady_clock::time_point start_;
};
inline constexpr double kOthersVoid = 0.10;

// The processors this process may run on, as taskset names them.
inline std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Runs `work` in a forked child, or `argv` as a program (its output dropped, or written to
// `stdout_path`; its input read from `stdin_path`), and measures it.
inline Outcome measure(const std::function<bool()>& work, const std::vector<std::string>& argv = {},
                       const std::string& stdin_path = {}, const std::string& stdout_path = {}) {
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
    posix_spawn_file_actions_addopen(&fa, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  o.system_seconds = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  o.peak_kb = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

}  // namespace kv::bench
