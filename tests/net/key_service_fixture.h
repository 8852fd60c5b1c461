// Shared set-up of the key service suites: the backend stand-in trusted through the CA-bundle
// setting, the log written to a temporary folder with enhanced logging on, and a configuration
// loader pointing at the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "crypto/cell_cipher.h"
#include "net/kms_client.h"
#include "net/net_fixture.h"
#include "protect/key_setup.h"
#include "records/app_config.h"
#include "support/backend_stand_in.h"
#include "telemetry/log.h"
#include "telemetry/state.h"

namespace kv::test {

class KeyServiceTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    backend = std::make_unique<BackendStandIn>();
    network.settings().replace({std::nullopt, std::nullopt, backend->ca_file()}, std::nullopt);
    telemetry::init_telemetry_log(logs.path(), telemetry::WallClock::system(), kv::env::Env::posix());
    set_enhanced(true);
    unsetenv("ALLOW_LOCAL_DEV_ENCRYPTION");
    unsetenv("LOCAL_DEV_ENCRYPTION_KEY");
  }
  void TearDown() override {
    set_enhanced(false);
    backend.reset();
    NetTest::TearDown();
  }

  static void set_enhanced(bool on) {
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    if (on)
      s.enhanced_until = s.clock.now_unix_ms() + 3'600'000;
    else
      s.enhanced_until.reset();
  }

  std::string log_text() const {
    std::ifstream in(logs.path().string() + "/app.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The key service as the key set-ups reach it: a configuration naming `endpoint` (the stand-in's
  // by default) and the clients of the test's network.
  protect::ConfigLoader config(std::optional<std::string> endpoint = {}) const {
    std::string e = endpoint.value_or(backend->base_url());
    auto load = [e] {
      records::AppConfig c;
      c.api = records::ApiConfig{"https://upload.invalid", e};
      return std::expected<records::AppConfig, std::string>(c);
    };
    return {load, http()};
  }
  net::KmsCredentials creds(std::optional<std::string> client = std::nullopt) const {
    return {"token-abc", backend->base_url(), client};
  }

  TempDir logs;
  std::unique_ptr<BackendStandIn> backend;
};

inline KeyBytes key_of(const crypto::SecretBytes& s) { return KeyBytes(s.view().begin(), s.view().end()); }

}  // namespace kv::test
