// The connection test: endpoint list, per-endpoint steps, proxy report and verdict rules.
#include "net/connection_test.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "core/service_address.h"
#include "core/text.h"
#include "core/time_text.h"
#include "net/network.h"
#include "net/unverified_client.h"
#include "telemetry/log.h"

namespace kv::net {

using records::CheckStep;
using records::EndpointCheck;
using records::ProxyReport;

namespace {

// Turns the configured service addresses into a list of endpoints, probes them one after another
// through NetProbe, and reduces the results to one verdict with a remedy. Within an endpoint each
// step depends on the one before: a refused address stops everything, a failed lookup skips the
// connection, and a failed connection skips the request. The proxy report is filled in after the
// probing and before the verdict, because the verdict rules read both. The limit below bounds the
// lookup and the connection step as a whole; the HTTPS request is not given it.
constexpr auto kStepLimit = std::chrono::seconds(10);

// Reads the clock through the probe, as the connection budget does, so a probe that overrides
// now() controls both the reported times and when connecting stops.
std::uint64_t elapsed_ms(NetProbe& probe, std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(probe.now() - start).count());
}

// Uses the same parser as the HTTP client's send(), so the test applies the address rule that real
// requests meet. The error text becomes the lookup detail in check_endpoint and the headline in
// diagnostics_verdict.
std::expected<ServiceAddress, std::string> checked_address(const std::string& name, const std::string& url) {
  return parse_service_address(url, "The address of the " + name);
}

constexpr std::string_view kRefusedSkip = "Skipped - the address was refused";

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> endpoint_host(std::string_view url) {
  std::uint16_t port = 0;
  if (url.starts_with("https://")) {
    port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    port = 80;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::string_view authority = url.substr(0, url.find('/'));
  if (authority.empty()) return std::nullopt;
  // Only the last colon can introduce a port, and only when digits alone follow it and no other
  // colon precedes it. Otherwise the authority is returned whole with the scheme's port.
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view host = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric && host.find(':') == std::string_view::npos) {
      std::uint64_t value = 0;
      for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 65535) break;
      }
      return std::pair{std::string(host), value > 65535 ? port : static_cast<std::uint16_t>(value)};
    }
  }
  return std::pair{std::string(authority), port};
}

std::vector<TestEndpoint> connection_test_endpoints(const ServiceAddresses& c) {
  std::vector<TestEndpoint> out;
  auto host_of = [](const std::string& url) {
    auto h = endpoint_host(url);
    return h ? std::optional<std::string>(h->first) : std::nullopt;
  };
  if (c.has_api) {
    // Without a key service address of its own, the upload address stands in for it. The host
    // comparison below then finds that host already listed, so it is tested once, under the key
    // service's name.
    std::string kms = c.kms_endpoint.value_or(c.upload_endpoint);
    if (!kms.empty()) out.push_back({"Encryption service (KMS)", kms});
    if (!c.upload_endpoint.empty()) {
      auto host = host_of(c.upload_endpoint);
      bool seen = false;
      // Only hosts are compared, so two addresses that differ in port or path count as the same
      // endpoint.
      for (const auto& e : out) seen = seen || host_of(e.url) == host;
      if (!seen) out.push_back({"File upload service", c.upload_endpoint});
    }
  }
  if (!c.sign_in_endpoint.empty())
    out.push_back({"Sign-in service (user pool)", c.sign_in_endpoint});
  else if (!c.region.empty())
    out.push_back({"AWS sign-in (Cognito)", "https://cognito-idp." + c.region + ".amazonaws.com/"});
  return out;
}

