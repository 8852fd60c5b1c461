// The HTTP client against loopback stand-ins: trust (system store plus CA bundle), TLS versions,
// configured and automatic proxies, and the connection test's unverified retry.
#include "net/connection_test.h"
#include "net/http_client.h"
#include "net/net_fixture.h"
#include "support/tls_stand_in.h"

namespace kv::net {
namespace {

using test::HttpsStandIn;
using test::TempDir;
using test::TestCa;

constexpr std::chrono::milliseconds kShort{5000};

class ClientTest : public test::NetTest {
 protected:
  void use_bundle(const std::string& pem) {
    auto snap = network_settings_snapshot();
    snap.caBundlePath = dir.write("bundle.pem", pem);
    NetworkSettingsStore::instance().replace(snap, std::nullopt);
  }
  void use_proxy(const std::string& proxy, std::optional<std::string> no_proxy = std::nullopt) {
    auto snap = network_settings_snapshot();
    snap.proxyUrl = proxy;
    snap.noProxy = std::move(no_proxy);
    NetworkSettingsStore::instance().replace(snap, std::nullopt);
  }
  std::expected<HttpResponse, HttpError> get(const std::string& url) {
    auto client = build_http_client(kShort);
    EXPECT_TRUE(client) << client.error();
    HttpRequest req;
    req.url = url;
    req.timeout = kShort;
    return (*client)->send(req);
  }

  TempDir dir;
  TestCa ca{"Test Inspection CA"};
};

TEST_F(ClientTest, ExtraCaBundleIsTrustedOnlyWhenConfigured) {
  HttpsStandIn server(ca.issue({"127.0.0.1", "localhost"}));
  auto refused = get(server.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Tls) << refused.error().message;

  use_bundle(ca.cert_pem());
  auto trusted = get(server.url("/hello"));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "ok");

