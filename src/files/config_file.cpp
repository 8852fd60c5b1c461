#include "files/config_file.h"
#include "core/private_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/atomic_write.h"
#include "files/path_text.h"
#include "files/sys_error.h"
#include "telemetry/log.h"

namespace kv::files {

namespace {

using std::filesystem::path;

// Debug lines are built only while enhanced logging is on.
template <class Build>
void debug_line(Build build) {
  if (telemetry::enhanced_logging_active()) telemetry::log_debug_message(build());
}

bool can_query(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::expected<std::string, std::string> read_utf8(const path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

struct Installed {
  path file;
  records::AppConfig config;
};

// The installed copy when it is in force. `log` tells the reasons a present copy is passed over.
std::optional<Installed> installed_config(const ConfigFolders& folders, bool log) {
  if (folders.resources.empty()) return std::nullopt;
  path file = folders.resources / kConfigFileName;
  if (!can_query(file)) return std::nullopt;
  auto text = read_utf8(file);
  if (!text) {
    if (log) debug_line([] { return std::string("Failed to read bundled config, trying user config"); });
    return std::nullopt;
  }
  auto config = records::read_app_config_json(*text);
  if (!config) {
    if (log) debug_line([] { return std::string("Failed to parse bundled config, trying user config"); });
    return std::nullopt;
  }
  return Installed{std::move(file), std::move(*config)};
}

}  // namespace

std::expected<path, std::string> user_config_dir(const ConfigFolders& folders) {
  if (folders.config.empty())
    return std::unexpected(std::string(
        "Failed to get app config directory: the user's configuration folder is unknown (neither XDG_CONFIG_HOME nor HOME is set)"));
  return folders.config;
}

std::expected<path, std::string> user_config_file(const ConfigFolders& folders) {
  auto dir = user_config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kConfigFileName;
}

std::expected<path, std::string> create_user_config_dir(const ConfigFolders& folders) {
  auto dir = user_config_dir(folders);
  if (!dir) return dir;
  std::error_code ec;
  core::create_private_folders(*dir, ec);
  if (ec) return std::unexpected("Failed to create config directory: " + os_error_text(ec.value()));
  return dir;
}

std::expected<records::AppConfig, std::string> load_app_config(const ConfigFolders& folders) {
  if (auto installed = installed_config(folders, true)) {
    debug_line([&] { return "Loaded bundled config from: " + quoted_path(installed->file); });
    return std::move(installed->config);
  }
  auto file = user_config_file(folders);
  if (!file) return std::unexpected(file.error());
  if (!can_query(*file))
    return std::unexpected(std::string("No config file found. Please ensure config.json exists in the application resources."));
  auto text = read_utf8(*file);
  if (!text) return std::unexpected("Failed to read config at " + quoted_path(*file) + ": " + text.error());
  auto config = records::read_app_config_json(*text);
  if (!config) return std::unexpected("Failed to parse config at " + quoted_path(*file) + ": " + config.error());
  debug_line([&] { return "Loaded user config from: " + quoted_path(*file); });
  return config;
}

std::expected<void, std::string> save_app_config(const ConfigFolders& folders, const records::AppConfig& config) {
  auto dir = user_config_dir(folders);
  if (!dir) return std::unexpected(dir.error());
  // While the installed copy is in force, loading would keep answering it: saving would report
  // success and change nothing.
  if (auto installed = installed_config(folders, false))
    return std::unexpected("Cannot save the configuration: the installed configuration at " + quoted_path(installed->file) +
                           " is in force and would still be used instead of the saved one.");
  if (auto made = create_user_config_dir(folders); !made) return std::unexpected(made.error());
  const path file = *dir / kConfigFileName;
  const std::string text = records::serialize_app_config_pretty(config);
  if (auto w = replace_file_contents(file, text); !w) return std::unexpected("Failed to write config file: " + w.error());
  debug_line([&] { return "Saved config to: " + quoted_path(file); });
  return {};
}

}  // namespace kv::files
