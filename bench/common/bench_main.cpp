// The entry point of the benchmarks that have none of their own: the real file system, through
// which the CPU budget reads the process's cgroup files, then Google Benchmark's run.
#include <benchmark/benchmark.h>

#include "env/env.h"

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
