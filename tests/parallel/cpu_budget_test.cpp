// How many threads the process may use: the CPU quota read from cgroup trees through the
// file-system seam (v2 and v1, nested, as a container or a cgroup namespace shows them, none at
// all, files that fail to read), and the count and pool size of a process of its own started
// pinned to some processors or inside a cgroup with a quota; affinity lists read, and the
// statements a database server beside the process may run at once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "env/env.h"
#include "parallel/cpu_budget.h"
#include "support/mem_env.h"

using namespace kv::parallel;
namespace fs = std::filesystem;
using kv::env::MemEnv;

namespace {

// Reads the files through `fs`, as the program reads them through its seam.
ReadSystemFile read_with(kv::env::Env& files) {
  return [&files](const fs::path& path) -> std::optional<std::string> {
    auto text = files.read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
  };
}

std::optional<double> own_quota() { return cgroup_cpu_quota(read_with(kv::env::Env::posix())); }

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// The probe's answer ("threads busiest"), run through the shell `command`, and how it ended.
struct Answer {
  std::string text;
  int status = -1;
};
Answer run(const std::string& command) {
  Answer a;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) a.text.append(buf, n);
    a.status = ::pclose(p);
  }
  while (!a.text.empty() && a.text.back() == '\n') a.text.pop_back();
  return a;
}

std::string probe() {
  const char* build = std::getenv("KV_BUILD_DIR");
  return "'" + (fs::path(build ? build : ".") / "tests/parallel/cpu_threads_probe").string() + "'";
}

// Whether the probe counted `n` threads and the pool never had more of them at work.
void expect_threads(const Answer& answer, unsigned n) {
  unsigned threads = 0, busiest = 0;
  ASSERT_EQ(answer.status, 0) << answer.text;
  ASSERT_EQ(std::sscanf(answer.text.c_str(), "%u %u", &threads, &busiest), 2) << answer.text;
  EXPECT_EQ(threads, n) << answer.text;
  EXPECT_GE(busiest, 1u) << answer.text;
  EXPECT_LE(busiest, n) << answer.text;
}

const std::string kV2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw\n";
const std::string kV1 = "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n";

}  // namespace

