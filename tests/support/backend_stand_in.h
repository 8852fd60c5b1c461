// A loopback stand-in for the program's backend, over HTTPS with its own test CA: the key service
// endpoints ("/api/kms/generate-data-key", "/api/kms/decrypt-data-key",
// "/api/kms/pseudonymisation-key") with data keys wrapped under a stand-in master key, answers
// that can be scripted per path (status, body, delay), extra routes for other endpoints, and a
// log of requests. Use from the test thread; the server runs its own threads until destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/tls_stand_in.h"

namespace kv::test {

using KeyBytes = std::vector<std::uint8_t>;

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string content_type = "application/json";
};

class BackendStandIn {
 public:
  BackendStandIn();
  ~BackendStandIn();
  BackendStandIn(const BackendStandIn&) = delete;
  BackendStandIn& operator=(const BackendStandIn&) = delete;

  // "https://127.0.0.1:<port>" — the base address for `api.kmsEndpoint` / `uploadEndpoint`.
  std::string base_url() const;
  // PEM file of the stand-in's CA: give it to the client as the CA bundle.
  const std::string& ca_file() const { return ca_file_; }
  // A file of some other CA (the server's certificate does not chain to it).
  std::string other_ca_file() const;

  // The next answers on `path`, consumed in order before the normal behaviour resumes.
  void script(const std::string& path, ScriptedAnswer answer);
  // Serves `path` (any method) through `handler` instead of the built-in routes.
  void route(const std::string& path, StandInHandler handler);

  // The data key `key` wrapped under the master key, as base64 text (the form clients keep).
  std::string wrap(const KeyBytes& key) const;
  // A base64 text that unwraps under no master key (rejected with InvalidCiphertextException).
  static std::string foreign_wrapped_key();
  // The key handed out by "/api/kms/pseudonymisation-key" (32 random bytes unless set).
  void set_pseudonymisation_key(const KeyBytes& key);
  const KeyBytes& pseudonymisation_key() const { return pseudonymisation_key_; }
  // Data keys generated so far, in order, with their wrapped texts.
  struct Generated {
    KeyBytes key;
    std::string wrapped;
    std::string key_id;
  };
  std::vector<Generated> generated() const;

  std::vector<StandInRequest> requests() const;
  std::vector<StandInRequest> requests_to(const std::string& path) const;

 private:
  StandInResponse serve(const StandInRequest& r);
  std::optional<KeyBytes> unwrap(const std::string& wrapped_b64) const;

  TestCa ca_;
  TempDir dir_;
  std::string ca_file_;
  KeyBytes master_key_;
  KeyBytes pseudonymisation_key_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<ScriptedAnswer>> scripts_;
  std::map<std::string, StandInHandler> routes_;
  std::vector<Generated> generated_;
  std::unique_ptr<HttpsStandIn> server_;
};

}  // namespace kv::test
