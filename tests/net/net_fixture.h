// Shared set-up of the network suites: no proxy variables from the caller's environment, and a
// network of the test's own: an empty settings store, a fake system proxy configuration and the
// real system trust store.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/auto_proxy.h"
#include "net/http_client.h"
#include "net/network.h"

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
  }

  // The network's clients load the system trust anchors from `file` instead of the library's own.
  void use_system_trust_file(std::filesystem::path file) {
    network = net::Network(env::Env::posix(), {.discovery = discovery, .system_trust_file = std::move(file)});
  }

  // The service clients of the test's network.
  net::HttpClientFactory http() const { return net::service_http_clients(network); }

  std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
  net::Network network{env::Env::posix(), {.discovery = discovery}};
};

}  // namespace kv::test
