// The one log and telemetry sink every subsystem reports through: a level, a snake_case code and
// text fields. Any thread may call it. Debug texts are built only while enhanced logging is on:
// ask `enhanced_logging_active()` before building one.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::env {
class Env;  // env/env.h
}  // namespace kv::env

namespace kv::telemetry {

class WallClock;  // telemetry/wall_clock.h

enum class Level { Debug, Info, Warn, Error };

using Fields = std::vector<std::pair<std::string, std::string>>;

// The field that carries free text which may quote data: a database server's failure text (it can
// quote the values a statement failed on), the text of an error the page logged. "app.log" keeps
// it; the shipped copy of the record leaves it out.
inline constexpr std::string_view kLocalOnlyField = "local_detail";

// Cleans the code and field keys, redacts the values, stamps time and session, queues the record
// for shipping (not debug records; without its `kLocalOnlyField`) and appends one line to
// "app.log". Never fails.
void log_event(Level level, std::string_view code, Fields fields = {});
// The same for a level given as text ("debug", "info", "warn", "error"; anything else is "info").
void log_event_text(std::string_view level, std::string_view code, const std::map<std::string, std::string>& fields);
// Writes a record to "app.log" only: no cleaning, no redaction, never shipped.
void log_event_local_only(Level level, std::string_view code, Fields fields);

// Whether the enhanced-logging window is open; notices (and records) an expired window.
bool enhanced_logging_active();

// General messages of the native side, each with the single field `message`.
inline constexpr std::string_view kDebugMessageCode = "debug_message";
inline constexpr std::string_view kWarningMessageCode = "warning_message";
void log_debug_message(std::string message);
void log_warning_message(std::string message);

// The one way to write a debug line: `make` builds the message text and runs only while enhanced
// logging is on; the text goes out under the general debug code.
template <class Make>
void debug_log(Make&& make) {
  if (enhanced_logging_active()) log_debug_message(std::string(std::forward<Make>(make)()));
}

// Start-up and shutdown. The log is set up with the folder "app.log" is written in (none: records
// are only queued), the clock that stamps records and ends the enhanced-logging window, and the
// file system the log is written on (the system's own description is read there too).
void init_telemetry_log(const std::optional<std::filesystem::path>& folder, WallClock clock, env::Env& files);
std::optional<std::filesystem::path> app_log_path();
void log_app_start(std::string_view version, const std::optional<std::filesystem::path>& config_folder);
void log_app_exit();

}  // namespace kv::telemetry
