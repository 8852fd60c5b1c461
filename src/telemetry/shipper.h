// Shipping queued records to the telemetry endpoint: the settings commands, one background
// shipper per process, and the single cycle it repeats (take up to 50 records, post them with a
// bearer token or an HMAC signature, put them back on failure). Any thread.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/http_poster.h"
#include "telemetry/state.h"

namespace kv::telemetry {

inline constexpr std::size_t kBatchSize = 50;
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct ShipperOptions {
  std::chrono::milliseconds interval{15'000};
  PosterFactory build;           // the program's HTTP client
  PosterFactory build_fallback;  // its fallback form
};

// Options for the shipper that the first enabling `configure_telemetry` starts.
void set_shipper_options(ShipperOptions options);

// Stores endpoint (without trailing "/"), signing key and the enabled flag; the first call with
// `enabled` starts the shipper.
void configure_telemetry(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled);
// The same without starting anything.
void apply_telemetry_settings(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled);
void set_telemetry_token(const std::optional<std::string>& id_token, const std::optional<std::string>& client_id);

// One shipping cycle through `poster`; does nothing when shipping has nothing to do.
void ship_once(HttpPoster& poster);

// Takes the first `n` records off the queue (all of them when it holds fewer), in queue order.
// The caller holds the telemetry lock.
std::vector<TelemetryRecord> take_log_batch(std::deque<TelemetryRecord>& queue, std::size_t n);

// {"events":[{"code":…,"fields":{…},"level":…,"ts":…},…]}
std::string encode_batch(const std::vector<TelemetryRecord>& records);
// HMAC-SHA-256 of `message` with the key's bytes, as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

}  // namespace kv::telemetry