  // A broken bundle only means no extra anchors.
  use_bundle("-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n");
  EXPECT_FALSE(get(server.url()));
}

TEST_F(ClientTest, BundleAddsToTheSystemStoreInsteadOfReplacingIt) {
  TestCa system_root("Stand-in system root");
  set_system_trust_store_file(dir.write("system.pem", system_root.cert_pem()));
  HttpsStandIn public_site(system_root.issue({"127.0.0.1"}));
  HttpsStandIn inspected(ca.issue({"127.0.0.1"}));

  EXPECT_TRUE(get(public_site.url()));
  EXPECT_FALSE(get(inspected.url()));
  use_bundle(ca.cert_pem());
  auto client = build_http_client(kShort);
  ASSERT_TRUE(client);
  for (const auto* s : {&public_site, &inspected}) {
    HttpRequest req;
    req.url = s->url();
    auto r = (*client)->send(req);
    EXPECT_TRUE(r) << r.error().message;
  }
}

TEST_F(ClientTest, ServerOfferingOnlyTls11IsRefused) {
  use_bundle(ca.cert_pem());
  HttpsStandIn old(ca.issue({"127.0.0.1"}), {}, test::HttpsOptions{.tls11_only = true});
  auto r = get(old.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(old.requests().size(), 0u);
}

TEST_F(ClientTest, RequestsCarryMethodHeadersAndBodyAndAnyStatusIsAResponse) {
  use_bundle(ca.cert_pem());
  HttpsStandIn server(ca.issue({"127.0.0.1"}), [](const test::StandInRequest& r) {
    return test::StandInResponse{r.path == "/missing" ? 404 : 201, r.method + ":" + r.body, "application/json", {{"X-Reply", "yes"}}};
  });
  auto client = build_http_client(kShort);
  ASSERT_TRUE(client);
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url("/parts/1");
  req.headers = {{"Authorization", "Bearer t"}, {"client-id", "c1"}};
  req.body = std::string(100000, 'x');
  auto r = (*client)->send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "PUT:" + req.body);
  EXPECT_EQ(r->header("x-reply"), "yes");
  auto seen = server.requests().back();
  EXPECT_EQ(seen.header("Authorization"), "Bearer t");
  EXPECT_EQ(seen.header("client-id"), "c1");
  EXPECT_EQ(seen.header("Content-Type"), "");

  req.method = "GET";
  req.body.clear();
  req.url = server.url("/missing");
  r = (*client)->send(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST_F(ClientTest, ConfiguredProxyTunnelsUnlessTheHostIsBypassed) {
  use_bundle(ca.cert_pem());
  HttpsStandIn server(ca.issue({"127.0.0.1", "localhost"}));
  test::ConnectProxy proxy;
  const std::string target = "127.0.0.1:" + std::to_string(server.port());

  use_proxy("http://ann:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  ASSERT_TRUE(get(server.url()));
  ASSERT_EQ(proxy.targets(), std::vector<std::string>{target});
  EXPECT_EQ(proxy.authorizations().front(), "Basic YW5uOnMzY3JldA==");  // the proxy still gets the password

  // Without a scheme the address is read as an HTTP proxy.
  use_proxy("127.0.0.1:" + std::to_string(proxy.port()), "localhost");
  ASSERT_TRUE(get(server.url()));
  EXPECT_EQ(proxy.targets().size(), 2u);
  ASSERT_TRUE(get("https://localhost:" + std::to_string(server.port()) + "/"));
  EXPECT_EQ(proxy.targets().size(), 2u);  // bypassed

  // The environment's proxy is not used once a proxy is configured, nor its bypass list.
  setenv("NO_PROXY", "127.0.0.1", 1);
  ASSERT_TRUE(get(server.url()));
  EXPECT_EQ(proxy.targets().size(), 3u);
}

TEST_F(ClientTest, EnvironmentProxyAppliesWithoutSettings) {
  use_bundle(ca.cert_pem());
  HttpsStandIn server(ca.issue({"127.0.0.1"}));
  test::ConnectProxy proxy;
  setenv("https_proxy", proxy.url().c_str(), 1);
  ASSERT_TRUE(get(server.url()));
  EXPECT_EQ(proxy.targets().size(), 1u);
  // The fallback client follows the environment but not the configured proxy.
  test::ConnectProxy other;
  use_proxy(other.url());
  auto fb = build_fallback_http_client(kShort);
  ASSERT_TRUE(fb);
  HttpRequest req;
  req.url = server.url();
  ASSERT_TRUE((*fb)->send(req));
  EXPECT_EQ(proxy.targets().size(), 2u);
  EXPECT_EQ(other.targets().size(), 0u);
}

TEST_F(ClientTest, AutomaticConfigurationPicksTheProxyPerRequest) {
  use_bundle(ca.cert_pem());
  HttpsStandIn server(ca.issue({"127.0.0.1"}));
  test::ConnectProxy proxy;
  discovery->cfg = platform::SystemProxyConfig{"http://127.0.0.1:9/proxy.pac", std::nullopt, std::nullopt, false};
  discovery->answer = platform::AutoProxyResult::proxy("PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "; DIRECT");
  HttpRequest req;
  req.url = server.url();
  for (int i = 0; i < 2; ++i) {
    auto client = build_http_client(kShort);
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->send(req));
  }
  EXPECT_EQ(proxy.targets().size(), 2u);
  EXPECT_EQ(discovery->asked.size(), 1u);  // once per scheme and host

  auto client = build_http_client(kShort);
  ASSERT_TRUE(client);

  // An answer of "DIRECT" connects directly.
  discovery->answer = platform::AutoProxyResult::proxy("DIRECT");
  clear_auto_proxy_cache();
  ASSERT_TRUE((*client)->send(req));
  EXPECT_EQ(proxy.targets().size(), 2u);
}

TEST_F(ClientTest, UntrustedCertificateIsSpottedWithoutSendingAnythingOfOurs) {
  HttpsStandIn server(TestCa::self_signed({"127.0.0.1"}));
  auto probe = make_system_probe();
  auto c = check_endpoint({"File upload service", server.url("/api")}, *probe);
  EXPECT_TRUE(c.dns.ok);
  EXPECT_EQ(c.dns.detail, "127.0.0.1");
  EXPECT_TRUE(c.tcp.ok);
  EXPECT_EQ(c.tcp.detail, "Connected to " + std::string("127.0.0.1:") + std::to_string(server.port()));
  EXPECT_FALSE(c.https.ok);
  EXPECT_TRUE(c.certificateUntrusted);
  EXPECT_TRUE(c.https.detail.ends_with(" (succeeds when certificate checks are disabled)")) << c.https.detail;

  // Only the retry reached the server: a bare GET.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  for (const char* h : {"Authorization", "Cookie", "client-id"}) EXPECT_EQ(seen[0].header(h), "") << h;

  // A trusted server answers on the first request, whatever its status.
  HttpsStandIn trusted(ca.issue({"127.0.0.1"}), [](const test::StandInRequest&) { return test::StandInResponse{404, "no"}; });
  use_bundle(ca.cert_pem());
  c = check_endpoint({"Encryption service (KMS)", trusted.url()}, *probe);
  EXPECT_TRUE(c.https.ok);
  EXPECT_EQ(c.https.detail, "HTTP 404");
  EXPECT_FALSE(c.certificateUntrusted);
}

TEST_F(ClientTest, UnreachablePortAndUnknownHostAreReportedStepByStep) {
  auto probe = make_system_probe();
  // A port nothing listens on (bound, then released).
  int port;
  { HttpsStandIn gone(TestCa::self_signed({"127.0.0.1"})); port = gone.port(); }
  auto c = check_endpoint({"KMS", "https://127.0.0.1:" + std::to_string(port) + "/"}, *probe);
  EXPECT_TRUE(c.dns.ok);
  EXPECT_FALSE(c.tcp.ok);
  EXPECT_TRUE(c.tcp.detail.starts_with("Cannot connect on port " + std::to_string(port) + " \u2014 127.0.0.1:" + std::to_string(port) + ": "))
      << c.tcp.detail;
  EXPECT_EQ(c.https.detail, "Skipped - no TCP connection");

}

// A name the resolver cannot find (a stand-in resolver: tests look up no outside names).
class NoNames : public NetProbe {
 public:
  int connects = 0, requests = 0;
  Resolved resolve(const std::string&, std::uint16_t, std::chrono::milliseconds) override {
    return {{}, "DNS lookup failed: Name or service not known"};
  }
  std::optional<std::string> connect(const Address&, std::chrono::milliseconds) override { return ++connects, std::nullopt; }
  HttpsOutcome https_get(const std::string&) override { return ++requests, HttpsOutcome{true, "HTTP 200", false}; }
};

TEST_F(ClientTest, FailedLookupSkipsTheLaterSteps) {
  NoNames probe;
  auto c = check_endpoint({"KMS", "no scheme"}, probe);
  EXPECT_EQ(c.host, "no scheme");
  EXPECT_FALSE(c.dns.ok);
  EXPECT_EQ(c.tcp.detail, "Skipped - DNS did not resolve");
  EXPECT_EQ(c.https.detail, "Skipped - no TCP connection");
  EXPECT_EQ(probe.connects + probe.requests, 0);
}

}  // namespace
}  // namespace kv::net
