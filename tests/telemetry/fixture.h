// Shared set-up of the telemetry suites: a fresh temporary folder, a reset process-wide state and
// the log set up with the test's own clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/held_clock.h"
#include "telemetry/log.h"
#include "telemetry/state.h"

namespace kv::telemetry::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The names of the fields of the first `code` record in the log `p`, each followed by a blank, in
// the log's order (by name), without the session every record carries; "(no CODE record)" when
// there is none.
inline std::string record_fields(const fs::path& p, std::string_view code) {
  const std::string marker = "] " + std::string(code) + " ";
  for (const std::string& line : lines_of(p)) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + marker.size()));
    std::string names;
    for (std::string field; fields >> field;)
      if (auto eq = field.find('='); eq != std::string::npos && field.substr(0, eq) != "session")
        names += field.substr(0, eq) + " ";
    return names;
  }
  return "(no " + std::string(code) + " record)";
}

class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-telemetry-XXXXXX";
    dir = mkdtemp(tmpl);
    logs = dir / "logs";
    config = dir / "config";
    fs::create_directories(logs);
    init_telemetry_log(logs, clock.wall_clock(), kv::env::Env::posix());
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.enhanced_until.reset();
    s.last_ship_ok.reset();
    s.endpoint.clear();
    s.queue.clear();
    s.signing_key.reset();
    s.id_token.reset();
    s.client_id.reset();
    s.settings_folder = config;
    s.settings_env = &kv::env::Env::posix();
    s.last_failure.reset();
    s.dropped_total = 0;
    s.consecutive_failures = 0;
    s.enabled = false;
  }
  void TearDown() override {
    init_telemetry_log(std::nullopt, WallClock::system(), kv::env::Env::posix());
    {
      auto& s = state();
      std::lock_guard lk(s.mu);
      s.settings_folder.reset();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::string session() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return s.session;
  }
  static std::deque<TelemetryRecord> queued() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    return s.queue;
  }
  void enable_queue() {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.enabled = true;
  }
  fs::path app_log() const { return logs / "app.log"; }

  fs::path dir, logs, config;
  // What the log reads; it runs with the system's until a test holds it.
  kv::test::HeldClock clock;
};

}  // namespace kv::telemetry::testing
