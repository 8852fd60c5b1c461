// The HTTP client against loopback stand-ins: trust (system store plus CA bundle), TLS versions,
// configured and automatic proxies, and the connection test's unverified retry.
#include <sys/stat.h>

#include "net/connection_test.h"
#include "net/http_client.h"
#include "net/net_fixture.h"
#include "net/network.h"
#include "net/unverified_client.h"
#include "support/plain_http_stand_in.h"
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
    auto snap = network.settings().snapshot();
    snap.caBundlePath = dir.write("bundle.pem", pem);
    network.settings().replace(snap, std::nullopt);
  }
  void use_proxy(const std::string& proxy, std::optional<std::string> no_proxy = std::nullopt) {
    auto snap = network.settings().snapshot();
    snap.proxyUrl = proxy;
    snap.noProxy = std::move(no_proxy);
    network.settings().replace(snap, std::nullopt);
  }
  std::expected<HttpResponse, HttpError> get(const std::string& url) {
    auto client = build_http_client(network, kShort);
    EXPECT_TRUE(client) << client.error();
    HttpRequest req("GET", url, kJsonReplyLimit);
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

// A CA bundle path that names no regular file (a named pipe, a device, a folder) fails every
// request that would trust it, at once and in words naming the file and what it is, instead of
// waiting on the pipe or reading the device without end; the client that trusts nothing extra
// (the connection test's unverified retry) is still built.
TEST_F(ClientTest, ABundleThatIsNotAFileFailsTheRequestInWords) {
  ASSERT_EQ(::mkfifo((dir / "pipe.pem").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "folder.pem");
  struct Case {
    std::filesystem::path path;
    std::string words;
  };
  const Case cases[] = {
      {dir / "pipe.pem", "This is a named pipe (FIFO), not a regular file"},
      {"/dev/null", "This is a character device, not a regular file"},
      {dir / "folder.pem", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto snap = network.settings().snapshot();
    snap.caBundlePath = c.path.string();
    network.settings().replace(snap, dir / "network.json");
    for (auto* build : {&build_http_client, &build_fallback_http_client}) {
      auto client = (*build)(network, kShort);
      ASSERT_FALSE(client);
      EXPECT_EQ(client.error(), "The CA bundle named as \"caBundlePath\" in " + (dir / "network.json").string() +
                                    " cannot be used: " + c.path.string() + " (cannot read: " + c.words + ")");
    }
    EXPECT_TRUE(build_unverified_http_client(network, kShort));
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe.pem"));
}

TEST_F(ClientTest, BundleAddsToTheSystemStoreInsteadOfReplacingIt) {
  TestCa system_root("Stand-in system root");
  use_system_trust_file(dir.write("system.pem", system_root.cert_pem()));
  HttpsStandIn public_site(system_root.issue({"127.0.0.1"}));
  HttpsStandIn inspected(ca.issue({"127.0.0.1"}));

  EXPECT_TRUE(get(public_site.url()));
  EXPECT_FALSE(get(inspected.url()));
  use_bundle(ca.cert_pem());
  auto client = build_http_client(network, kShort);
  ASSERT_TRUE(client);
  for (const auto* s : {&public_site, &inspected}) {
    HttpRequest req("GET", s->url(), kJsonReplyLimit);
    auto r = (*client)->send(req);
    EXPECT_TRUE(r) << r.error().message;
  }
}

// The system anchors are parsed once and shared between clients: a client built after the file
// changed (same path, same size) trusts what the file holds now, one built before keeps its trust.
TEST_F(ClientTest, SystemStoreRewrittenInPlaceTakesEffectForLaterClients) {
  TestCa first_root("Stand-in system root one"), second_root("Stand-in system root two");
  const auto system_file = dir.write("system.pem", first_root.cert_pem());
  use_system_trust_file(system_file);
  HttpsStandIn first_site(first_root.issue({"127.0.0.1"}));
  HttpsStandIn second_site(second_root.issue({"127.0.0.1"}));
  auto reaches = [](HttpClient& client, const HttpsStandIn& site) {
    HttpRequest req("GET", site.url(), kJsonReplyLimit);
    req.timeout = kShort;
    return client.send(req).has_value();
  };

  auto before = build_http_client(network, kShort);
  ASSERT_TRUE(before);
  EXPECT_TRUE(reaches(**before, first_site));
  EXPECT_FALSE(reaches(**before, second_site));

  dir.write("system.pem", second_root.cert_pem());
  auto after = build_http_client(network, kShort);
  ASSERT_TRUE(after);
  EXPECT_FALSE(reaches(**after, first_site));
  EXPECT_TRUE(reaches(**after, second_site));
  EXPECT_TRUE(reaches(**before, first_site));
  EXPECT_FALSE(reaches(**before, second_site));

  // An unreadable system file trusts nothing, as before.
  std::filesystem::remove(system_file);
  auto without = build_http_client(network, kShort);
  ASSERT_TRUE(without);
  EXPECT_FALSE(reaches(**without, first_site));
  EXPECT_FALSE(reaches(**without, second_site));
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
    return test::StandInResponse{
        r.path == "/missing" ? 404 : 201, r.method + ":" + r.body, "application/json", {{"X-Reply", "yes"}}};
  });
  auto client = build_http_client(network, kShort);
  ASSERT_TRUE(client);
  HttpRequest req("PUT", server.url("/parts/1"), kJsonReplyLimit);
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
  auto fb = build_fallback_http_client(network, kShort);
  ASSERT_TRUE(fb);
  HttpRequest req("GET", server.url(), kJsonReplyLimit);
  ASSERT_TRUE((*fb)->send(req));
  EXPECT_EQ(proxy.targets().size(), 2u);
  EXPECT_EQ(other.targets().size(), 0u);
}

TEST_F(ClientTest, AutomaticConfigurationPicksTheProxyPerRequest) {
  use_bundle(ca.cert_pem());
  HttpsStandIn server(ca.issue({"127.0.0.1"}));
  test::ConnectProxy proxy;
  discovery->cfg = net::proxy::SystemProxyConfig{"http://127.0.0.1:9/proxy.pac", std::nullopt, std::nullopt, false};
  discovery->answer =
      net::proxy::AutoProxyResult::proxy("PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "; DIRECT");
  HttpRequest req("GET", server.url(), kJsonReplyLimit);
  for (int i = 0; i < 2; ++i) {
    auto client = build_http_client(network, kShort);
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client)->send(req));
  }
  EXPECT_EQ(proxy.targets().size(), 2u);
  EXPECT_EQ(discovery->asked.size(), 1u);  // once per scheme and host

  auto client = build_http_client(network, kShort);
  ASSERT_TRUE(client);

  // An answer of "DIRECT" connects directly.
  discovery->answer = net::proxy::AutoProxyResult::proxy("DIRECT");
  network.proxy_answers().clear();
  ASSERT_TRUE((*client)->send(req));
  EXPECT_EQ(proxy.targets().size(), 2u);
}

// A client is built from one network (its settings, proxy answers and trust) and keeps it after
// every handle of that network is gone; another network shares none of it.
TEST_F(ClientTest, ClientsKeepTheNetworkTheyWereBuiltFrom) {
  HttpsStandIn server(ca.issue({"127.0.0.1"}));
  test::ConnectProxy proxy;
  auto own = std::make_shared<test::FakeDiscovery>();
  own->cfg = net::proxy::SystemProxyConfig{"http://127.0.0.1:9/proxy.pac", std::nullopt, std::nullopt, false};
  own->answer = net::proxy::AutoProxyResult::proxy("PROXY 127.0.0.1:" + std::to_string(proxy.port()));
  HttpClientPtr client;
  {
    Network other(env::Env::posix(), {.discovery = own});
    other.settings().replace({std::nullopt, std::nullopt, dir.write("bundle.pem", ca.cert_pem())}, std::nullopt);
    auto built = build_http_client(other, kShort);
    ASSERT_TRUE(built) << built.error();
    client = std::move(*built);
  }
  HttpRequest req("GET", server.url(), kJsonReplyLimit);
  req.timeout = kShort;
  auto r = client->send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(proxy.targets().size(), 1u);
  EXPECT_EQ(own->asked.size(), 1u);

  // The fixture's network has neither that bundle nor that proxy configuration.
  auto refused = get(server.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Tls) << refused.error().message;
  EXPECT_TRUE(discovery->asked.empty());
  EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(ClientTest, UntrustedCertificateIsSpottedWithoutSendingAnythingOfOurs) {
  HttpsStandIn server(TestCa::self_signed({"127.0.0.1"}));
  auto probe = make_system_probe(network);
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
  HttpsStandIn trusted(ca.issue({"127.0.0.1"}), [](const test::StandInRequest&) {
    return test::StandInResponse{404, "no"};
  });
  use_bundle(ca.cert_pem());
  c = check_endpoint({"Encryption service (KMS)", trusted.url()}, *probe);
  EXPECT_TRUE(c.https.ok);
  EXPECT_EQ(c.https.detail, "HTTP 404");
  EXPECT_FALSE(c.certificateUntrusted);
}

TEST_F(ClientTest, UnreachablePortAndUnknownHostAreReportedStepByStep) {
  auto probe = make_system_probe(network);
  // A port nothing listens on (bound, then released).
  int port;
  {
    HttpsStandIn gone(TestCa::self_signed({"127.0.0.1"}));
    port = gone.port();
  }
  auto c = check_endpoint({"KMS", "https://127.0.0.1:" + std::to_string(port) + "/"}, *probe);
  EXPECT_TRUE(c.dns.ok);
  EXPECT_FALSE(c.tcp.ok);
  EXPECT_TRUE(c.tcp.detail.starts_with("Cannot connect on port " + std::to_string(port) +
                                       " \u2014 127.0.0.1:" + std::to_string(port) + ": "))
      << c.tcp.detail;
  EXPECT_EQ(c.https.detail, "Skipped - no TCP connection");
}

// A name the resolver cannot find (a stand-in resolver: tests look up no outside names).
class NoNames : public NetProbe {
 public:
  int lookups = 0, connects = 0, requests = 0;
  Resolved resolve(const std::string&, std::uint16_t, std::chrono::milliseconds) override {
    return ++lookups, Resolved{{}, "DNS lookup failed: Name or service not known"};
  }
  std::expected<void, std::string> connect(const Address&, std::chrono::milliseconds) override {
    ++connects;
    return {};
  }
  HttpsOutcome https_get(const std::string&) override { return ++requests, HttpsOutcome{true, "HTTP 200", false}; }
};

TEST_F(ClientTest, FailedLookupSkipsTheLaterSteps) {
  NoNames probe;
  auto c = check_endpoint({"KMS", "https://keys.invalid/"}, probe);
  EXPECT_EQ(c.host, "keys.invalid");
  EXPECT_FALSE(c.dns.ok);
  EXPECT_EQ(c.tcp.detail, "Skipped - DNS did not resolve");
  EXPECT_EQ(c.https.detail, "Skipped - no TCP connection");
  EXPECT_EQ(probe.lookups, 1);
  EXPECT_EQ(probe.connects + probe.requests, 0);
}

TEST_F(ClientTest, AddressesThatBreakTheRuleAreNotTestedAndNamedInTheVerdict) {
  const std::string plain =
      "The address of the File upload service must start with https:// (plain http only to this machine): ";
  const std::pair<const char*, std::string> cases[] = {
      {"api.example.com", plain + "api.example.com"},
      {"api.example.com:443/upload", plain + "api.example.com:443/upload"},
      {"http://api.example.com/upload", plain + "http://api.example.com/upload"},
      {"http://10.0.0.5:8080/", plain + "http://10.0.0.5:8080/"},
      {"https://ann:pw@api.example.com/",
       "The address of the File upload service is not a valid address: https://api.example.com/ (it carries a user "
       "name)"},
  };
  for (const auto& [url, refusal] : cases) {
    NoNames probe;
    auto c = check_endpoint({"File upload service", url}, probe);
    EXPECT_EQ(probe.lookups + probe.connects + probe.requests, 0) << url;
    EXPECT_FALSE(c.dns.ok);
    EXPECT_EQ(c.dns.detail, refusal);
    EXPECT_EQ(c.https.detail, "Skipped - the address was refused");
    auto v = diagnostics_verdict({c}, records::ProxyReport{});
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.verdict, refusal);
    EXPECT_EQ(v.remedy,
              "Correct this address in the configuration (config.json): the services are reached over https, and "
              "over plain http only on this computer.");
  }
}

// ---- what the client itself holds every request to: the address rule, redirects, reply bounds

class ClientEdges : public ClientTest {
 protected:
  std::expected<HttpResponse, HttpError> send(HttpRequest req) {
    auto client = build_http_client(network, kShort);
    EXPECT_TRUE(client) << client.error();
    req.timeout = kShort;
    return (*client)->send(req);
  }
};

TEST_F(ClientEdges, RepliesAreBoundedByWhatTheRequestAccepts) {
  const std::string chunk(65536, 'x');
  test::PlainHttpStandIn server([&](const test::StandInRequest& r, test::ReplyWriter& w) {
    if (r.path == "/endless") {  // no length: the body ends when the connection does, which it never does
      if (w.head(200)) w.endless(chunk);
    } else if (r.path == "/announced") {  // a length far beyond the limit, then bytes without end
      if (w.head(200, {}, 10ull << 30)) w.endless(chunk);
    } else if (r.path == "/redirect-endless") {
      if (w.head(302, {{"Location", "/exact"}})) w.endless(chunk);
    } else if (r.path == "/error") {
      if (w.head(500)) w.endless(chunk);
    } else {
      if (w.head(200, {}, 1 << 20)) w.write(std::string(1 << 20, 'b'));
    }
  });
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string want;  // "ok" or the error
    long status;       // the status the error carries
  } cases[] = {
      {"/endless", 1 << 20, "the reply is larger than 1 MiB, the most this request accepts", 200},
      {"/announced", 1 << 20, "the reply is larger than 1 MiB, the most this request accepts", 200},
      {"/error", 4096, "the reply is larger than 4096 bytes, the most this request accepts", 500},
      {"/redirect-endless", 1 << 20, "the reply is larger than 1 MiB, the most this request accepts", 302},
      {"/exact", 1 << 20, "ok", 200},
      {"/exact", (1 << 20) - 1, "the reply is larger than 1048575 bytes, the most this request accepts", 200},
  };
  for (const auto& c : cases) {
    auto r = send(HttpRequest("GET", server.url(c.path), ReplyLimit{c.limit}));
    if (c.want == "ok") {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      EXPECT_EQ(r->body.size(), c.limit);
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, HttpError::Kind::TooLarge) << c.path;
    EXPECT_EQ(r.error().message, c.want) << c.path;
    EXPECT_EQ(r.error().status, c.status) << c.path;
  }

  // A download streamed to a sink stops at its bound too, and a sink that cannot take more stops it.
  std::uint64_t taken = 0;
  HttpRequest streamed("GET", server.url("/endless"), ReplyLimit{3 << 20});
  streamed.reply_sink = [&](std::string_view piece) { return taken += piece.size(), true; };
  auto r = send(streamed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::TooLarge);
  EXPECT_LE(taken, 3u << 20);
  streamed.reply_sink = [&](std::string_view) { return false; };
  r = send(streamed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpError::Kind::Aborted);
  streamed.url = server.url("/exact");
  taken = 0;
  streamed.reply_sink = [&](std::string_view piece) { return taken += piece.size(), true; };
  r = send(streamed);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(taken, 1u << 20);
  EXPECT_TRUE(r->body.empty());
}

