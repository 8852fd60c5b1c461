// The program's network: the user's network settings, where the system's proxy configuration is
// read from and the answers it gave per host, and the trust stores HTTP clients are built with.
// Built once in `main` (the headless harness and the tests build their own) and handed to what
// sends requests. A handle: its copies share one state, which lasts as long as any copy does (a
// client built from it keeps one). Any thread; each piece locks itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "net/network_settings.h"
#include "net/proxy/system_proxy.h"
#include "net/proxy_answers.h"

namespace kv::net {

// The system and extra trust anchors parsed once and shared by the clients built from the same
// sources; defined and made by the HTTP client (curl_client.cpp).
struct TrustStores;
std::shared_ptr<TrustStores> make_trust_stores();

class Network {
 public:
  struct Options {
    // Where the system's proxy configuration is read; none: the desktop's settings and the
    // environment's.
    std::shared_ptr<proxy::ProxyDiscovery> discovery;
    // The file the system trust anchors are read from; none: the HTTP library's own.
    std::optional<std::filesystem::path> system_trust_file;
  };

  // The settings file, the CA bundle and the trust anchors are read through `env`; with no other
  // options, the desktop's proxy discovery and the library's trust anchors.
  explicit Network(env::Env& env, Options options = {});

  env::Env& env() const;
  NetworkSettingsStore& settings() const;
  proxy::ProxyDiscovery& discovery() const;
  ProxyAnswers& proxy_answers() const;
  const std::optional<std::filesystem::path>& system_trust_file() const;
  TrustStores& trust_stores() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kv::net
