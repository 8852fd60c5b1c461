// Where the program configuration "config.json" lives and which copy is in force: the installed
// copy beside the executable wins whenever it reads and parses; otherwise the user's copy in the
// configuration folder. Saving writes only the user's copy, and is refused while an installed copy
// is in force (the save would have no effect). Any thread; nothing is cached between calls.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "env/env.h"
#include "records/app_config.h"

namespace kv::files {

inline constexpr const char* kConfigFileName = "config.json";

struct ConfigFolders {
  std::filesystem::path resources;  // folder of the executable; empty when unknown
  std::filesystem::path config;     // the user's configuration folder; empty when unknown
};

// The user's configuration folder, or "Failed to get app config directory: ...".
std::expected<std::filesystem::path, std::string> user_config_dir(const ConfigFolders& folders);
// Its "config.json" (which need not exist).
std::expected<std::filesystem::path, std::string> user_config_file(const ConfigFolders& folders);
// Creates the user's configuration folder and its parents: "Failed to create config directory: ...".
std::expected<std::filesystem::path, std::string> create_user_config_dir(const ConfigFolders& folders, env::Env& env);

// The configuration in force, or the page's failure text.
std::expected<records::AppConfig, std::string> load_app_config(const ConfigFolders& folders, env::Env& env);

// Writes the user's "config.json" (two-space indented) through `replace_file_contents`.
std::expected<void, std::string> save_app_config(const ConfigFolders& folders, const records::AppConfig& config,
                                                 env::Env& env);

}  // namespace kv::files
