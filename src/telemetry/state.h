// The process-wide logging and telemetry state behind the telemetry lock, one log record, and the
// time texts the subsystem shares. Any thread; hold `mu` only for in-memory steps and never
// together with the log-file lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"
#include "telemetry/wall_clock.h"

namespace kv::telemetry {

inline constexpr std::size_t kQueueLimit = 1000;

struct TelemetryRecord {
  std::string level;  // "debug", "info", "warn" or "error"
  std::string code;
  std::int64_t ts = 0;  // Unix milliseconds
  std::map<std::string, std::string> fields;
};

struct TelemetryState {
  std::mutex mu;  // the telemetry lock
  std::optional<std::int64_t> enhanced_until;
  std::optional<std::int64_t> last_ship_ok;
  std::string endpoint;
  std::deque<TelemetryRecord> queue;
  std::string session;
  std::optional<std::string> signing_key;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::filesystem::path> log_folder;
  // What "app.log" is written and read on, and the system's files read: set with the log's folder.
  env::Env* files = nullptr;
  std::optional<std::filesystem::path> settings_folder;
  env::Env* settings_env = nullptr;  // where "diagnostics.json" is written: set with its folder
  std::optional<std::string> last_failure;
  std::chrono::steady_clock::time_point started;
  WallClock clock = WallClock::system();  // stamps records, ends the window, dates the bundle
  std::uint64_t dropped_total = 0;
  std::uint32_t consecutive_failures = 0;
  bool enabled = false;
};

// Created on first use; lives until the process ends.
TelemetryState& state();

// Serialises writing, rotating and bundling "app.log".
std::mutex& log_file_lock();

// Whole seconds since the state was created.
std::uint64_t uptime_seconds();

// "2025-01-31T18:00:00Z"; empty when the calendar cannot represent the time.
std::string rfc3339_seconds(std::int64_t unix_ms);
// "2025-01-31T09:05:07.042Z"; the decimal milliseconds when the calendar cannot represent it.
std::string line_timestamp(std::int64_t unix_ms);
// An RFC 3339 date-time with any offset, as Unix milliseconds (before 1970 counts as 0).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

inline void add_saturating(std::uint64_t& total, std::uint64_t n) {
  total = (total > UINT64_MAX - n) ? UINT64_MAX : total + n;
}

}  // namespace kv::telemetry
