// How many threads the process may keep busy at once: the processors its affinity mask lets it
// run on (`taskset`, a container's cpuset), capped by the CPU quota of its own cgroup (v2
// `cpu.max`, v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`; the lowest on the way up from the
// process's cgroup to the root of its hierarchy), rounded up, at least one. A container given two
// processors' worth of time on an eight-core machine is read as two. Worked out once per process,
// on first use; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv::parallel {

// The threads the process may keep busy.
unsigned cpu_threads();

// Reads one small file of the system whole ("/proc/self/cgroup", a quota file under /sys); none
// when it cannot be read.
using ReadSystemFile = std::function<std::optional<std::string>(const std::filesystem::path&)>;
// How `cpu_threads` reads the process's cgroup files. The file-system seam gives its own read
// when the program starts (env/env_posix.cpp), so every program that holds the seam reads them
// through it; a program without it counts its processors alone.
void read_system_files_with(ReadSystemFile read);

// ---- The parts, each on its own for tests ----

// Processors in the calling thread's affinity mask (at least one).
unsigned affinity_cpus();

// The CPU quota of the process's cgroup in processors ("150000 100000" is 1.5); none when there is
// no quota or it cannot be read. Everything is read through `read` under `root`, the start of the
// file system: "proc/self/cgroup" (which cgroup the process is in), "proc/self/mountinfo" (where
// its hierarchy is mounted) and the quota files under that mount. Tests give a fixture tree.
std::optional<double> cgroup_cpu_quota(const ReadSystemFile& read, const std::filesystem::path& root = "/");

// The threads `cpus` processors under `quota` allow: the quota rounded up, never more than the
// processors, at least one.
unsigned threads_within(unsigned cpus, std::optional<double> quota);

}  // namespace kv::parallel