// Returns the first matching address as text. Pieces that are not IP addresses are passed over, so
// an error message given as the detail yields none.
std::optional<std::string> first_internal_address(std::string_view detail) {
  std::size_t start = 0;
  while (start <= detail.size()) {
    auto end = detail.find(", ", start);
    if (end == std::string_view::npos) end = detail.size();
    std::string piece(detail.substr(start, end - start));
    // Skips the two-character separator. After the last piece this lands beyond the end of the
    // text, which is what ends the loop.
    start = end + 2;
    unsigned char b[16];
    if (inet_pton(AF_INET, piece.c_str(), b) == 1) {
      bool internal = b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
                      (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
      if (internal) return piece;
    } else if (inet_pton(AF_INET6, piece.c_str(), b) == 1) {
      static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      // Masking the lowest bit lets one comparison cover both first bytes of the unique local
      // range, FC and FD.
      if (std::equal(b, b + 16, loopback) || (b[0] & 0xFE) == 0xFC) return piece;
    }
  }
  return std::nullopt;
}

// The pointers refer to the caller's elements, so they are valid only while that storage exists
// and is not reallocated.
std::vector<const EndpointCheck*> failed_endpoint_checks(std::span<const EndpointCheck> checks) {
  std::vector<const EndpointCheck*> out;
  for (const auto& c : checks)
    if (!c.https.ok) out.push_back(&c);
  return out;
}

// The first matching rule wins, and each rule looks at all failed endpoints before the next is
// tried: a lookup failure on the second endpoint outranks a refused connection on the first. The
// address rule must stay ahead of the lookup rule, because check_endpoint records a refused
// address as a failed lookup.
Verdict diagnostics_verdict(const std::vector<EndpointCheck>& endpoints, const ProxyReport& proxy) {
  const std::vector<const EndpointCheck*> failed = failed_endpoint_checks(endpoints);
  if (failed.empty())
    return {"All checks passed. Kestrow services are reachable from this computer.", true, std::nullopt};

  std::vector<std::string> labels;
  for (const auto* e : failed) labels.push_back(e->name);
  const std::string names = text::join(labels, ", ");
  const std::string file = proxy.settingsPath.value_or("network.json");
  // Either source rules out both "no proxy" explanations below.
  const bool proxy_known = proxy.configuredProxy || proxy.envProxy;

  // An address the program would never send a request to is the configuration's fault.
  for (const auto* e : failed)
    if (auto address = checked_address(e->name, e->url); !address)
      return {std::move(address.error()), false,
              "Correct this address in the configuration (config.json): the services are reached over https, and over "
              "plain http only on this computer."};
  for (const auto* e : failed)
    if (!e->dns.ok)
      return {
          "Cannot look up " + e->host + " (" + e->name + ").", false,
          "This computer's DNS cannot resolve the address. Ask your IT team to confirm the name resolves and is not "
          "blocked by a DNS filter."};
  for (const auto* e : failed)
    if (e->dns.ok && first_internal_address(e->dns.detail))
      return {e->host + "\" resolves to an internal address (" + e->dns.detail + "), so traffic is being intercepted.",
              false, "A transparent proxy or DNS filter is capturing this address. Ask your IT team to exempt it."};
  for (const auto* e : failed)
    if (!e->tcp.ok) {
      // Name the port that was actually tried.
      auto hp = endpoint_host(e->url);
      std::string port = std::to_string(hp ? hp->second : 443);
      return {"Cannot open a connection to " + e->host + " on port " + port + ".", false,
              "A firewall is blocking outbound HTTPS to " + e->host + ". Ask your IT team to allow it on port " + port +
                  "."};
    }
  // Comes before the certificate rule because a direct connection on a network that needs a proxy
  // can be intercepted and show up as a certificate error.
  if (proxy.autoConfigUnresolved && !proxy_known)
    return {
        "This computer is set to find its proxy automatically, but the app resolved none for " + names +
            " and connected directly.",
        false,
        "Windows reported: " + *proxy.autoConfigUnresolved +
            ". The app therefore connected directly. If this network requires a proxy, that is the failure, and any "
            "certificate error above is a symptom of whatever intercepted the direct connection - check whether the "
            "same address loads in Edge on this computer, and if it does, read the proxy it is using from "
            "edge://net-internals/#proxy and set it as \"proxyUrl\" in " +
            file +
            ". If this network genuinely needs no proxy, then the certificate error is the real cause, and the fix "
            "is to have this host exempted from TLS inspection."};
  for (const auto* e : failed)
    if (e->certificateUntrusted)
      return {
          "The certificate presented for " + e->host + " is not trusted by this computer.", false,
          "This is normally TLS inspection. Ask your IT team either to exempt " + e->host +
              " from inspection (preferred: the data is already encrypted before it leaves this computer, so "
              "inspecting it gains nothing and exposes the encryption key), or to install their inspection CA in the "
              "Windows certificate store. If neither is possible, save that CA as a PEM file and name it as "
              "\"caBundlePath\" in " +
              file + "."};
  if (!proxy_known)
    return {
        "Cannot complete a secure connection to " + names + ".", false,
        "No proxy is configured for this app. If your site requires a proxy (particularly one configured by automatic "
        "script/PAC in the browser), set it in " +
            file + " and try again."};
  return {"Cannot complete a secure connection to " + names + ".", false,
          "The connection is reaching the network but the secure session is failing. Send this report to Kestrow "
          "support."};
}

// Skipped steps are stored as not ok, so a failure at any step also leaves the HTTPS step failed.
// failed_endpoint_checks relies on this, as it looks at that step alone.
EndpointCheck check_endpoint(const TestEndpoint& endpoint, NetProbe& probe) {
  EndpointCheck c;
  c.name = endpoint.name;
  c.url = endpoint.url;
  auto hp = endpoint_host(endpoint.url);
  c.host = hp ? hp->first : endpoint.url;
  const std::uint16_t port = hp ? hp->second : 443;

  // Nothing is looked up or sent for an address that breaks the rule of the service requests.
  if (auto address = checked_address(endpoint.name, endpoint.url); !address) {
    c.dns = {false, address.error(), 0};
    c.tcp = {false, std::string(kRefusedSkip), 0};
    c.https = {false, std::string(kRefusedSkip), 0};
    return c;
  }

  // Name lookup.
  auto start = probe.now();
  auto resolved = probe.resolve(c.host, port, kStepLimit);
  if (resolved.error) {
    c.dns = {false, *resolved.error, 0};
  } else if (resolved.addresses.empty()) {
    c.dns = {false, "No addresses returned", 0};
  } else {
    std::vector<std::string> ips;
    for (const auto& a : resolved.addresses) ips.push_back(a.ip);
    // first_internal_address splits this detail on the same ", " separator; the two must change
    // together.
    c.dns = {true, text::join(ips, ", "), 0};
  }
  // Set after the branches, since each of them assigns the whole step with a time of 0.
  c.dns.ms = elapsed_ms(probe, start);

  // TCP connection.
  if (!c.dns.ok) {
    c.tcp = {false, "Skipped - DNS did not resolve", 0};
  } else {
    const auto n = resolved.addresses.size();
    // Shares the ten seconds among the addresses, with at least two seconds each: 4 addresses get
    // 2.5 s, while 8 would get 1.25 s and are raised to 2 s. The division is sound because a
    // successful lookup has at least one address.
    auto per_address = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(kStepLimit) / static_cast<long>(n),
                                                           std::chrono::seconds(2));
    start = probe.now();
    std::vector<std::string> failures;
    std::optional<std::string> connected;
    for (const auto& a : resolved.addresses) {
      // The two-second minimum can add up to more than the step's limit, so no attempt starts once
      // ten seconds have passed. With 8 addresses that all time out, five are tried. An attempt
      // already begun may still run past the limit.
      if (probe.now() - start >= kStepLimit) break;
      auto attempt = probe.connect(a, per_address);
      if (attempt) {
        connected = a.endpoint;
        break;
      }
      failures.push_back(a.endpoint + ": " + attempt.error());
    }
    if (connected)
      c.tcp = {true, "Connected to " + *connected, 0};
    else
      c.tcp = {false, "Cannot connect on port " + std::to_string(port) + " \u2014 " + text::join(failures, "; "), 0};
    c.tcp.ms = elapsed_ms(probe, start);
  }

  // HTTPS request.
  if (!c.tcp.ok) {
    c.https = {false, "Skipped - no TCP connection", 0};
  } else {
    start = probe.now();
    auto outcome = probe.https_get(endpoint.url);
    c.https = {outcome.ok, outcome.detail, 0};
    c.certificateUntrusted = outcome.certificate_untrusted;
    c.https.ms = elapsed_ms(probe, start);
  }
  return c;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder. Half a
  // second before it gives 0 s and -500,000,000 ns, which becomes -1 s and 500,000,000 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  timetext::append_second_fraction(static_cast<std::uint32_t>(frac), out);
  return out + "+00:00";
}

