/*
 * Settles which path to show, then passes it to open_with_default_program; an error returned
 * before that call means no program was started.
 */
#include "platform/desktop_open.h"

#include <optional>

#include "env/env.h"

#include "platform/opener.h"

namespace kv::platform {

OpenResult open_config_file(const files::ConfigFolders& folders, env::Env& env, ProcessSpawner& spawner) {
  auto file = files::user_config_file(folders);
  if (!file) return std::unexpected(file.error());
  if (!env.stat(*file)) {
    // Only a failure matters here: the loaded configuration is discarded and the path found above
    // is still the one opened.
    if (auto loaded = files::load_app_config(folders, env); !loaded) return std::unexpected(loaded.error());
  }
  if (auto r = open_with_default_program(spawner, *file); !r)
    return std::unexpected("Failed to open file: " + r.error());
  return {};
}

OpenResult open_config_folder(const files::ConfigFolders& folders, env::Env& env, ProcessSpawner& spawner) {
  auto dir = files::create_user_config_dir(folders, env);
  if (!dir) return std::unexpected(dir.error());
  if (auto r = open_with_default_program(spawner, *dir); !r)
    return std::unexpected("Failed to open folder: " + r.error());
  return {};
}

OpenResult open_in_file_manager(const std::string& path, env::Env& env, ProcessSpawner& spawner) {
  // The outer optional is empty for an empty path, which skips the lookup; the inner value tells
  // whether the lookup succeeded.
  auto st = path.empty() ? std::nullopt : std::optional(env.stat(path));
  if (!st || !*st) return std::unexpected("Path does not exist: " + path);
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(path, ec);
  if (ec) target = path;
  // Needs the absolute path, since a bare name has no parent: "a.csv" in /data becomes
  // /data/a.csv, then /data.
  if (!(*st)->directory) target = target.parent_path();
  if (auto r = open_with_default_program(spawner, target); !r)
    return std::unexpected("Failed to open folder: " + r.error());
  return {};
}

}  // namespace kv::platform
