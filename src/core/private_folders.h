// Creating the program's own folders (settings, logs, web storage) so that only the user can
// enter them: every folder made here is made with mode 0700, whatever the umask. Folders that
// already exist are left as they are. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace kv::core {

// create_directories with 0700 for each folder it makes; an error code as std::filesystem gives.
void create_private_folders(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace kv::core
