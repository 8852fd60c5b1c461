// The connection test of the service endpoints: per endpoint a name lookup, a TCP connection and
// an HTTPS request (retried without certificate checks to spot interception), a description of
// the proxy situation, and one verdict with a remedy from fixed rules. Runs on a worker thread;
// endpoints are tested one after the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/network_views.h"

namespace kv::net {

class Network;

// What the test needs of the application configuration.
struct ServiceAddresses {
  bool has_api = false;
  std::string upload_endpoint;
  std::optional<std::string> kms_endpoint;
  std::string region;
  // The sign-in service the program signs in at when it is not the region's user pool (a loopback
  // stand-in); empty: the region's user pool.
  std::string sign_in_endpoint;
};

struct TestEndpoint {
  std::string name;
  std::string url;
};

// The endpoints to test, in order: key service, upload service (when on another host), sign-in
// (the configured sign-in service, else the region's user pool).
std::vector<TestEndpoint> connection_test_endpoints(const ServiceAddresses& config);

// Host (as written, user information included) and port of an http(s) URL.
std::optional<std::pair<std::string, std::uint16_t>> endpoint_host(std::string_view url);

struct Verdict {
  std::string verdict;
  bool ok = true;
  std::optional<std::string> remedy;
};
// The checks the verdict counts as failed, in their order: those whose HTTPS request failed (a
// failed lookup or connection whose request still went through, by a proxy, is no failure).
std::vector<const records::EndpointCheck*> failed_endpoint_checks(std::span<const records::EndpointCheck> checks);
Verdict diagnostics_verdict(const std::vector<records::EndpointCheck>& endpoints, const records::ProxyReport& proxy);

// True when one of the ", "-separated addresses of a DNS detail is private, loopback or link-local.
std::optional<std::string> first_internal_address(std::string_view dns_detail);

// The outside calls of the three steps; the real one uses the system resolver, sockets and the
// program's HTTP client.
class NetProbe {
 public:
  struct Address {
    std::string ip;        // text form, without port
    std::string endpoint;  // "ip:port", IPv6 in brackets
    std::vector<unsigned char> sockaddr;
  };
  struct Resolved {
    std::vector<Address> addresses;
    std::optional<std::string> error;  // "DNS lookup timed out" / "DNS lookup failed: ..."
  };
  struct HttpsOutcome {
    bool ok = false;
    std::string detail;
    bool certificate_untrusted = false;
  };

  virtual ~NetProbe() = default;
  virtual Resolved resolve(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) = 0;
  // Fails with "timed out" or the system's error text.
  virtual std::expected<void, std::string> connect(const Address& address, std::chrono::milliseconds limit) = 0;
  virtual HttpsOutcome https_get(const std::string& url) = 0;
  // The stopwatch of the steps.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

// The probe on this machine; its HTTPS requests go on clients of `network`.
std::unique_ptr<NetProbe> make_system_probe(const Network& network);

records::EndpointCheck check_endpoint(const TestEndpoint& endpoint, NetProbe& probe);

// The whole test; `version` is the program's version text. The proxy part of the report is what
// `network` holds and reads from the system.
records::ConnectionTestReport run_connection_test(const Network& network, const ServiceAddresses& config,
                                                  std::string version, NetProbe& probe);

// The time in RFC 3339 form, UTC, "+00:00", with 0, 3, 6 or 9 fraction digits as needed.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace kv::net