TEST_F(ClientEdges, RequestsGoOnlyToAddressesTheRuleAllows) {
  test::PlainHttpStandIn server(test::plain_reply(200, "ok"));
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::string> refused[] = {
      {"127.0.0.1:" + port + "/",
       "The request address must start with https:// (plain http only to this machine): 127.0.0.1:" + port + "/"},
      {"localhost:" + port,
       "The request address must start with https:// (plain http only to this machine): localhost:" + port},
      {"http://localhost@127.0.0.1:" + port + "/",
       "The request address is not a valid address: http://127.0.0.1:" + port + "/ (it carries a user name)"},
      {"http://api.example.com/",
       "The request address must start with https:// (plain http only to this machine): http://api.example.com/"},
  };
  for (const auto& [url, want] : refused) {
    HttpRequest req("POST", url, kJsonReplyLimit);
    req.headers.push_back({"Authorization", "Bearer secret"});
    auto r = send(req);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused);
    EXPECT_EQ(r.error().message, want);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(send(HttpRequest("GET", server.url("/"), kJsonReplyLimit)));
}

TEST_F(ClientEdges, RedirectsCarryBodyAndTokenOnlyToTheSameOrigin) {
  test::PlainHttpStandIn other(test::plain_reply(200, "other"), "127.0.0.2");
  test::PlainHttpStandIn server([&](const test::StandInRequest& r, test::ReplyWriter& w) {
    auto redirect = [&](int status, const std::string& to) { w.head(status, {{"Location", to}}, 0); };
    if (r.path == "/elsewhere")
      redirect(307, other.url("/took"));
    else if (r.path == "/same")
      redirect(307, "/landed");
    else if (r.path == "/see-other")
      redirect(303, "/landed");
    else if (r.path == "/plain-remote")
      redirect(302, "http://api.example.com/x");
    else if (r.path == "/loop")
      redirect(302, "/loop");
    else if (r.path == "/no-scheme")
      redirect(307, "//api.example.com/x");
    else
      test::plain_reply(200, r.method + " " + r.path + " " + r.body)(r, w);
  });
  auto post = [&](const std::string& path, HttpRequest::Redirects mode = HttpRequest::Redirects::SameOrigin) {
    HttpRequest req("POST", server.url(path), kJsonReplyLimit);
    req.body = "{\"archive\":1}";
    req.headers.push_back({"Authorization", "Bearer secret"});
    req.redirects = mode;
    return send(req);
  };

  // Another host gets nothing: not the body, not the token, not even a connection.
  for (auto mode : {HttpRequest::Redirects::SameOrigin, HttpRequest::Redirects::AnyHost}) {
    auto r = post("/elsewhere", mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Refused);
    EXPECT_EQ(r.error().message, "the server redirected the request to another host (http://127.0.0.2:" +
                                     std::to_string(other.port()) + "); it was not sent there");
    EXPECT_EQ(r.error().status, 307);
  }
  EXPECT_TRUE(other.requests().empty());

  auto same = post("/same");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, "POST /landed {\"archive\":1}");
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
  auto see_other = post("/see-other");
  ASSERT_TRUE(see_other);
  EXPECT_EQ(see_other->body, "GET /landed ");

  const std::pair<const char*, std::string> refused[] = {
      {"/plain-remote",
       "The redirect address must start with https:// (plain http only to this machine): http://api.example.com/x"},
      {"/loop", "more than 10 redirects"},
  };
  for (const auto& [path, want] : refused) {
    auto r = post(path, HttpRequest::Redirects::AnyHost);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, want);
  }
  // A relative address without a scheme is read against the request's own, as every client does.
  auto r = post("/no-scheme");
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message,
      "The redirect address must start with https:// (plain http only to this machine): http://api.example.com/x");

  // A GET without credentials may follow a mirror elsewhere; without following, the redirect is the answer.
  HttpRequest get("GET", server.url("/elsewhere"), kJsonReplyLimit);
  get.redirects = HttpRequest::Redirects::AnyHost;
  auto mirrored = send(get);
  ASSERT_TRUE(mirrored) << mirrored.error().message;
  EXPECT_EQ(mirrored->body, "other");
  get.redirects = HttpRequest::Redirects::None;
  auto as_is = send(get);
  ASSERT_TRUE(as_is);
  EXPECT_EQ(as_is->status, 307);
  EXPECT_EQ(other.requests().size(), 1u);
}

}  // namespace
}  // namespace kv::net
