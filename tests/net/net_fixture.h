// Shared set-up of the network suites: no proxy variables from the caller's environment, an empty
// settings store, a fake system proxy configuration and the real system trust store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/auto_proxy.h"
#include "net/http_client_testing.h"
#include "net/network_settings.h"
#include "net/proxy/system_proxy.h"

namespace kv::test {

class FakeDiscovery : public net::proxy::ProxyDiscovery {
 public:
  std::optional<net::proxy::SystemProxyConfig> cfg;  // none: unavailable
  net::proxy::AutoProxyResult answer = net::proxy::AutoProxyResult::direct();
  std::vector<std::string> asked;

  std::optional<net::proxy::SystemProxyConfig> config() override { return cfg; }
  net::proxy::AutoProxyResult resolve(const std::string& url, const net::proxy::SystemProxyConfig&) override {
    asked.push_back(url);
    return answer;
  }
};

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(n);
    discovery = std::make_shared<FakeDiscovery>();
    net::proxy::set_proxy_discovery(discovery);
    net::NetworkSettingsStore::instance().replace({}, std::nullopt);
    net::clear_auto_proxy_cache();
    net::set_system_trust_store_file(std::nullopt);
  }
  void TearDown() override {
    net::proxy::set_proxy_discovery(nullptr);
    net::NetworkSettingsStore::instance().replace({}, std::nullopt);
    net::clear_auto_proxy_cache();
    net::set_system_trust_store_file(std::nullopt);
  }

  std::shared_ptr<FakeDiscovery> discovery;
};

}  // namespace kv::test
