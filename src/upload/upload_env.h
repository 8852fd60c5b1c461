// What an upload needs from outside, as replaceable parts: the HTTP client, waiting, the clock,
// where progress events go and which upload service address is configured. The commands use
// `default_upload_env` on the program's network; tests swap single members (a sleeper that only records the waits,
// say). An environment is used by one upload at a time, on that upload's thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"
#include "net/http_client.h"
#include "records/progress_events.h"
#include "upload/pause_registry.h"

namespace kv::upload {

using Clock = std::chrono::steady_clock;

struct UploadEnv {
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
  // Where the upload is registered while it runs, so that a pause request or the program's closing
  // reaches it (the program's services' registry); none: nothing can pause it.
  UploadPauseRegistry* pauses = nullptr;
  // The file system the archive is read from (`default_upload_env` sets it).
  env::Env* files = nullptr;
};

// Clients of `http` (the program's: `net::service_http_clients`), the archive read on `files`, real
// sleeping and the steady clock; no events and no configured endpoint (set both).
UploadEnv default_upload_env(net::HttpClientFactory http, env::Env& files);

// The bearer token is only ever sent to the configured upload service, over https (plain http
// only to this machine's loopback address). Any other `api_url` is refused with the reason.
std::expected<void, std::string> check_upload_endpoint(std::string_view api_url, const UploadEnv& env);

}  // namespace kv::upload
