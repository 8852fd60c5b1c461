#include "parallel/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/mount_table.h"
#include "core/text.h"

namespace kv::parallel {

namespace {

namespace fs = std::filesystem;

struct SystemFiles {
  std::mutex mu;
  ReadSystemFile read;
};

SystemFiles& system_files() {
  static SystemFiles files;
  return files;
}

bool has_word(std::string_view list, std::string_view word) {
  for (auto w : text::split(list, ','))
    if (w == word) return true;
  return false;
}

std::optional<long long> number(std::string_view s) {
  s = text::trim(s);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One hierarchy the process's cgroup is in: v2, or the v1 hierarchy that holds the cpu controller.
struct Membership {
  bool v2 = false;
  std::string path;  // the cgroup, from the hierarchy's root
};

std::vector<Membership> memberships(std::string_view proc_cgroup) {
  std::vector<Membership> out;
  for (auto line : text::split(proc_cgroup, '\n')) {
    // "hierarchy-id:controllers:path"; the path may hold ':' itself.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1),
                           path = line.substr(b + 1);
    if (id == "0" && controllers.empty())
      out.push_back({true, std::string(path)});
    else if (has_word(controllers, "cpu"))
      out.push_back({false, std::string(path)});
  }
  return out;
}

// Where a hierarchy is mounted: the mount point and the cgroup the mount shows as its root.
std::optional<mounts::Mount> mount_of(std::string_view mountinfo, bool v2) {
  for (auto& m : mounts::parse_mountinfo(mountinfo))
    if (v2 ? m.type == "cgroup2" : (m.type == "cgroup" && has_word(m.super_options, "cpu"))) return std::move(m);
  return std::nullopt;
}

// The quota set on one cgroup folder, in processors; none when it has none.
std::optional<double> quota_at(const ReadSystemFile& read_text, const fs::path& folder, bool v2) {
  if (v2) {
    auto text = read_text(folder / "cpu.max");
    if (!text) return std::nullopt;
    const auto parts = kv::text::split(*text, ' ');
    if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
    const auto quota = number(parts[0]), period = number(parts[1]);
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
  }
  const auto quota_text = read_text(folder / "cpu.cfs_quota_us");
  const auto period_text = read_text(folder / "cpu.cfs_period_us");
  if (!quota_text || !period_text) return std::nullopt;
  const auto quota = number(*quota_text), period = number(*period_text);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;  // -1: no quota
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The lowest quota from the process's cgroup up to the mount's root.
std::optional<double> hierarchy_quota(const ReadSystemFile& read, const fs::path& root, const Membership& m,
                                      const mounts::Mount& mount) {
  const fs::path point = root / fs::path(mount.point).relative_path();
  // The cgroup as seen below the mount: the mount's own root is taken off its path. A path outside
  // the mount (a cgroup namespace shows the process's cgroup from elsewhere) leaves the mount's root.
  fs::path below;
  const fs::path path = fs::path(m.path).lexically_normal();
  const fs::path mount_root = fs::path(mount.root).lexically_normal();
  const fs::path rel = path.lexically_relative(mount_root);
  if (!rel.empty() && *rel.begin() != ".." && rel != ".") below = rel;
  std::optional<double> lowest;
  for (fs::path at = point / below;; at = at.parent_path()) {
    if (auto q = quota_at(read, at, m.v2); q && (!lowest || *q < *lowest)) lowest = q;
    if (at == point || !at.has_relative_path() || at.parent_path() == at) break;
  }
  return lowest;
}

}  // namespace

void read_system_files_with(ReadSystemFile read) {
  auto& files = system_files();
  std::lock_guard lk(files.mu);
  files.read = std::move(read);
}

std::optional<double> cgroup_cpu_quota(const ReadSystemFile& read, const fs::path& root) {
  if (!read) return std::nullopt;
  const auto proc_cgroup = read(root / "proc/self/cgroup");
  const auto mountinfo = read(root / "proc/self/mountinfo");
  if (!proc_cgroup || !mountinfo) return std::nullopt;
  std::optional<double> lowest;
  for (const auto& m : memberships(*proc_cgroup)) {
    const auto mount = mount_of(*mountinfo, m.v2);
    if (!mount) continue;
    if (auto q = hierarchy_quota(read, root, m, *mount); q && (!lowest || *q < *lowest)) lowest = q;
  }
  return lowest;
}

unsigned affinity_cpus() { return static_cast<unsigned>(std::max<std::size_t>(affinity_processors().size(), 1)); }

unsigned threads_within(unsigned cpus, std::optional<double> quota) {
  unsigned n = std::max(cpus, 1u);
  // A hair over a whole number of processors (a period that does not divide evenly) is that number.
  if (quota && *quota > 0) n = std::min(n, static_cast<unsigned>(std::max(1.0, std::ceil(*quota - 1e-6))));
  return n;
}

Processors affinity_processors() {
  Processors out;
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool got = ::sched_getaffinity(0, size, set) == 0;
    const int err = errno;
    if (got)
      for (int c = 0; c < cpus; ++c)
        if (CPU_ISSET_S(c, size, set)) out.push_back(static_cast<unsigned>(c));
    CPU_FREE(set);
    if (got || err != EINVAL) break;  // EINVAL: the mask is wider than this set
  }
  return out;
}

std::optional<Processors> parse_processor_list(std::string_view list) {
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.remove_suffix(1);
  if (list.empty()) return std::nullopt;
  constexpr unsigned kMostProcessors = 1 << 16;  // as many as an affinity mask is read for
  Processors out;
  for (auto part : text::split(list, ',')) {
    const std::size_t dash = part.find('-');
    const auto first = number(part.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first || *last >= kMostProcessors) return std::nullopt;
    for (long long c = *first; c <= *last; ++c) out.push_back(static_cast<unsigned>(c));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

unsigned server_statements(const std::optional<Processors>& server, unsigned own_threads, unsigned at_most) {
  if (server && !server->empty()) return 1;
  return std::clamp(own_threads, 1u, std::max(at_most, 1u));
}

unsigned cpu_threads() {
  static const unsigned n = [] {
    auto& files = system_files();
    ReadSystemFile read;
    {
      std::lock_guard lk(files.mu);
      read = files.read;
    }
    return threads_within(affinity_cpus(), cgroup_cpu_quota(read));
  }();
  return n;
}

}  // namespace kv::parallel
