#include "shell/app.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

#ifndef KV_VERSION
#define KV_VERSION "2.25.0"
#endif

namespace kv::shell {

std::string_view app_version() { return KV_VERSION; }

namespace {

std::filesystem::path xdg(const char* var, const char* fallback_below_home) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / fallback_below_home;
  return {};
}

}  // namespace

AppPaths resolve_app_paths() {
  AppPaths p;
  auto data = xdg("XDG_DATA_HOME", ".local/share");
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  if (!data.empty()) p.local_data = data / kAppId;
  if (!config.empty()) p.roaming = config / kAppId;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) p.resources = exe.parent_path();
  return p;
}

}  // namespace kv::shell
