// One shipping cycle against a loopback stand-in of the telemetry endpoint: batches, headers,
// signatures, failures and recovery, and the queue while the endpoint fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture_server.h"
#include "core/json.h"
#include "fixture.h"
#include "net/network.h"
#include "net/telemetry_poster.h"
#include "support/plain_http_stand_in.h"
#include "telemetry/diagnostics.h"
#include "telemetry/log.h"
#include "telemetry/shipper.h"

using namespace kv;
using namespace kv::telemetry;
using namespace kv::telemetry::testing;

namespace {

constexpr std::int64_t kT = 1738314307042;

class Shipper : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    poster = std::move(*net::telemetry_posters(net::Network(env::Env::posix()))(kConnectTimeout));
  }
  void log_many(int n, int from = 0) {
    for (int i = from; i < from + n; ++i) log_event(Level::Info, "n", {{"i", std::to_string(i)}});
  }
  static std::vector<std::string> event_indexes(const std::string& body) {
    auto v = json::parse(body);
    EXPECT_TRUE(v) << body;
    std::vector<std::string> out;
    for (const auto& e : v->find("events")->as_array()) out.push_back(e.find("fields")->find("i")->as_string());
    return out;
  }
  CaptureServer server;
  std::unique_ptr<HttpPoster> poster;  // closes its connections before the server stops
};

TEST_F(Shipper, ShipsInBatchesOfFiftyWithASignature) {
  apply_telemetry_settings(server.url() + "//", "k3y", true);
  log_many(120);
  for (int i = 0; i < 4; ++i) ship_once(*poster, clock.wall_clock());  // the fourth finds the queue empty

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::vector<std::string> all;
  const std::size_t sizes[] = {50, 50, 20};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    auto r = reqs[i];
    EXPECT_EQ(r.path, "/api/logs");
    EXPECT_EQ(r.headers["content-type"], "application/json");
    EXPECT_FALSE(r.headers.contains("authorization"));
    EXPECT_FALSE(r.headers.contains("client-id"));
    // The signature covers timestamp, "." and the exact body, keyed with the key's own bytes.
    const std::string& ts = r.headers["x-log-timestamp"];
    EXPECT_FALSE(ts.empty());
    EXPECT_EQ(r.headers["x-log-signature"], hmac_sha256_hex("k3y", ts + "." + r.body));
    auto idx = event_indexes(r.body);
    EXPECT_EQ(idx.size(), sizes[i]);
    all.insert(all.end(), idx.begin(), idx.end());
  }
  for (int i = 0; i < 120; ++i) EXPECT_EQ(all[i], std::to_string(i));
  auto st = diagnostics_status();
  EXPECT_EQ(st.queued_events, 0u);
  EXPECT_TRUE(st.last_ship_ok);
  EXPECT_EQ(st.consecutive_failures, 0u);
}

TEST(TakeLogBatch, TakesTheOldestInOrderAndLeavesTheRest) {
  std::deque<TelemetryRecord> q;
  for (int i = 0; i < 120; ++i) q.push_back({"info", std::to_string(i), i, {}});
  auto batch = take_log_batch(q, kBatchSize);
  ASSERT_EQ(batch.size(), 50u);
  EXPECT_EQ(batch.front().code, "0");
  EXPECT_EQ(batch.back().code, "49");
  ASSERT_EQ(q.size(), 70u);
  EXPECT_EQ(q.front().code, "50");
  EXPECT_EQ(take_log_batch(q, 100).size(), 70u);
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(take_log_batch(q, kBatchSize).empty());
}

TEST_F(Shipper, KnownSignature) {
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST_F(Shipper, BearerTokenWinsAndTheBodyIsExact) {
  clock.hold(kT);
  apply_telemetry_settings(server.url(), "k3y", true);
  set_telemetry_token("tok", "client-7");
  log_event(Level::Info, "diagnostic_bundle_saved", {{"files", "2"}, {"bytes", "512"}, {"note", "a\"b\n"}});
  ship_once(*poster, clock.wall_clock());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(reqs[0].headers["client-id"], "client-7");
  EXPECT_FALSE(reqs[0].headers.contains("x-log-signature"));
  EXPECT_FALSE(reqs[0].headers.contains("x-log-timestamp"));
  EXPECT_EQ(
      reqs[0].body,
      R"({"events":[{"code":"diagnostic_bundle_saved","fields":{"bytes":"512","files":"2","note":"a\"b\n","session":")" +
          session() + R"("},"level":"info","ts":1738314307042}]})");

  // Without the token the key signs again.
  set_telemetry_token("", std::nullopt);
  log_event(Level::Info, "again");
  ship_once(*poster, clock.wall_clock());
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[1].headers.contains("authorization"));
  EXPECT_EQ(reqs[1].headers["x-log-timestamp"], "1738314307042");  // the shipper's clock
  EXPECT_EQ(reqs[1].headers["x-log-signature"],
            hmac_sha256_hex("k3y", reqs[1].headers["x-log-timestamp"] + "." + reqs[1].body));
  EXPECT_EQ(diagnostics_status().last_ship_ok, "2025-01-31T09:05:07Z");
}

