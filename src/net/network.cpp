/*
 * Keeps the settings, proxy answers and trust stores in one shared state, filled by the
 * constructor. The accessors hand out references instead of copies, so a caller must keep a copy
 * of the handle while using them.
 */
#include "net/network.h"

namespace kv::net {

struct Network::State {
  explicit State(env::Env& env) : env(env), settings(env) {}

  // Borrowed: it must outlive every copy of the handle. `settings` points to the same object.
  env::Env& env;
  NetworkSettingsStore settings;
  std::shared_ptr<proxy::ProxyDiscovery> discovery;
  ProxyAnswers answers;
  std::optional<std::filesystem::path> system_trust_file;
  std::shared_ptr<TrustStores> trust = make_trust_stores();
};

Network::Network(env::Env& env, Options options) : state_(std::make_shared<State>(env)) {
  // An absent discovery is replaced here because `discovery()` dereferences the pointer unchecked.
  state_->discovery = options.discovery ? std::move(options.discovery) : proxy::desktop_proxy_discovery();
  state_->system_trust_file = std::move(options.system_trust_file);
}

env::Env& Network::env() const { return state_->env; }

NetworkSettingsStore& Network::settings() const { return state_->settings; }

proxy::ProxyDiscovery& Network::discovery() const { return *state_->discovery; }

ProxyAnswers& Network::proxy_answers() const { return state_->answers; }

const std::optional<std::filesystem::path>& Network::system_trust_file() const { return state_->system_trust_file; }

TrustStores& Network::trust_stores() const { return *state_->trust; }

}  // namespace kv::net
