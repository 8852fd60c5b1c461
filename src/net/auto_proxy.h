// The proxy decision each HTTP client is built with: the configured proxy (and its bypass list),
// else the system's automatic configuration asked per request (answers cached per scheme and host),
// else the environment and desktop defaults. Any thread; the cache lock is never held while the
// system is asked.
#pragma once

#include <optional>
#include <string>

#include "net/network.h"

namespace kv::net {

struct ProxyDecision {
  enum class Mode {
    Defaults,    // environment proxy variables (the client's own rule)
    Fixed,       // `proxy` for every request, except hosts in `no_proxy`
    PerRequest,  // `proxy_for_request` for every request
  };
  Mode mode = Mode::Defaults;
  std::string proxy;
  std::string no_proxy;  // the client's no-proxy list; empty means no bypass
};

// Reads the settings and the system configuration afresh and logs what the rules ask for.
ProxyDecision apply_proxy_settings(const Network& network);
// What applies when no proxy is configured in the program and no automatic configuration is in use.
ProxyDecision proxy_defaults(const Network& network);

// The automatic configuration's proxy for a request URL (kept in the network's answers); none
// means connect directly.
std::optional<std::string> proxy_for_request(const Network& network, const std::string& url);

}  // namespace kv::net
