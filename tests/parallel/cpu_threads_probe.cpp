// Run by the thread-count tests in a process of its own: prints the threads this process may use
// and the most of the CPU pool's threads seen working at once on short waits ("2 2"), after moving
// itself into the cgroup folder given with --cgroup FOLDER (which the test made with a CPU quota).
// It hands the CPU budget the real file system's read as the program does, which reads the cgroup
// files for the count.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "env/env.h"
#include "parallel/cpu_budget.h"
#include "parallel/pool.h"

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());
  if (argc == 3 && std::string(argv[1]) == "--cgroup") {
    auto procs =
        kv::env::Env::posix().open_writable(std::string(argv[2]) + "/cgroup.procs", kv::env::OpenMode::Overwrite);
    if (!procs || !(*procs)->append(std::to_string(::getpid())) || !(*procs)->close()) return 2;
  }
  std::atomic<int> busy{0}, most{0};
  kv::parallel::for_each_index(32, 0, [&](std::size_t) {
    const int now = ++busy;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --busy;
  });
  std::printf("%u %d\n", kv::parallel::cpu_threads(), most.load());
  return 0;
}
