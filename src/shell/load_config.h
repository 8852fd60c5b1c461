// The program configuration in force for this application (installed "config.json" first, then
// the user's), for command handlers that need it: the connection test and the key-service set-up.
// Any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "protect/key_setup.h"
#include "records/app_config.h"
#include "shell/app.h"

namespace kv::shell {

// The configuration, or the failure text the caller answers as its own.
std::expected<records::AppConfig, std::string> load_config(const App& app);

// `load_config` of this application as the key set-ups call it when they need it, with the
// program's service clients.
protect::ConfigLoader config_loader(const App& app);

}  // namespace kv::shell
