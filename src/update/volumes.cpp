#include "update/volumes.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

namespace kv::update {

namespace fs = std::filesystem;

namespace {

// Mount points in mountinfo escape blanks, tabs, line feeds and backslashes as \ooo.
std::string unescape_octal(const std::string& s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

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

std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, mount;
    if (fields >> id >> parent >> dev >> root >> mount) out.push_back(unescape_octal(mount));
  }
  return out;
}

std::optional<std::string> holding_mount_point(const std::vector<std::string>& mounts, const fs::path& folder) {
  std::optional<std::string> best;
  for (const auto& m : mounts)
    if (component_prefix(m, folder) && (!best || m.size() >= best->size())) best = m;
  return best;
}

std::optional<Volume> volume_of(const fs::path& folder) {
  auto mount = holding_mount_point(mount_points(), folder);
  if (!mount) return std::nullopt;
  struct statvfs st{};
  if (::statvfs(mount->c_str(), &st) != 0) return std::nullopt;
  return Volume{*mount, static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize};
}

}  // namespace kv::update