TEST_F(Shipper, FailuresThenRecovery) {
  apply_telemetry_settings(server.url(), "k", true);
  log_many(3);
  server.answer_next({500, 500, 500});
  for (std::uint32_t want : {1u, 2u, 3u}) {
    ship_once(*poster, clock.wall_clock());
    auto st = diagnostics_status();
    EXPECT_EQ(st.consecutive_failures, want);
    EXPECT_EQ(st.last_failure, "HTTP 500");
    EXPECT_EQ(st.queued_events, 3u);
    EXPECT_FALSE(st.last_ship_ok);
  }
  ship_once(*poster, clock.wall_clock());
  auto st = diagnostics_status();
  EXPECT_EQ(st.consecutive_failures, 0u);
  EXPECT_FALSE(st.last_failure);
  EXPECT_TRUE(st.last_ship_ok);
  EXPECT_EQ(st.queued_events, 0u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(event_indexes(reqs[3].body), (std::vector<std::string>{"0", "1", "2"}));

  std::vector<std::string> status_lines;
  for (const auto& l : lines_of(app_log()))
    if (l.find("telemetry_shipping") != std::string::npos) status_lines.push_back(l.substr(25));
  ASSERT_EQ(status_lines.size(), 2u);
  EXPECT_EQ(status_lines[0],
            "[WARN] telemetry_shipping_failed session=" + session() + " dropped_total=0 reason=HTTP 500");
  EXPECT_EQ(status_lines[1],
            "[INFO] telemetry_shipping_recovered session=" + session() + " after_failures=3 dropped_total=0");
  EXPECT_EQ(queued().size(), 0u);  // status lines are never shipped
}

// Calls back while the request is "in flight", then fails it.
class FailingPoster : public HttpPoster {
 public:
  std::function<void()> during;
  int calls = 0;
  std::expected<int, PostError> post(const std::string&, const Headers&, const std::string&) override {
    ++calls;
    if (during) during();
    return std::unexpected(PostError{PostErrorKind::Timeout, "slow"});
  }
};

TEST_F(Shipper, FailedBatchReturnsAheadOfNewRecordsAsFarAsThereIsRoom) {
  apply_telemetry_settings("https://logs.invalid", "k", true);
  log_many(1000);
  FailingPoster p;
  p.during = [&] { log_many(40, 1000); };
  ship_once(p, clock.wall_clock());
  auto q = queued();
  ASSERT_EQ(q.size(), 1000u);
  EXPECT_EQ(q.front().fields.at("i"), "40");  // the 10 newest of the batch (40..49) stand first
  EXPECT_EQ(q[9].fields.at("i"), "49");
  EXPECT_EQ(q[10].fields.at("i"), "50");
  EXPECT_EQ(q.back().fields.at("i"), "1039");
  auto st = diagnostics_status();
  EXPECT_EQ(st.dropped_events, 40u);
  EXPECT_EQ(st.last_failure, "timeout");
}

TEST_F(Shipper, NothingIsSentWithoutCredentialsOrToAPlainRemoteAddress) {
  FailingPoster p;
  apply_telemetry_settings(server.url(), std::nullopt, true);
  log_many(1005);
  ship_once(p, clock.wall_clock());
  EXPECT_EQ(p.calls, 0);
  EXPECT_EQ(diagnostics_status().dropped_events, 5u);
  EXPECT_EQ(diagnostics_status().consecutive_failures, 0u);

  apply_telemetry_settings(server.url(), "k", false);  // shipping off: idle
  ship_once(p, clock.wall_clock());
  EXPECT_EQ(p.calls, 0);

  apply_telemetry_settings("http://logs.example.org/", "k", true);
  ship_once(p, clock.wall_clock());
  EXPECT_EQ(p.calls, 0);
  auto st = diagnostics_status();
  EXPECT_EQ(st.last_failure, "insecure endpoint");
  EXPECT_EQ(st.queued_events, 1000u);
}

TEST_F(Shipper, OnlyHttpsOrPlainHttpOnThisMachineIsSentTo) {
  const std::pair<const char*, bool> cases[] = {
      {"https://logs.example.org", true}, {"http://127.0.0.1:8080", true},
      {"HTTP://localhost/api", true},     {"http://[::1]:9", true},
      {"http://127.1.2.3", true},         {"http://logs.example.org", false},
      {"logs.example.org", false},        {"logs.example.org:443/api", false},
      {"127.0.0.1:8080", false},          {"http://127.0.0.1.example.org", false},
      {"http://user@127.0.0.1", false},   {"http://10.0.0.1", false},
      {"http:logs.example.org", false},   {"ftp://127.0.0.1", false},
      {"http://0x7f.0.0.1", false},
  };
  for (auto [e, sent] : cases) {
    FailingPoster p;
    apply_telemetry_settings(e, "k", true);
    log_many(1);
    ship_once(p, clock.wall_clock());
    EXPECT_EQ(p.calls, sent ? 1 : 0) << e;
    if (!sent) {
      EXPECT_EQ(diagnostics_status().last_failure, "insecure endpoint") << e;
    }
  }
}

TEST_F(Shipper, RequestFailuresAreClassified) {
  // A port that nobody listens on.
  int closed_port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    closed_port = ntohs(a.sin_port);
    ::close(fd);  // bound, never listening, now closed
  }
  apply_telemetry_settings("http://127.0.0.1:" + std::to_string(closed_port), "k", true);
  log_many(1);
  ship_once(*poster, clock.wall_clock());
  EXPECT_EQ(diagnostics_status().last_failure, "connect failed");
  test::PlainHttpStandIn garbage(
      [](const test::StandInRequest&, test::ReplyWriter& w) { w.write("no HTTP here\r\n\r\n"); });
  apply_telemetry_settings(garbage.url(), "k", true);  // an answer the client cannot read
  ship_once(*poster, clock.wall_clock());
  EXPECT_EQ(diagnostics_status().last_failure, "transport error");
  EXPECT_EQ(diagnostics_status().queued_events, 1u);
}

}  // namespace
