// The connection test's pure parts: endpoint list, host and port of a URL, verdict rules, time form.
#include <gtest/gtest.h>

#include "net/connection_test.h"

namespace kv::net {
namespace {

using records::CheckStep;
using records::EndpointCheck;
using records::ProxyReport;

TEST(EndpointHost, Table) {
  using R = std::optional<std::pair<std::string, std::uint16_t>>;
  struct Case {
    const char* url;
    R expected;
  } cases[] = {
      {"https://kms.corp/api", R{{"kms.corp", 443}}},
      {"http://kms.corp", R{{"kms.corp", 80}}},
      {"https://Kms.Corp:8443/x", R{{"Kms.Corp", 8443}}},
      {"https://h:99999/", R{{"h", 443}}},
      {"https://h:/", R{{"h:", 443}}},
      {"https://h:8a/", R{{"h:8a", 443}}},
      {"https://[::1]:8443/", R{{"[::1]:8443", 443}}},
      {"https://user@h:444", R{{"user@h", 444}}},
      {"HTTPS://h", std::nullopt},
      {"https:///path", std::nullopt},
      {"ftp://h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_host(c.url), c.expected) << c.url;
}

TEST(EndpointList, Table) {
  auto names = [](const ServiceAddresses& a) {
    std::vector<std::string> out;
    for (const auto& e : connection_test_endpoints(a)) out.push_back(e.name + "=" + e.url);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({true, "https://up.corp", std::nullopt, "eu-west-2"}),
            (V{"Encryption service (KMS)=https://up.corp",
               "AWS sign-in (Cognito)=https://cognito-idp.eu-west-2.amazonaws.com/"}));
  EXPECT_EQ(names({true, "https://up.corp/v1", "https://kms.corp", ""}),
            (V{"Encryption service (KMS)=https://kms.corp", "File upload service=https://up.corp/v1"}));
  EXPECT_EQ(names({true, "https://same.corp:1/a", "https://same.corp:2/b", ""}),
            (V{"Encryption service (KMS)=https://same.corp:2/b"}));
  EXPECT_EQ(names({true, "", "", ""}), V{});
  EXPECT_EQ(names({false, "", std::nullopt, ""}), V{});
  EXPECT_EQ(names({true, "not a url", "also not", ""}), (V{"Encryption service (KMS)=also not"}));
  // A run that signs in at another user pool (the local run's stand-in) tests that one instead.
  EXPECT_EQ(names({true, "https://up.corp", std::nullopt, "eu-west-2", "http://127.0.0.1:4500/"}),
            (V{"Encryption service (KMS)=https://up.corp", "Sign-in service (user pool)=http://127.0.0.1:4500/"}));
  EXPECT_EQ(names({false, "", std::nullopt, "", "http://127.0.0.1:4500/"}),
            (V{"Sign-in service (user pool)=http://127.0.0.1:4500/"}));
}

EndpointCheck check(const std::string& name, const std::string& url, const std::string& host, bool dns,
                    const std::string& ips, bool tcp, bool https, bool untrusted = false) {
  return {name, url, host, CheckStep{dns, ips, 1}, CheckStep{tcp, "", 1}, CheckStep{https, "", 1}, untrusted};
}

TEST(Verdict, RulesInOrder) {
  const auto good = check("Encryption service (KMS)", "https://kms.corp", "kms.corp", true, "52.1.2.3", true, true);
  const auto no_dns =
      check("File upload service", "https://up.corp", "up.corp", false, "DNS lookup failed: x", false, false);
  const auto internal =
      check("File upload service", "https://up.corp", "up.corp", true, "52.1.2.3, 10.0.0.5", true, false, true);
  const auto internal6 = check("KMS", "https://k", "k", true, "fd00::1", true, false);
  const auto no_tcp = check("File upload service", "https://up.corp:8443/x", "up.corp", true, "52.1.2.3", false, false);
  const auto no_tcp_default = check("KMS", "https://kms.corp", "kms.corp", true, "52.1.2.4", false, false);
  const auto untrusted =
      check("Encryption service (KMS)", "https://kms.corp", "kms.corp", true, "52.1.2.3", true, false, true);
  const auto tls = check("AWS sign-in (Cognito)", "https://c.aws", "c.aws", true, "52.9.9.9", true, false);

  ProxyReport none;
  ProxyReport configured;
  configured.configuredProxy = "http://p:1";
  configured.settingsPath = "/home/u/.config/app/network.json";
  ProxyReport unresolved;
  unresolved.autoConfigUnresolved = "WPAD auto-discovery found no proxy configuration on this network";
  ProxyReport unresolved_env = unresolved;
  unresolved_env.envProxy = "";

  struct Case {
    const char* what;
    std::vector<EndpointCheck> endpoints;
    ProxyReport proxy;
    std::string verdict;
    std::string remedy_start;  // "" for none
  } cases[] = {
      {"nothing to test", {}, none, "All checks passed. Kestrow services are reachable from this computer.", ""},
      {"all good", {good}, configured, "All checks passed. Kestrow services are reachable from this computer.", ""},
      {"dns",
       {good, internal, no_dns},
       none,
       "Cannot look up up.corp (File upload service).",
       "This computer's DNS cannot resolve"},
      {"internal before certificate",
       {internal},
       configured,
       "up.corp\" resolves to an internal address (52.1.2.3, 10.0.0.5), so traffic is being intercepted.",
       "A transparent proxy or DNS filter"},
      {"internal ipv6",
       {internal6},
       none,
       "k\" resolves to an internal address (fd00::1), so traffic is being intercepted.",
       "A transparent proxy"},
      {"tcp names the port tried",
       {no_tcp},
       none,
       "Cannot open a connection to up.corp on port 8443.",
       "A firewall is blocking outbound HTTPS to up.corp. Ask your IT team to allow it on port 8443."},
      {"tcp default port",
       {no_tcp_default},
       none,
       "Cannot open a connection to kms.corp on port 443.",
       "A firewall is blocking outbound HTTPS to kms.corp. Ask your IT team to allow it on port 443."},
      {"auto-config unresolved",
       {untrusted, tls},
       unresolved,
       "This computer is set to find its proxy automatically, but the app resolved none for Encryption service (KMS), "
       "AWS "
       "sign-in (Cognito) and connected directly.",
       "Windows reported: WPAD auto-discovery found no proxy configuration on this network. The app therefore "
       "connected "
       "directly."},
      {"env proxy set: certificate rule",
       {tls, untrusted},
       unresolved_env,
       "The certificate presented for kms.corp is not trusted by this computer.",
       "This is normally TLS inspection. Ask your IT team either to exempt kms.corp from inspection"},
      {"no proxy",
       {tls},
       none,
       "Cannot complete a secure connection to AWS sign-in (Cognito).",
       "No proxy is configured for this app. If your site requires a proxy (particularly one configured by automatic "
       "script/PAC in the browser), set it in network.json and try again."},
      {"proxy but failing",
       {tls},
       configured,
       "Cannot complete a secure connection to AWS sign-in (Cognito).",
       "The connection is reaching the network but the secure session is failing. Send this report to Kestrow "
       "support."},
  };
  for (const auto& c : cases) {
    auto v = diagnostics_verdict(c.endpoints, c.proxy);
    EXPECT_EQ(v.verdict, c.verdict) << c.what;
    EXPECT_EQ(v.ok, c.remedy_start.empty()) << c.what;
    if (c.remedy_start.empty()) {
      EXPECT_EQ(v.remedy, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(v.remedy) << c.what;
      EXPECT_TRUE(v.remedy->starts_with(c.remedy_start)) << c.what << ": " << *v.remedy;
    }
  }
  auto v = diagnostics_verdict({untrusted}, configured);
  EXPECT_TRUE(v.remedy->ends_with("name it as \"caBundlePath\" in /home/u/.config/app/network.json.")) << *v.remedy;
  v = diagnostics_verdict({tls}, unresolved);
  EXPECT_NE(v.remedy->find("set it as \"proxyUrl\" in network.json. If this network genuinely needs no proxy"),
            std::string::npos);
}

TEST(Verdict, OnlyAFailedHttpsRequestCountsAsAFailedCheck) {
  std::vector<EndpointCheck> ends(3);
  ends[0].name = "dns-failed-https-ok";
  ends[0].https.ok = true;
  ends[1].name = "https-failed";
  ends[2].name = "https-failed-too";
  auto failed = failed_endpoint_checks(ends);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], &ends[1]);
  EXPECT_EQ(failed[1], &ends[2]);
}

TEST(Verdict, InternalAddresses) {
  struct Case {
    const char* detail;
    std::optional<std::string> internal;
  } cases[] = {
      {"52.1.2.3", std::nullopt},
      {"127.0.0.1", "127.0.0.1"},
      {"172.15.0.1, 172.16.0.1", "172.16.0.1"},
      {"172.32.0.1", std::nullopt},
      {"169.254.9.9", "169.254.9.9"},
      {"192.168.1.1", "192.168.1.1"},
      {"::1", "::1"},
      {"fc00::5", "fc00::5"},
      {"fe80::1", std::nullopt},
      {"junk, 10.1.1.1", "10.1.1.1"},
      {"2001:db8::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_internal_address(c.detail), c.internal) << c.detail;
}

// Addresses that never answer, on a clock that moves only when an attempt times out.
class SilentNetwork : public NetProbe {
 public:
  explicit SilentNetwork(int addresses) : count(addresses) {}
  int count;
  std::vector<std::chrono::milliseconds> limits;
  std::chrono::steady_clock::time_point clock{};
  Resolved resolve(const std::string&, std::uint16_t, std::chrono::milliseconds) override {
    Resolved r;
    for (int i = 0; i < count; ++i)
      r.addresses.push_back({"10.0.0." + std::to_string(i), "10.0.0." + std::to_string(i) + ":443", {}});
    return r;
  }
  std::expected<void, std::string> connect(const Address&, std::chrono::milliseconds limit) override {
    limits.push_back(limit);
    clock += limit;
    return std::unexpected(std::string("timed out"));
  }
  HttpsOutcome https_get(const std::string&) override { return {}; }
  std::chrono::steady_clock::time_point now() override { return clock; }
};

TEST(ConnectionSteps, TcpAttemptsShareTenSecondsWithAtLeastTwoEach) {
  using std::chrono::milliseconds;
  struct Case {
    int addresses;
    std::size_t attempts;
    milliseconds each;
  } cases[] = {{1, 1, milliseconds(10'000)}, {4, 4, milliseconds(2'500)}, {12, 5, milliseconds(2'000)}};
  for (const auto& c : cases) {
    SilentNetwork net(c.addresses);
    auto check = check_endpoint({"KMS", "https://kms.corp/"}, net);
    ASSERT_EQ(net.limits.size(), c.attempts) << c.addresses;
    EXPECT_EQ(net.limits.front(), c.each);
    EXPECT_FALSE(check.tcp.ok);
    EXPECT_EQ(check.tcp.ms, 10'000u);
    EXPECT_EQ(check.https.detail, "Skipped - no TCP connection");
  }
  SilentNetwork two(2);
  auto check = check_endpoint({"KMS", "https://kms.corp:8443/"}, two);
  EXPECT_EQ(check.tcp.detail, "Cannot connect on port 8443 \u2014 10.0.0.0:443: timed out; 10.0.0.1:443: timed out");
  EXPECT_EQ(check.dns.detail, "10.0.0.0, 10.0.0.1");
}

TEST(ReportTime, FractionDigitsAsNeeded) {
  using namespace std::chrono;
  const sys_time<seconds> base = sys_days{2026y / 12 / 13} + 14h + 5min + 9s;
  EXPECT_EQ(rfc3339_utc(base), "2026-12-13T14:05:09+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-12-13T14:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + 123456us), "2026-12-13T14:05:09.123456+00:00");
  EXPECT_EQ(rfc3339_utc(base + 5ns), "2026-12-13T14:05:09.000000005+00:00");
}

}  // namespace
}  // namespace kv::net
