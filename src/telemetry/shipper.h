// Shipping queued records to the telemetry endpoint: the settings commands, the background
// shipper (one in the process's services) and the single cycle it repeats (take up to 50 records,
// post them with a bearer token or an HMAC signature, put them back on failure). Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/http_poster.h"
#include "telemetry/state.h"
#include "telemetry/wall_clock.h"

namespace kv::telemetry {

inline constexpr std::size_t kBatchSize = 50;
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct ShipperOptions {
  std::chrono::milliseconds interval{15'000};
  PosterFactory build;           // the program's HTTP client
  PosterFactory build_fallback;  // its fallback form
};

// The background shipper: its loop is started by the first enabling configuration, with the
// options and the clock the shipper was made with, and lasts as long as the process (it keeps its
// own copy of them, so the shipper may go first).
class Shipper {
 public:
  Shipper(ShipperOptions options, WallClock clock) : options_(std::move(options)), clock_(std::move(clock)) {}
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;

  // Stores the settings as `apply_telemetry_settings` does; the first call with `enabled` starts
  // the loop (a refused thread is logged, and the next enabling call tries again).
  void configure(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled);

 private:
  const ShipperOptions options_;
  const WallClock clock_;
  std::atomic<bool> started_{false};
};

// Stores endpoint (without trailing "/"), signing key and the enabled flag.
void apply_telemetry_settings(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled);
void set_telemetry_token(const std::optional<std::string>& id_token, const std::optional<std::string>& client_id);

// One shipping cycle through `poster`, `clock` stamping the signature and the last success; does
// nothing when shipping has nothing to do.
void ship_once(HttpPoster& poster, const WallClock& clock);

// Takes the first `n` records off the queue (all of them when it holds fewer), in queue order.
// The caller holds the telemetry lock.
std::vector<TelemetryRecord> take_log_batch(std::deque<TelemetryRecord>& queue, std::size_t n);

// {"events":[{"code":…,"fields":{…},"level":…,"ts":…},…]}
std::string encode_batch(const std::vector<TelemetryRecord>& records);
// HMAC-SHA-256 of `message` with the key's bytes, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace kv::telemetry
