/*
 * Derives the program's folders from HOME and the XDG variables, which `settle_user_folders` first
 * corrects in place and `resolve_app_paths` then reads through `xdg`.
 */
#include "shell/app.h"

#include <unistd.h>
#include <cstdlib>
#include <system_error>

#ifndef KV_VERSION
#define KV_VERSION "2.25.0"
#endif

namespace kv::shell {

std::string_view app_version() { return KV_VERSION; }

namespace {

std::filesystem::path xdg(const char* var, const char* fallback_below_home) {
  // An empty or relative variable counts as unset: with XDG_DATA_HOME=data and HOME=/home/u the
  // data folder is /home/u/.local/share.
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    auto at = std::filesystem::absolute(home, ec);
    if (!ec) return at.lexically_normal() / fallback_below_home;
  }
  return {};
}

}  // namespace

void settle_user_folders() {
  if (const char* home = std::getenv("HOME"); home && *home && home[0] != '/') {
    std::error_code ec;
    // When the current folder cannot be read, `ec` is set and HOME keeps its relative value.
    const auto at = std::filesystem::absolute(home, ec).lexically_normal();
    if (!ec) ::setenv("HOME", at.c_str(), 1);
  }
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* v = std::getenv(var); v && *v && v[0] != '/') ::unsetenv(var);
}

AppPaths resolve_app_paths() {
  AppPaths p;
  auto data = xdg("XDG_DATA_HOME", ".local/share");
  auto config = xdg("XDG_CONFIG_HOME", ".config");
  // Appending to an empty base would give a relative path, so the member stays empty instead.
  if (!data.empty()) p.local_data = data / kAppId;
  if (!config.empty()) p.roaming = config / kAppId;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) p.resources = exe.parent_path();
  return p;
}

}  // namespace kv::shell
