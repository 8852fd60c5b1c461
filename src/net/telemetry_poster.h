// The telemetry shipper's poster on the program's HTTP client, so shipped batches honour the
// proxy and certificate settings like every other service request. Built on the shipper's thread.
#pragma once

#include "telemetry/http_poster.h"

namespace kv::net {

// The shipper's first choice (`build_http_client`) and its second (`build_fallback_http_client`).
std::expected<std::unique_ptr<telemetry::HttpPoster>, std::string> build_telemetry_poster(
    std::chrono::seconds connect_timeout);
std::expected<std::unique_ptr<telemetry::HttpPoster>, std::string> build_fallback_telemetry_poster(
    std::chrono::seconds connect_timeout);

}  // namespace kv::net
