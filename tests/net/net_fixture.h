// Shared set-up of the network suites: no proxy variables from the caller's environment, an empty
// settings store, a fake system proxy configuration and the real system trust store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/auto_proxy.h"
#include "net/http_client_testing.h"
#include "net/network_settings.h"
#include "platform/proxy/system_proxy.h"

namespace kv::test {

class FakeDiscovery : public platform::ProxyDiscovery {
 public:
  std::optional<platform::SystemProxyConfig> cfg;  // none: unavailable
  platform::AutoProxyResult answer = platform::AutoProxyResult::direct();
  std::vector<std::string> asked;

  std::optional<platform::SystemProxyConfig> config() override { return cfg; }
  platform::AutoProxyResult resolve(const std::string& url, const platform::SystemProxyConfig&) override {
    asked.push_back(url);
    return answer;
  }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(n);
    discovery = std::make_shared<FakeDiscovery>();
    platform::set_proxy_discovery(discovery);
    net::NetworkSettingsStore::instance().replace({}, std::nullopt);
    net::clear_auto_proxy_cache();
    net::set_system_trust_store_file(std::nullopt);
  }
  void TearDown() override {
    platform::set_proxy_discovery(nullptr);
    net::NetworkSettingsStore::instance().replace({}, std::nullopt);
    net::clear_auto_proxy_cache();
    net::set_system_trust_store_file(std::nullopt);
  }

  std::shared_ptr<FakeDiscovery> discovery;
};

}  // namespace kv::test
