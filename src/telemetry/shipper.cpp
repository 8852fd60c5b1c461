/*
 * Moves records from the shared telemetry queue to the HTTP endpoint. The settings calls write
 * endpoint, credentials and the enabled flag into `state()` under its mutex, and the background
 * loop reads them afresh in each `ship_once`, so changes apply without a restart. A cycle takes a
 * batch under the lock, encodes, signs and posts it without the lock, puts it back if the post
 * failed, and then records the result. The functions that lock do so themselves, except
 * `take_log_batch`, whose caller must hold the mutex.
 */
#include "telemetry/shipper.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/json.h"
#include "core/service_address.h"
#include "parallel/blocking.h"
#include "telemetry/log.h"

namespace kv::telemetry {

namespace {

std::string_view failure_text(PostErrorKind f) {
  switch (f) {
    case PostErrorKind::Timeout:
      return "timeout";
    case PostErrorKind::ConnectFailed:
      return "connect failed";
    case PostErrorKind::RequestRejected:
      return "request rejected";
    case PostErrorKind::TransportError:
      break;
  }
  return "transport error";
}

// Logs changes of state, not every cycle: forty failures in a row give one warning at the first,
// and the next success gives one recovery line with `after_failures` 40. The lines go to "app.log"
// only, so an outage does not fill the queue with reports about itself. Values are copied out
// under the lock because the log call takes the same mutex.
void record_shipping_result(std::optional<std::string> failure, const WallClock& clock) {
  auto& s = state();
  if (!failure) {
    std::uint32_t before;
    std::uint64_t dropped;
    {
      std::lock_guard lk(s.mu);
      before = s.consecutive_failures;
      s.consecutive_failures = 0;
      s.last_failure.reset();
      s.last_ship_ok = clock.now_unix_ms();
      dropped = s.dropped_total;
    }
    if (before > 0)
      log_event_local_only(Level::Info, "telemetry_shipping_recovered",
                           {{"after_failures", std::to_string(before)}, {"dropped_total", std::to_string(dropped)}});
    return;
  }
  std::uint32_t count;
  std::uint64_t dropped;
  {
    std::lock_guard lk(s.mu);
    if (s.consecutive_failures < UINT32_MAX) ++s.consecutive_failures;
    count = s.consecutive_failures;
    s.last_failure = *failure;
    dropped = s.dropped_total;
  }
  if (count == 1)
    log_event_local_only(Level::Warn, "telemetry_shipping_failed",
                         {{"reason", *failure}, {"dropped_total", std::to_string(dropped)}});
}

// Walks the batch from newest to oldest, pushing to the front, which restores the original order
// ahead of records queued during the post. If the queue has room for 3 of 50, the 3 newest return
// and the 47 oldest are counted as dropped. Returned records are moved out of `batch`.
void put_back(std::vector<TelemetryRecord>& batch) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  std::uint64_t dropped = 0;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (s.queue.size() >= kQueueLimit)
      ++dropped;
    else
      s.queue.push_front(std::move(*it));
  }
  add_saturating(s.dropped_total, dropped);
}

// An unset factory becomes an ordinary error here; calling an empty `std::function` would throw.
std::expected<std::unique_ptr<HttpPoster>, std::string> build_with(const PosterFactory& f) {
  if (!f) return std::unexpected(std::string("no HTTP client is available"));
  return f(kConnectTimeout);
}

// Returns only when neither factory yields a poster; otherwise it loops for good with the one it
// got.
void run_shipper(ShipperOptions opts, const WallClock& clock) {
  auto poster = build_with(opts.build);
  if (!poster) {
    log_event(Level::Warn, "telemetry_client_fallback", {{"error", poster.error()}});
    poster = build_with(opts.build_fallback);
    if (!poster) {
      log_event(Level::Error, "telemetry_sender_stopped", {{"error", poster.error()}});
      return;
    }
  }
  for (;;) {
    // Sleeping comes first, so the first batch leaves one interval after the start.
    std::this_thread::sleep_for(opts.interval);
    ship_once(**poster, clock);
  }
}

}  // namespace

void apply_telemetry_settings(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.endpoint = std::string(endpoint);
  // An empty key is stored as none, so `ship_once` need only test whether a key is present.
  s.signing_key = (hmac_key && !hmac_key->empty()) ? hmac_key : std::nullopt;
  s.enabled = enabled;
}

