// "app.log": one line per record, rotated by size. Any thread; takes the log-file lock itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "telemetry/state.h"

namespace kv::telemetry {

inline constexpr std::uint64_t kNormalLogLimit = 5'242'880;     // 5 MiB, one backup
inline constexpr std::uint64_t kEnhancedLogLimit = 20'971'520;  // 20 MiB, two backups

// The line of a record, ending with LF. Control characters inside the texts are escaped so that
// no value can start a line of its own.
std::string format_log_line(const TelemetryRecord& record);

// Appends the record's line to folder/"app.log" on `env`, first rotating a file larger than `size_limit`
// into "app.log.1" (and "app.log.1" into "app.log.2" when `backups` is 2). Failures lose the line.
void append_app_log(env::Env& env, const std::filesystem::path& folder, const TelemetryRecord& record,
                    std::uint64_t size_limit, int backups);

}  // namespace kv::telemetry
