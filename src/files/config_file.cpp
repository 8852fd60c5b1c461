/*
 * Runs each candidate configuration through the same steps: a stat, a read with a UTF-8 check, and
 * a JSON parse. For the installed copy a failed step only means moving on to the user's copy; for
 * the user's copy it becomes the error text returned. Loading and saving both ask
 * installed_config(), so they agree on which copy is in force. All file access goes through the
 * Env passed in.
 */
#include "files/config_file.h"

#include <optional>

#include "core/utf8.h"
#include "env/atomic_write.h"
#include "files/path_text.h"
#include "telemetry/log.h"

namespace kv::files {

namespace {

using std::filesystem::path;

// False for any failed stat, not just a missing file: a copy that cannot be queried counts as
// absent.
bool can_query(env::Env& env, const path& p) { return env.stat(p).has_value(); }

std::expected<std::string, std::string> read_utf8(env::Env& env, const path& p) {
  auto text = env::read_settings_file(env, p);
  if (!text) return std::unexpected(text.error().text);
  // Checked here so that the JSON reader is handed valid UTF-8 only; the message becomes the tail
  // of the load error.
  if (!utf8::valid(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// Keeps the path beside the parsed configuration, because the load's log line and the save's
// refusal both name the file.
struct Installed {
  path file;
  records::AppConfig config;
};

// The installed copy when it is in force. `log` tells the reasons a present copy is passed over.
std::optional<Installed> installed_config(env::Env& env, const ConfigFolders& folders, bool log) {
  // Without this test an unknown folder would give the bare relative path "config.json", which
  // would be looked up in the working directory.
  if (folders.resources.empty()) return std::nullopt;
  path file = folders.resources / kConfigFileName;
  // An absent installed copy is an ordinary case and is passed over without a log line, unlike one
  // that is present but unusable.
  if (!can_query(env, file)) return std::nullopt;
  auto text = read_utf8(env, file);
  if (!text) {
    if (log) telemetry::debug_log([] { return std::string("Failed to read bundled config, trying user config"); });
    return std::nullopt;
  }
  auto config = records::read_app_config_json(*text);
  if (!config) {
    if (log) telemetry::debug_log([] { return std::string("Failed to parse bundled config, trying user config"); });
    return std::nullopt;
  }
  return Installed{std::move(file), std::move(*config)};
}

}  // namespace

// Every path to the user's copy starts here, so an empty folder ends in an error and never in a
// path relative to the working directory.
std::expected<path, std::string> user_config_dir(const ConfigFolders& folders) {
  if (folders.config.empty())
    return std::unexpected(
        std::string("Failed to get app config directory: the user's configuration folder is unknown (neither "
                    "XDG_CONFIG_HOME nor HOME is set)"));
  return folders.config;
}

std::expected<path, std::string> user_config_file(const ConfigFolders& folders) {
  auto dir = user_config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kConfigFileName;
}

std::expected<path, std::string> create_user_config_dir(const ConfigFolders& folders, env::Env& env) {
  auto dir = user_config_dir(folders);
  if (!dir) return dir;
  // The path is returned only once the folder exists, so a caller that gets a value can write into
  // it.
  if (auto made = env.create_private_directories(*dir); !made)
    return std::unexpected("Failed to create config directory: " + made.error().text());
  return dir;
}

std::expected<records::AppConfig, std::string> load_app_config(const ConfigFolders& folders, env::Env& env) {
  if (auto installed = installed_config(env, folders, true)) {
    telemetry::debug_log([&] { return "Loaded bundled config from: " + quoted_path(installed->file); });
    return std::move(installed->config);
  }
  auto file = user_config_file(folders);
  if (!file) return std::unexpected(file.error());
  // Tested apart from the read so that a missing file gets its own message, while a file that
  // fails to read or parse is named with its path and reason.
  if (!can_query(env, *file))
    return std::unexpected(
        std::string("No config file found. Please ensure config.json exists in the application resources."));
  auto text = read_utf8(env, *file);
  if (!text) return std::unexpected("Failed to read config at " + quoted_path(*file) + ": " + text.error());
  auto config = records::read_app_config_json(*text);
  if (!config) return std::unexpected("Failed to parse config at " + quoted_path(*file) + ": " + config.error());
  telemetry::debug_log([&] { return "Loaded user config from: " + quoted_path(*file); });
  return config;
}

// Whether a save is allowed depends on the installed copy's contents as well as its presence: a
// valid one refuses the save, but one that is unreadable or does not parse is passed over, and the
// user's copy is written.
std::expected<void, std::string> save_app_config(const ConfigFolders& folders, const records::AppConfig& config,
                                                 env::Env& env) {
  auto dir = user_config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  // While the installed copy is in force, loading would keep answering it: saving would report
  // success and change nothing.
  if (auto installed = installed_config(env, folders, false))
    return std::unexpected("Cannot save the configuration: the installed configuration at " +
                           quoted_path(installed->file) +
                           " is in force and would still be used instead of the saved one.");
  // Comes after the refusal above, so a refused save creates no folder, and before the write,
  // which needs the folder to exist.
  if (auto made = create_user_config_dir(folders, env); !made) return std::unexpected(made.error());
  const path file = *dir / kConfigFileName;
  const std::string text = records::serialize_app_config_pretty(config);
  if (auto w = env::replace_file_contents(file, text, env); !w)
    return std::unexpected("Failed to write config file: " + w.error());
  telemetry::debug_log([&] { return "Saved config to: " + quoted_path(file); });
  return {};
}

}  // namespace kv::files
