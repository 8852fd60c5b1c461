// The one log and telemetry sink every subsystem reports through: a level, a snake_case code and
// text fields. Any thread may call it. Debug texts are built only while enhanced logging is on:
// ask `enhanced_logging_active()` before building one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::telemetry {

enum class Level { Debug, Info, Warn, Error };

using Fields = std::vector<std::pair<std::string, std::string>>;

void log_event(Level level, std::string_view code, Fields fields = {});
bool enhanced_logging_active();

}  // namespace kv::telemetry
