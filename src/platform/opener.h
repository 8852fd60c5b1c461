// Opening a file or folder with the desktop's default program (the file manager for folders)
// through `xdg-open`. The path is made absolute first so that the opener always reads it as a
// local path, never as an option or an address. Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process_spawner.h"

namespace kv::platform {

// The argument array that opens `target`: {"xdg-open", absolute path text}.
std::vector<std::string> open_argv(const std::filesystem::path& target);

// Starts the opener for `target` without waiting; the error is the system's text.
std::expected<void, std::string> open_with_default_program(ProcessSpawner& spawner,
                                                           const std::filesystem::path& target);

}  // namespace kv::platform
