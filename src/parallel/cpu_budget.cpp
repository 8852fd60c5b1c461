#include "parallel/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace kv::parallel {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t end = s.find(by, at);
    out.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

bool has_word(std::string_view list, std::string_view word) {
  for (auto w : split(list, ','))
    if (w == word) return true;
  return false;
}

std::optional<long long> number(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Mount points in mountinfo write a space, tab, line feed and backslash as octal escapes.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One hierarchy the process's cgroup is in: v2, or the v1 hierarchy that holds the cpu controller.
struct Membership {
  bool v2 = false;
  std::string path;  // the cgroup, from the hierarchy's root
};

std::vector<Membership> memberships(std::string_view proc_cgroup) {
  std::vector<Membership> out;
  for (auto line : split(proc_cgroup, '\n')) {
    // "hierarchy-id:controllers:path"; the path may hold ':' itself.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (id == "0" && controllers.empty()) out.push_back({true, std::string(path)});
    else if (has_word(controllers, "cpu")) out.push_back({false, std::string(path)});
  }
  return out;
}

// Where a hierarchy is mounted: the mount point and the cgroup the mount shows as its root.
struct Mount {
  std::string point, root;
};

std::optional<Mount> mount_of(std::string_view mountinfo, bool v2) {
  for (auto line : split(mountinfo, '\n')) {
    // "id parent major:minor root point options [optional fields...] - type source super-options"
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1], super = dash[3];
    if (v2 ? type == "cgroup2" : (type == "cgroup" && has_word(super, "cpu"))) return Mount{unescape(fields[4]), unescape(fields[3])};
  }
  return std::nullopt;
}

// The quota set on one cgroup folder, in processors; none when it has none.
std::optional<double> quota_at(const fs::path& folder, bool v2) {
  if (v2) {
    auto text = read_text(folder / "cpu.max");
    if (!text) return std::nullopt;
    const auto parts = split(*text, ' ');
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
std::optional<double> hierarchy_quota(const fs::path& root, const Membership& m, const Mount& mount) {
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
    if (auto q = quota_at(at, m.v2); q && (!lowest || *q < *lowest)) lowest = q;
    if (at == point || !at.has_relative_path() || at.parent_path() == at) break;
  }
  return lowest;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const fs::path& root) {
  const auto proc_cgroup = read_text(root / "proc/self/cgroup");
  const auto mountinfo = read_text(root / "proc/self/mountinfo");
  if (!proc_cgroup || !mountinfo) return std::nullopt;
  std::optional<double> lowest;
  for (const auto& m : memberships(*proc_cgroup)) {
    const auto mount = mount_of(*mountinfo, m.v2);
    if (!mount) continue;
    if (auto q = hierarchy_quota(root, m, *mount); q && (!lowest || *q < *lowest)) lowest = q;
  }
  return lowest;
}

unsigned affinity_cpus() {
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return static_cast<unsigned>(std::max(n, 1));
    }
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) break;  // EINVAL: the mask is wider than this set
  }
  return 1;
}

unsigned threads_within(unsigned cpus, std::optional<double> quota) {
  unsigned n = std::max(cpus, 1u);
  // A hair over a whole number of processors (a period that does not divide evenly) is that number.
  if (quota && *quota > 0) n = std::min(n, static_cast<unsigned>(std::max(1.0, std::ceil(*quota - 1e-6))));
  return n;
}

unsigned cpu_threads() {
  static const unsigned n = threads_within(affinity_cpus(), cgroup_cpu_quota());
  return n;
}

}  // namespace kv::parallel
