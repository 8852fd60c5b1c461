// The fixed description of the program that the desktop shell needs before it opens a window:
// identity and version, the one window, the page security policy, the settings of the built-in
// services, the window icon, the permission sets and the embedded assets. Built once on a start-up
// thread, then only read (any thread).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "context/asset_server.h"
#include "context/assets.h"
#include "context/permissions.h"

namespace kv::context {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};
std::expected<Version, std::string> parse_version(std::string_view text);

struct WindowDef {
  std::string label = "main";
  std::string start_path = "index.html";
  std::string title = "Tabulo";
  int width = 1600, height = 900;
  bool centered = true, maximized = true, resizable = true;
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  Version version;
  WindowDef window;
  std::vector<CspDirective> csp;
  std::string plugin_settings_json;  // one value per built-in service with settings
  Icon icon;
  PermissionSets permissions;
  const AssetSet* assets = nullptr;
};

// The URI scheme and host of the program's own pages.
inline constexpr std::string_view kAppScheme = "tabulo";
inline constexpr std::string_view kAppOrigin = "tabulo://localhost";

std::expected<std::unique_ptr<AppContext>, std::string> generate_context(const AssetSet& assets);

// The policy of every page before per-page completion.
std::vector<CspDirective> base_policy();

}  // namespace kv::context
