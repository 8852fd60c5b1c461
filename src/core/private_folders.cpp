/*
 * Walks up from the wanted folder to the nearest existing ancestor, then makes the missing folders
 * from the top down.
 */
#include "core/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace kv::core {

void create_private_folders(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty()) return;
  std::vector<std::filesystem::path> missing;
  for (auto p = folder; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::exists(p, ec) || ec) break;
    missing.push_back(p);
    // A root is its own parent, so without this the walk would not end there.
    if (p == p.parent_path()) break;
  }
  if (ec) return;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    ::chmod(it->c_str(), 0700);  // the umask may have taken bits away; never adds beyond 0700
  }
  // A plain file already at the path leaves `missing` empty and is caught only here.
  if (!std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

}  // namespace kv::core
