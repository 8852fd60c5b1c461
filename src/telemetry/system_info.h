// What the logs and the diagnostics summary say about the machine. Any thread.
#pragma once

#include <string>

#include "env/env.h"

namespace kv::telemetry {

// The installed system's long name (for example "Debian GNU/Linux 12 (bookworm)"), read on `env`;
// empty when unknown.
std::string os_long_name(env::Env& env);
// The kernel's version text; empty when unknown.
std::string os_version();
inline constexpr const char* kArch = "x86_64";

}  // namespace kv::telemetry
