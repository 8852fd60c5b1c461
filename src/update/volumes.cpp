#include "update/volumes.h"

#include <sys/statvfs.h>

#include "core/mount_table.h"

namespace kv::update {

namespace fs = std::filesystem;

namespace {

bool component_prefix(const fs::path& prefix, const fs::path& folder) {
  auto p = prefix.lexically_normal(), f = folder.lexically_normal();
  auto pi = p.begin(), fi = f.begin();
  for (; pi != p.end(); ++pi, ++fi) {
    if (pi->empty()) continue;  // the empty name after a trailing separator
    if (fi == f.end() || *pi != *fi) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> mount_points(env::Env& env) {
  const auto text = env.read_file("/proc/self/mountinfo");
  std::vector<std::string> out;
  if (!text) return out;
  for (auto& m : mounts::parse_mountinfo(*text)) out.push_back(std::move(m.point));
  return out;
}

std::optional<std::string> holding_mount_point(const std::vector<std::string>& mounts, const fs::path& folder) {
  std::optional<std::string> best;
  for (const auto& m : mounts)
    if (component_prefix(m, folder) && (!best || m.size() >= best->size())) best = m;
  return best;
}

// The free space is asked of the system directly (statvfs): it is a question about a file system, not
// a file, and Env asks none.
std::optional<Volume> volume_of(env::Env& env, const fs::path& folder) {
  auto mount = holding_mount_point(mount_points(env), folder);
  if (!mount) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(mount->c_str(), &st) != 0) return std::nullopt;
  return Volume{*mount, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

}  // namespace kv::update
