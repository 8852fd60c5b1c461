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
#include <string_view>
#include <vector>

namespace kv::parallel {

// The threads the process may keep busy.
unsigned cpu_threads();

// Reads one small file of the system whole ("/proc/self/cgroup", a quota file under /sys); none
// when it cannot be read.
using ReadSystemFile = std::function<std::optional<std::string>(const std::filesystem::path&)>;
// How `cpu_threads` reads the process's cgroup files. Each program hands the read of its file
// system where it makes it (`env::read_system_files_on`); a program that hands none counts its
// processors alone.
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

// ---- A server beside the process ----
// A database server reads the rows this process converts; where it runs on this machine, its
// processes and this process's threads take turns on the processors they share, and a statement
// more than those processors hold costs more than it brings (each server process waiting on
// another that lost its processor holding a lock).

// Processors by number, each once, in order: an affinity mask as "Cpus_allowed_list" names it.
using Processors = std::vector<unsigned>;

// The processors in the calling thread's affinity mask.
Processors affinity_processors();

// A "Cpus_allowed_list" text ("0-3,6,8-11", a line break after it or not) as processors; none
// where it is not such a list.
std::optional<Processors> parse_processor_list(std::string_view list);

// How many statements a server may run at once for one reading of rows that this process receives
// and converts. Each keeps a server process busy and about one thread of this process. A server
// seen on this machine (running on the `server` processors): one, since a table read in parts
// costs the server about twice the processor time of one sequential scan (each part is a range
// scan, and the rows are counted beside them), time taken from the machine the two share. A
// server elsewhere, or whose processors are not known (none): as many as this process's threads,
// never more than `at_most`; at least one.
unsigned server_statements(const std::optional<Processors>& server, unsigned own_threads, unsigned at_most);

}  // namespace kv::parallel