records::ConnectionTestReport run_connection_test(const Network& network, const ServiceAddresses& config,
                                                  std::string version, NetProbe& probe) {
  records::ConnectionTestReport r;
  r.appVersion = std::move(version);
  auto endpoints = connection_test_endpoints(config);
  for (const auto& e : endpoints) r.endpoints.push_back(check_endpoint(e, probe));

  // With no endpoints there is no URL to ask about, and front() on an empty vector is undefined.
  // Only the first endpoint's address is put to the automatic configuration.
  if (!endpoints.empty()) {
    using K = proxy::AutoProxyResult::Kind;
    auto answer = proxy::auto_proxy_for_url(network.discovery(), endpoints.front().url);
    switch (answer.kind) {
      case K::Proxy:
        r.proxy.detectedProxy = redact_proxy_url(answer.text);
        break;
      case K::Direct:
        // A direct answer is recorded as unresolved only if the system has a configuration script
        // or automatic detection switched on; otherwise it leaves no trace in the report.
        if (auto sys = proxy::system_proxy_config(network.discovery()); sys && (sys->autoConfigUrl || sys->autoDetect))
          r.proxy.autoConfigUnresolved = "automatic configuration answered \"connect direct\"";
        break;
      case K::Failed:
        r.proxy.autoConfigUnresolved = answer.text;
        break;
      case K::NotConfigured:
        break;
    }
  }
  const NetworkSettingsStore& settings = network.settings();
  r.proxy.configuredProxy = redact_proxy_url_opt(settings.snapshot().proxyUrl);
  r.proxy.envProxy = redact_proxy_url_opt(env_https_proxy());
  r.proxy.settingsPath = settings.path_text();
  r.proxy.caBundle = load_ca_bundle(settings).summary;

  // Needs the endpoints and the proxy report complete: the configured and environment proxies
  // select the rule, and the settings path is quoted in remedies.
  auto v = diagnostics_verdict(r.endpoints, r.proxy);
  r.ok = v.ok;
  r.verdict = v.verdict;
  r.remedy = v.remedy;
  telemetry::log_event(v.ok ? telemetry::Level::Info : telemetry::Level::Error, "connection_test",
                       {{"ok", v.ok ? "true" : "false"}, {"verdict", v.verdict}});
  // Wall-clock time at the end of the test, independent of the probe's stopwatch.
  r.timestamp = rfc3339_utc(std::chrono::system_clock::now());
  r.tlsBackend = tls_backend_label();
  return r;
}

}  // namespace kv::net
