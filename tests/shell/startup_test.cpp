// The start-up: the log is set up with the services' clock, which stamps its records and decides
// whether a saved enhanced-logging window is still open.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/services.h"
#include "support/held_clock.h"
#include "support/temp_dir.h"
#include "telemetry/log.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kT = 1738314307042;  // 2025-01-31T09:05:07.042Z
constexpr std::int64_t kHour = 3'600'000;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Startup, TheLogReadsTheServicesClock) {
  test::TempDir t;
  test::HeldClock clock;
  clock.hold(kT);
  const fs::path config = t.path() / "config", logs = t.path() / "data" / "logs";
  fs::create_directories(config);
  std::ofstream(config / "diagnostics.json") << R"({"enhancedLoggingUntil":"2025-01-31T10:00:00Z"})";
  {
    shell::Services services{env::Env::posix(), {}, clock.wall_clock()};
    shell::App app(services);
    app.paths.local_data = t.path() / "data";
    app.paths.roaming = config;
    shell::run_setup_hook(app);
    services.tasks.wait_idle();
  }
  const auto lines = lines_of(logs / "app.log");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("2025-01-31T09:05:07.042Z [INFO] app_start session=")) << lines[0];
  // Saved for an hour that has not ended by the services' clock: the window is open again.
  EXPECT_TRUE(lines[1].starts_with("2025-01-31T09:05:07.042Z [INFO] enhanced_logging_enabled session=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" expires=2025-01-31T10:00:00Z reason=restored")) << lines[1];
  EXPECT_TRUE(telemetry::enhanced_logging_active());
  clock.hold(kT + kHour);
  EXPECT_FALSE(telemetry::enhanced_logging_active());
  EXPECT_NE(lines_of(logs / "app.log").back().find(" expired_at=2025-01-31T10:00:00Z reason=expired"),
            std::string::npos);
  telemetry::init_telemetry_log(std::nullopt, telemetry::WallClock::system(), kv::env::Env::posix());
}

}  // namespace