void Shipper::configure(std::string_view endpoint, const std::optional<std::string>& hmac_key, bool enabled) {
  apply_telemetry_settings(endpoint, hmac_key, enabled);
  // The exchange lets just one of several simultaneous callers start the loop. Disabling does not
  // end it: the cycles go on and return early until shipping is enabled again.
  if (enabled && !started_.exchange(true)) {
    // The loop lasts as long as the process: the end of the process does not wait for it.
    auto ship = [opts = options_, clock = clock_]() mutable { run_shipper(std::move(opts), clock); };
    if (auto started = parallel::start_blocking(std::move(ship), parallel::AtExit::Leave); !started) {
      started_.store(false);  // the next configuration tries again
      log_warning_message("⚠️ Telemetry is not shipped for now: " + started.error());
    }
  }
}

void set_telemetry_token(const std::optional<std::string>& id_token, const std::optional<std::string>& client_id) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.id_token = (id_token && !id_token->empty()) ? id_token : std::nullopt;
  s.client_id = (client_id && !client_id->empty()) ? client_id : std::nullopt;
}

std::string encode_batch(const std::vector<TelemetryRecord>& records) {
  json::Writer w;
  w.begin_object().key("events").begin_array();
  for (const auto& r : records) {
    w.begin_object().key("code").string(r.code).key("fields").begin_object();
    for (const auto& [k, v] : r.fields) w.key(k).string(v);
    w.end_object().key("level").string(r.level).key("ts").integer(r.ts).end_object();
  }
  w.end_array().end_object();
  return w.take();
}

// Writes the high half of each byte first, so 0xAF gives "af"; the 32 bytes of SHA-256 give 64
// digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out, &len);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

// `n` is clamped first, so `end` stays within the queue: of 70 records with `n` 50, 50 move out
// and 20 remain.
std::vector<TelemetryRecord> take_log_batch(std::deque<TelemetryRecord>& queue, std::size_t n) {
  n = std::min(n, queue.size());
  const auto end = queue.begin() + static_cast<std::ptrdiff_t>(n);
  std::vector<TelemetryRecord> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(end));
  queue.erase(queue.begin(), end);
  return out;
}

void ship_once(HttpPoster& poster, const WallClock& clock) {
  auto& s = state();
  std::vector<TelemetryRecord> batch;
  std::string endpoint;
  std::optional<std::string> id_token, client_id, key;
  {
    std::lock_guard lk(s.mu);
    // An idle cycle returns without recording a result, so the failure count and the last success
    // stay as they were.
    if (!s.enabled || s.endpoint.empty() || s.queue.empty() || (!s.id_token && !s.signing_key)) return;
    endpoint = s.endpoint;
    // The queue is not empty at this point, so an empty batch below can only mean that the address
    // was refused; the records then stay queued.
    if (parse_service_address(endpoint + "/api/logs", "The telemetry endpoint")) {
      batch = take_log_batch(s.queue, kBatchSize);
      id_token = s.id_token;
      client_id = s.client_id;
      key = s.signing_key;
    }
  }
  if (batch.empty()) {
    // An endpoint without https (plain http is for this machine only), or without a scheme,
    // would expose the token or signature: nothing is sent.
    record_shipping_result("insecure endpoint", clock);
    return;
  }

  std::string body = encode_batch(batch);
  Headers headers{{"content-type", "application/json"}};
  // The token wins when both credentials are set. Without it the key must exist, as checked under
  // the lock, so `*key` below is valid.
  if (id_token) {
    headers.emplace_back("authorization", "Bearer " + *id_token);
    if (client_id) headers.emplace_back("client-id", *client_id);
  } else {
    std::string ts = std::to_string(clock.now_unix_ms());
    // The signature covers the time stamp, a dot and the exact body sent; changing either after
    // this point would make it mismatch.
    std::string message = ts + "." + body;
    headers.emplace_back("x-log-timestamp", ts);
    headers.emplace_back("x-log-signature", hmac_sha256_hex(*key, message));
  }

  // Posted without the lock, so a slow endpoint does not hold up threads that log.
  auto r = poster.post(endpoint + "/api/logs", headers, body);
  std::optional<std::string> failure;
  if (!r)
    failure = std::string(failure_text(r.error().kind));
  else if (*r < 200 || *r > 299)
    failure = "HTTP " + std::to_string(*r);
  // Goes before recording, so that the logged `dropped_total` includes records lost here.
  if (failure) put_back(batch);
  record_shipping_result(failure, clock);
}

}  // namespace kv::telemetry
