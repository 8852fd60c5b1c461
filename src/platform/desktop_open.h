// Showing things to the user in other programs: the user's "config.json" in its default program,
// the configuration folder or any path's folder in the file manager. Nothing waits for the started
// program. Files are looked at on the given `env`. Any thread (the commands run them on the main
// thread).
#pragma once

#include <expected>
#include <string>

#include "files/config_file.h"
#include "platform/process_spawner.h"

namespace kv::platform {

using OpenResult = std::expected<void, std::string>;

// Opens the user's "config.json"; when it does not exist, only if a configuration can be loaded
// at all (otherwise that failure is the answer).
OpenResult open_config_file(const files::ConfigFolders& folders, env::Env& env, ProcessSpawner& spawner);
// Creates the configuration folder when needed and opens it in the file manager.
OpenResult open_config_folder(const files::ConfigFolders& folders, env::Env& env, ProcessSpawner& spawner);
// Opens the folder of a file, or the folder itself; "Path does not exist: {path}" otherwise.
OpenResult open_in_file_manager(const std::string& path, env::Env& env, ProcessSpawner& spawner);

}  // namespace kv::platform
