// The program configuration in force for this application (installed "config.json" first, then
// the user's), for command handlers that need it: the connection test and the key-service set-up.
// Any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "records/app_config.h"
#include "shell/app.h"

namespace kv::shell {

// The configuration, or the failure text the caller answers as its own.
std::expected<records::AppConfig, std::string> load_config(const App& app);

// `load_config` of this application as a function the key set-ups call when they need it.
inline std::function<std::expected<records::AppConfig, std::string>()> config_loader(const App& app) {
  return [&app] { return load_config(app); };
}

}  // namespace kv::shell
