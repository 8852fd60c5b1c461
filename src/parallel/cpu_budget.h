// How many threads the process may keep busy at once: the processors its affinity mask lets it
// run on (`taskset`, a container's cpuset), capped by the CPU quota of its own cgroup (v2
// `cpu.max`, v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`; the lowest on the way up from the
// process's cgroup to the root of its hierarchy), rounded up, at least one. A container given two
// processors' worth of time on an eight-core machine is read as two. Worked out once per process,
// on first use; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace kv::parallel {

// The threads the process may keep busy.
unsigned cpu_threads();

// ---- The parts, each on its own for tests ----

// Processors in the calling thread's affinity mask (at least one).
unsigned affinity_cpus();

// The CPU quota of the process's cgroup in processors ("150000 100000" is 1.5); none when there is
// no quota or it cannot be read. Everything is read under `root`, the start of the file system:
// "proc/self/cgroup" (which cgroup the process is in), "proc/self/mountinfo" (where its hierarchy
// is mounted) and the quota files under that mount. Tests give a fixture tree.
std::optional<double> cgroup_cpu_quota(const std::filesystem::path& root = "/");

// The threads `cpus` processors under `quota` allow: the quota rounded up, never more than the
// processors, at least one.
unsigned threads_within(unsigned cpus, std::optional<double> quota);

}  // namespace kv::parallel