TEST(CpuBudget, QuotaReadFromTheCgroupTree) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::string cgroup, mountinfo;
    Files files;
    std::optional<double> quota;
  };
  const std::string v1_dir = "sys/fs/cgroup/cpu,cpuacct/docker/x/";
  const Case cases[] = {
      {"v2, the process's own cgroup",
       "0::/app.slice/tab.scope\n",
       kV2,
       {{"sys/fs/cgroup/app.slice/tab.scope/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2, the lowest on the way up",
       "0::/a/b\n",
       kV2,
       {{"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/a/cpu.max", "150000 100000\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       1.5},
      {"v2, no quota", "0::/a\n", kV2, {{"sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v1, quota over period",
       "5:memory:/docker/x\n4:cpu,cpuacct:/docker/x\n",
       kV1,
       {{v1_dir + "cpu.cfs_quota_us", "300000\n"}, {v1_dir + "cpu.cfs_period_us", "100000\n"}},
       3.0},
      {"v1, -1 is no quota",
       "4:cpu,cpuacct:/docker/x\n",
       kV1,
       {{v1_dir + "cpu.cfs_quota_us", "-1\n"}, {v1_dir + "cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"a container: its cgroup is the mount's root",
       "0::/docker/abc\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       1.0},
      {"a cgroup namespace shows the cgroup from outside",
       "0::/../../elsewhere\n",
       kV2,
       {{"sys/fs/cgroup/cpu.max", "250000 100000\n"}},
       2.5},
      {"v1 without a quota and v2 with one",
       "4:cpu:/\n0::/u\n",
       "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 "
       "cgroup2 rw\n",
       {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/unified/u/cpu.max", "50000 100000\n"}},
       0.5},
      {"a mount point with a space",
       "0::/a\n",
       "30 23 0:26 / /sys/fs/cg\\040root rw - cgroup2 cgroup2 rw\n",
       {{"sys/fs/cg root/a/cpu.max", "300000 100000\n"}},
       3.0},
      {"a cpuacct hierarchy alone is not the cpu's",
       "4:cpuacct:/\n",
       "34 32 0:31 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
       {{"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"a quota file that is not a number",
       "0::/a\n",
       kV2,
       {{"sys/fs/cgroup/a/cpu.max", "lots 100000\n"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemEnv root;
    root.put("/proc/self/cgroup", c.cgroup);
    root.put("/proc/self/mountinfo", c.mountinfo);
    for (const auto& [name, text] : c.files) root.put("/" + name, text);
    EXPECT_EQ(cgroup_cpu_quota(read_with(root)), c.quota);
    // The same tree below another start of the file system.
    MemEnv below;
    for (const auto& name : root.files()) below.put("/chroot" + name, *root.contents(name));
    EXPECT_EQ(cgroup_cpu_quota(read_with(below), "/chroot"), c.quota);
  }
  MemEnv empty;
  EXPECT_EQ(cgroup_cpu_quota(read_with(empty)), std::nullopt) << "no /proc to read";
  EXPECT_EQ(cgroup_cpu_quota(ReadSystemFile()), std::nullopt) << "nothing to read with";
  // A read that fails part of the way: the quota file is not read, and no quota is taken.
  MemEnv failing;
  failing.put("/proc/self/cgroup", "0::/a\n");
  failing.put("/proc/self/mountinfo", kV2);
  failing.put("/sys/fs/cgroup/a/cpu.max", "100000 100000\n");
  failing.fail_nth(MemEnv::Op::Open, 3, 5 /* EIO */);
  EXPECT_EQ(cgroup_cpu_quota(read_with(failing)), std::nullopt);
}

TEST(CpuBudget, ThreadsWithinProcessorsAndQuota) {
  struct Case {
    unsigned cpus;
    std::optional<double> quota;
    unsigned threads;
  } cases[] = {{8, std::nullopt, 8}, {8, 2.0, 2},       {8, 1.5, 2},         {8, 0.25, 1},
               {2, 6.0, 2},          {8, 3.0000001, 3}, {0, std::nullopt, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(threads_within(c.cpus, c.quota), c.threads) << c.cpus << " cpus, quota " << c.quota.value_or(-1);
}

// Affinity lists as /proc names them, and texts that are not such lists.
TEST(CpuBudget, ProcessorListsRead) {
  const std::pair<std::string_view, std::optional<Processors>> cases[] = {
      {"0-3,6,8-9\n", Processors{0, 1, 2, 3, 6, 8, 9}},
      {"7", Processors{7}},
      {"6-7,0,6", Processors{0, 6, 7}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"3-1", std::nullopt},
      {"1,,2", std::nullopt},
      {"a-b", std::nullopt},
      {"-1", std::nullopt},
      {"0-65536", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_processor_list(text), want) << "\"" << text << "\"";
}

// Statements a reading runs at once: a server seen on this machine reads with one, wherever its
// processors are (parts would cost it twice the processor time); a server elsewhere, or whose
// processors were not read, is read on as many as this process's threads, up to the limit.
TEST(CpuBudget, ServerStatementsFromWhereTheServerRuns) {
  const Processors eight{0, 1, 2, 3, 4, 5, 6, 7}, last_two{6, 7}, first_two{0, 1};
  struct Case {
    const char* what;
    std::optional<Processors> server;
    unsigned own_threads, at_most, want;
  } cases[] = {
      {"server elsewhere, 8 threads", std::nullopt, 8, 4, 4}, {"server elsewhere, 2 threads", std::nullopt, 2, 4, 2},
      {"server elsewhere, 1 thread", std::nullopt, 1, 4, 1},  {"server here on all 8", eight, 8, 4, 1},
      {"server here on the same 2", last_two, 2, 4, 1},       {"server here on 2 apart from ours", first_two, 2, 4, 1},
      {"processors not read", Processors{}, 8, 4, 4},         {"no threads, no limit", std::nullopt, 0, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(server_statements(c.server, c.own_threads, c.at_most), c.want) << c.what;
}

// A process pinned to some processors counts them, and its CPU pool never has more at work.
TEST(CpuBudget, PinnedProcessCountsItsProcessors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> mine;
  for (int i = 0; i < CPU_SETSIZE && mine.size() < 2; ++i)
    if (CPU_ISSET(i, &set)) mine.push_back(i);
  ASSERT_FALSE(mine.empty());
  for (std::size_t k = 1; k <= mine.size(); ++k) {
    std::string list = std::to_string(mine[0]) + (k == 2 ? "," + std::to_string(mine[1]) : "");
    SCOPED_TRACE(list);
    expect_threads(run("taskset -c " + list + " " + probe()), threads_within(static_cast<unsigned>(k), own_quota()));
  }
}

// A process in a cgroup with a quota of one and a half processors counts two, where this machine
// lets the test make such a cgroup (as root, or in a hierarchy delegated to the user).
TEST(CpuBudget, ProcessInACgroupWithAQuota) {
  // The folder of this process's cgroup in a hierarchy that holds the cpu controller, and the
  // file that sets its quota there.
  std::optional<fs::path> folder;
  bool v2 = false;
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const auto a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",", path = line.substr(b + 1);
    if (controllers.find(",cpu,") != std::string::npos) {
      for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"})
        if (!folder && fs::exists(fs::path(mount) / fs::path(path).relative_path() / "cpu.cfs_quota_us"))
          folder = fs::path(mount) / fs::path(path).relative_path();
    } else if (line.starts_with("0::") && !folder) {
      const fs::path here = fs::path("/sys/fs/cgroup") / fs::path(path).relative_path();
      if (read(here / "cgroup.subtree_control").find("cpu") != std::string::npos) folder = here, v2 = true;
    }
  }
  if (!folder) GTEST_SKIP() << "no cgroup hierarchy with the cpu controller to make a cgroup in";
  const fs::path child = *folder / ("kv-cpu-quota-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!fs::create_directory(child, ec) || ec)
    GTEST_SKIP() << "this machine does not let the test make a cgroup in " << *folder;
  bool set = false;
  if (v2) {
    std::ofstream(child / "cpu.max") << "150000 100000" << std::flush;
    set = read(child / "cpu.max") == "150000 100000";
  } else {
    std::ofstream(child / "cpu.cfs_period_us") << "100000" << std::flush;
    std::ofstream(child / "cpu.cfs_quota_us") << "150000" << std::flush;
    set = read(child / "cpu.cfs_quota_us") == "150000";
  }
  Answer answer;
  if (set) answer = run(probe() + " --cgroup '" + child.string() + "'");
  fs::remove(child, ec);
  if (!set) GTEST_SKIP() << "this machine does not let the test set a quota in " << child;
  // The probe ends with 2 when it may not move itself into the cgroup (a hierarchy delegated to
  // the user takes only its own processes' moves within it).
  if (WIFEXITED(answer.status) && WEXITSTATUS(answer.status) == 2)
    GTEST_SKIP() << "this machine does not let a process move into " << child;
  const double quota = std::min(1.5, own_quota().value_or(1.5));
  expect_threads(answer, threads_within(affinity_cpus(), quota));
}
