// The user's network settings (proxy address, bypass list, extra CA bundle): their store behind a
// reader/writer lock, "network.json" in the configuration folder and the CA bundle reader (the
// proxy commands are net/proxy_settings.h). Any thread may take a snapshot; loading runs on the
// main thread. No lock is held during file work or logging.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/network_views.h"

namespace kv::net {

using records::NetworkSettings;
// Independent copies of the three values, taken under the read lock.
using NetworkSettingsSnapshot = records::NetworkSettings;

// Owned by the program's `Network` (net/network.h).
class NetworkSettingsStore {
 public:
  // The settings file and the CA bundle are read and written through `env`.
  explicit NetworkSettingsStore(env::Env& env) : env_(&env) {}

  NetworkSettingsSnapshot snapshot() const;
  // Full path of "network.json" as text; none before the start-up load ran.
  std::optional<std::string> path_text() const;
  // Replaces all three values and the file path (start-up load; tests).
  void replace(NetworkSettings values, std::optional<std::filesystem::path> path);
  env::Env& env() const;
  // Sets the proxy and bypass list, keeps the CA bundle path; answers the file path.
  std::optional<std::filesystem::path> set_proxy(std::optional<std::string> proxy_url,
                                                 std::optional<std::string> no_proxy,
                                                 std::optional<std::string> ca_bundle_path);

 private:
  mutable std::shared_mutex mu_;
  NetworkSettings values_;
  std::optional<std::filesystem::path> path_;
  env::Env* const env_;
};

// Reads "network.json" from `config_folder` into `store` and reports the CA bundle. Never fails.
void load_network_settings(NetworkSettingsStore& store, const std::filesystem::path& config_folder);

struct CaBundleStatus {
  std::vector<std::string> certificates;  // DER, in file order; empty on any error
  std::optional<std::string> summary;     // "<path> (<n> certificate(s) | <error>)"; none without a bundle
  std::optional<std::string> error;
  bool not_regular = false;  // the path names a named pipe, a device, a folder: nothing a client may use
};
// Reads the PEM bundle `store` names afresh.
CaBundleStatus load_ca_bundle(const NetworkSettingsStore& store);

// Checks a proxy address the way clients use it: a text without a scheme is tried again with
// "http://" in front. Answers the URL clients use, or the reason it is refused.
std::expected<std::string, std::string> parse_proxy_url(std::string_view text);

// HTTPS_PROXY, else https_proxy, unchanged (an empty value counts).
std::optional<std::string> env_https_proxy();

// A proxy address as it may be shown, logged or reported: a password in it is replaced by "***".
std::string redact_proxy_url(std::string_view url);
std::optional<std::string> redact_proxy_url_opt(const std::optional<std::string>& url);

}  // namespace kv::net
