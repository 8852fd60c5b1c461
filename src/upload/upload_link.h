// An upload's link to its peer, the backend upload service, as replaceable parts: the HTTP client,
// waiting, the clock, where progress events go, which upload service address is configured and
// how long its requests may take. The commands use `default_upload_link` on the program's network;
// tests swap single members (a sleeper that only records the waits, say). A link is used by one
// upload at a time, on that upload's thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "records/progress_events.h"

namespace kv::upload {

using Clock = std::chrono::steady_clock;

struct UploadLink {
  std::function<std::expected<net::HttpClientPtr, std::string>()> build_client;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Clock::time_point()> now;
  std::function<void(const records::UploadProgress&)> progress;  // may be empty
  // The configured upload service address ("api.uploadEndpoint"), or the reason there is none.
  std::function<std::expected<std::string, std::string>()> configured_endpoint;
  // Each request to the service itself is limited as a whole; a part transfer is not (a slow
  // link may need minutes for 10 MiB) but gives up when it stalls: fewer than 1 KiB a second
  // over a whole minute.
  std::chrono::milliseconds request_timeout{30'000};
  net::HttpRequest::LowSpeedLimit put_low_speed{1024, std::chrono::seconds(60)};
};

// Clients of `http` (the program's: `net::service_http_clients`), real sleeping and the steady
// clock; no events and no configured endpoint (set both).
UploadLink default_upload_link(net::HttpClientFactory http);

// The bearer token is only ever sent to the configured upload service, over https (plain http
// only to this machine's loopback address). Any other `api_url` is refused with the reason.
std::expected<void, std::string> check_upload_endpoint(std::string_view api_url, const UploadLink& link);

}  // namespace kv::upload
