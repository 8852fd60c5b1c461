// A client that does NOT check the server certificate, used only by the connection test to tell an
// untrusted certificate from an unreachable service. It must never carry credentials, cookies or
// client identifiers, and its responses must not be read beyond the status line.
#pragma once

#include "net/http_client.h"

namespace kv::net {

// Same TLS versions, connect time-out and proxy decision as `build_http_client`; certificate and
// host-name checks off; requests are sent headers-only with no connection reuse.
std::expected<HttpClientPtr, std::string> build_unverified_http_client(const Network& network,
                                                                       std::chrono::milliseconds connect_timeout);

// Name of the TLS library in use, for reports.
std::string tls_backend_label();

}  // namespace kv::net
