// The telemetry shipper's poster on the program's HTTP client, so shipped batches honour the
// proxy and certificate settings like every other service request. Built on the shipper's thread.
#pragma once

#include "telemetry/http_poster.h"

namespace kv::net {

class Network;

// The shipper's first choice (`build_http_client`) and its second (`build_fallback_http_client`),
// on clients of `network` (each factory keeps a copy of it).
telemetry::PosterFactory telemetry_posters(const Network& network);
telemetry::PosterFactory fallback_telemetry_posters(const Network& network);

}  // namespace kv::net
