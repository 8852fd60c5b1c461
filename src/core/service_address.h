// The one rule for every address a service request goes to (key service, upload service and its
// presigned part addresses, telemetry, connection test, update feed and package, and every
// redirect on the way): https anywhere, plain http only to this machine (127.0.0.0/8, ::1,
// localhost). The address is parsed once, strictly (printable ASCII, no user name, a plain host
// name or a canonical IP address, a numeric port), so that the host checked here is the host the
// HTTP client connects to; an address without a scheme is refused, never guessed at.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kv {

struct ServiceAddress {
  bool https = true;
  std::string host;  // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 443;
  bool loopback = false;  // 127.0.0.0/8, [::1] or localhost

  // Same scheme, host and port: where a request may be sent again with its body and credentials.
  bool same_origin(const ServiceAddress& other) const;
  // "https://host:port".
  std::string origin() const;
};

// Parses `url` and applies the rule. `what` names the address in the refusal ("The key service
// address"); the refusal shows the address without its query, fragment and user name, which may
// carry secrets (presigned addresses carry their signature in the query). Refusals read
// "{what} must start with https:// (plain http only to this machine): {address}" or
// "{what} is not a valid address: {address} ({why})".
std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url, std::string_view what);

}  // namespace kv
