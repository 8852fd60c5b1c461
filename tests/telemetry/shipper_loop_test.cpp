// The background shipper as the first enabling configuration starts it: once per process, with
// the fallback client when the first cannot be built, posting every interval.
#include <atomic>
#include <chrono>
#include <thread>

#include "capture_server.h"
#include "fixture.h"
#include "net/network.h"
#include "net/telemetry_poster.h"
#include "support/patience.h"
#include "telemetry/log.h"
#include "telemetry/shipper.h"

using namespace kv::telemetry;
using namespace kv::telemetry::testing;

namespace {

class ShipperLoop : public TelemetryTest {};

TEST_F(ShipperLoop, StartsOnceAndShipsEveryInterval) {
  CaptureServer server;
  std::atomic<int> builds{0}, fallbacks{0};
  ShipperOptions o;
  o.interval = std::chrono::milliseconds(20);
  o.build = [&](std::chrono::seconds) -> std::expected<std::unique_ptr<HttpPoster>, std::string> {
    ++builds;
    return std::unexpected(std::string("no proxy settings"));
  };
  o.build_fallback = [&](std::chrono::seconds t) {
    ++fallbacks;
    return kv::net::fallback_telemetry_posters(kv::net::Network(kv::env::Env::posix()))(t);
  };
  Shipper shipper(o, clock.wall_clock());

  set_telemetry_token("tok", std::nullopt);
  shipper.configure(server.url(), std::nullopt, true);
  shipper.configure(server.url(), std::nullopt, true);  // no second loop
  for (int i = 0; i < 60; ++i) log_event(Level::Info, "n", {{"i", std::to_string(i)}});

  kv::test::eventually([&] { return server.requests().size() >= 2; });
  shipper.configure(server.url(), std::nullopt, false);  // idle from now on; the task stays
  std::this_thread::sleep_for(std::chrono::milliseconds(60));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(fallbacks.load(), 1);
  EXPECT_NE(
      read_file(app_log()).find("[WARN] telemetry_client_fallback session=" + session() + " error=no proxy settings\n"),
      std::string::npos);
}

}  // namespace
