// A loopback stand-in for the program's backend, over HTTPS with its own test CA:
// - the key service ("/api/kms/generate-data-key", "/api/kms/decrypt-data-key",
//   "/api/kms/pseudonymisation-key") with data keys wrapped under a stand-in master key;
// - the upload service ("/api/uploads/initiate", "/api/uploads/{id}/part", "/{id}/status",
//   "/{id}/complete") with presigned part addresses on itself ("/presigned/{id}/{part}/{sig}"):
//   parts are stored as files, the object is assembled on completion the way the storage service
//   does it (ascending parts, every part but the last at least 5 MiB, ETags must match), and faults
//   can be scripted (statuses, a missing ETag, a held PUT, a connection cut after N body bytes);
// - answers that can be scripted per path, extra routes, and a log of requests.
// Nothing here depends on the test framework, so a small program can serve it on a fixed port.
// Use from the test thread; the server runs its own threads until destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// Who may use the key and upload services, checked as the real backend checks it: the bearer
// token is an identity token ("token_use" "id") of the user pool, RS256-signed with the pool's key,
// issued by the pool for the program's client, and not expired.
struct IdentityTokenCheck {
  std::string public_key_pem;  // the user pool's signing key (SubjectPublicKeyInfo PEM)
  std::string issuer;          // "iss": the pool's address and id
  std::string audience;        // "aud": the program's client id
};
// Why `token` is refused; none when it passes. `now` is in seconds since the epoch.
std::optional<std::string> identity_token_fault(const IdentityTokenCheck& check, std::string_view token,
                                                std::int64_t now);

struct BackendOptions {
  int port = 0;                    // 0: any free port
  std::filesystem::path data_dir;  // the CA file and the stored uploads; empty: a temporary folder
  KeyBytes master_key;             // 32 bytes that wrap the data keys; empty: random
  // Without it any non-empty bearer token is taken (in-process tests script their own callers).
  std::optional<IdentityTokenCheck> identity;
};

// A fault of the upload service; each fires on the next matching request(s), then is used up.
enum class UploadOp { Initiate, Presign, Put, Status, Complete };
struct UploadError {
  UploadOp op = UploadOp::Put;
  std::uint32_t part = 0;  // Presign and Put: only this part number (0: any)
  int times = 1;           // how many matching requests it fires on
  int status = 0;          // answer this status and `body` instead (Put: after reading the body)
  std::string body;
  bool drop_etag = false;                  // Put: store the part but answer without an ETag
  std::optional<std::uint64_t> cut_after;  // Put: break the connection after this many body bytes
};

// A PUT kept waiting after its body was stored, before it is answered, until released. With
// `every_attempt`, each PUT of the part that arrives before the release waits too (a sender that
// gave up on the first one and sent the part again), not only the first.
class PutHold {
 public:
  void wait_until_held();  // blocks until the PUT arrived
  void release();
  bool held() const;
  bool released() const;
  bool every_attempt = false;

 private:
  friend class BackendStandIn;
  void hold();  // called by the server thread
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

// What the upload service holds for one upload.
struct StoredPart {
  std::uint64_t size = 0;
  std::string etag;  // as sent in the "ETag" header, quotes included
};
struct StoredUpload {
  std::string id;
  std::string initiate_body;  // the initiate request's body as received
  std::string object_key;
  std::map<std::uint32_t, StoredPart> parts;
  bool completed = false;
  std::string complete_body;  // the complete request's body that succeeded
};

class BackendStandIn {
 public:
  explicit BackendStandIn(BackendOptions options = {});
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
  // Serves `path` (any method) through `handler` instead of the built-in routes; a `path` ending
  // in "/" serves every path below it that has no route of its own.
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

  // ---- upload service
  // Bearer token the upload endpoints accept (any non-empty token when not set).
  void set_upload_token(std::string token);
  void add_fault(UploadError fault);
  std::shared_ptr<PutHold> hold_put(std::uint32_t part);
  // The upload disappears: its requests answer 404 with "NoSuchUpload" from now on.
  void forget_upload(const std::string& upload_id);
  std::optional<StoredUpload> upload(const std::string& upload_id) const;
  std::vector<std::string> upload_ids() const;  // in the order they were opened
  // The assembled object of a completed upload (empty when there is none).
  std::filesystem::path object_path(const std::string& upload_id) const;
  // Part number of every PUT that reached the stand-in, in arrival order (cut ones included).
  std::vector<std::uint32_t> puts() const;

 private:
  StandInResponse serve(const StandInRequest& r);
  StandInResponse serve_upload(const StandInRequest& r);
  StandInResponse serve_put(const StandInRequest& head, BodyStream& body);
  std::optional<UploadError> take_fault(UploadOp op, std::uint32_t part);
  std::optional<KeyBytes> unwrap(const std::string& wrapped_b64) const;
  // The 401 answer for a request whose bearer token is missing or refused.
  std::optional<StandInResponse> refuse_caller(const StandInRequest& r) const;

  struct UploadState;
  TestCa ca_;
  TempDir temp_;
  std::filesystem::path dir_;
  std::string ca_file_;
  KeyBytes master_key_;
  KeyBytes pseudonymisation_key_;
  std::optional<IdentityTokenCheck> identity_;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<ScriptedAnswer>> scripts_;
  std::map<std::string, StandInHandler> routes_;
  std::vector<Generated> generated_;
  std::string upload_token_;
  std::vector<UploadError> faults_;
  std::map<std::uint32_t, std::shared_ptr<PutHold>> holds_;
  std::map<std::string, std::shared_ptr<UploadState>> uploads_;
  std::vector<std::string> upload_order_;
  std::vector<std::uint32_t> puts_;
  std::uint64_t sequence_ = 0;
  std::unique_ptr<HttpsStandIn> server_;
};

}  // namespace kv::test
