// Enhanced logging (a time-limited window kept in "diagnostics.json") and the logging and
// shipping status. Any thread; the file is written outside the telemetry lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "env/env.h"
#include "records/telemetry_views.h"

namespace kv::telemetry {

inline constexpr double kMaxEnhancedHours = 168;

// Rewrites "diagnostics.json" in the settings folder: the window end, or "{}" without one.
std::expected<void, std::string> write_diagnostics_settings(std::optional<std::int64_t> until_ms);

// Start-up: remembers the folder (and the file system "diagnostics.json" is kept on) and reopens a
// saved window that has not ended yet.
void restore_enhanced_logging(const std::filesystem::path& config_folder, env::Env& env);

// Opens a window of `hours` (capped at 168) or, for no, zero, negative or non-finite hours,
// closes it; then answers the status.
std::expected<records::TelemetryStatus, std::string> set_enhanced_logging(std::optional<double> hours);

records::TelemetryStatus diagnostics_status();

// "24", "1.5", "0.25": shortest text that reads back the same, no exponent, no ".0".
std::string plain_number(double d);

}  // namespace kv::telemetry
