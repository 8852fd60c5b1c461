// Backend stand-in: key service endpoints over the loopback HTTPS server.
#include "support/backend_stand_in.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/base64.h"
#include "core/json.h"

namespace kv::test {
namespace {

// Throws when the generator fails, so that an unfilled buffer is never used as a key or nonce.
KeyBytes random_bytes(std::size_t n) {
  KeyBytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return b;
}

std::string b64(const KeyBytes& b) { return base64::encode(std::string(b.begin(), b.end())); }

StandInResponse json_answer(int status, std::string body) { return {status, std::move(body), "application/json", {}}; }

// Token parts use "-" and "_" and leave out the padding, so both are put back before the ordinary
// decoder runs: "-_8" becomes "+/8=". Gives none when the decoder refuses the text.
std::optional<std::string> base64url(std::string_view text) {
  std::string t(text);
  for (char& c : t) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (t.size() % 4) t += '=';
  auto raw = base64::decode(t);
  if (!raw) return std::nullopt;
  return *raw;
}

// True only for an RSA key and a matching SHA-256 signature; an unreadable key gives false. The
// BIO only borrows the PEM text and can be freed once the key is parsed.
bool rs256_valid(const std::string& pem, std::string_view signed_part, const std::string& signature) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The key type is checked first, since the same calls would also verify other kinds of key.
  // EVP_DigestVerify can return a negative number on errors, hence the comparison with 1.
  const bool ok = ctx && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

// Checks run from the outside in: shape, algorithm, signature, then claims. A complaint about a
// claim therefore means that the signature already verified.
std::optional<std::string> identity_token_fault(const IdentityTokenCheck& check, std::string_view token,
                                                std::int64_t now) {
  // Exactly two dots are required. In "aa.bb.cc" a is 2 and b is 5, which gives the parts at 0, 3
  // and 6. With no first dot, b becomes npos as well, so one test covers both cases.
  const std::size_t a = token.find('.'), b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return "not a signed token";
  auto header = base64url(token.substr(0, a));
  auto claims_text = base64url(token.substr(a + 1, b - a - 1));
  auto signature = base64url(token.substr(b + 1));
  if (!header || !claims_text || !signature) return "not a signed token";
  auto h = json::parse(*header);
  const json::Value* alg = h && h->is_object() ? h->find("alg") : nullptr;
  if (!alg || !alg->is_string() || alg->as_string() != "RS256") return "the token is not signed with RS256";
  // The signature covers the first two parts as sent, still encoded and with the dot between them.
  if (!rs256_valid(check.public_key_pem, token.substr(0, b), *signature))
    return "the token's signature does not verify";
  auto claims = json::parse(*claims_text);
  if (!claims || !claims->is_object()) return "the token holds no claims";
  // A claim that is missing or not a string reads as empty text, so an absent "token_use" fails
  // the comparison with "id".
  auto text = [&](const char* key) -> std::string {
    const json::Value* v = claims->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  if (text("token_use") != "id") return "not an identity token";
  if (text("iss") != check.issuer) return "the token was issued by another user pool";
  if (text("aud") != check.audience) return "the token was issued for another client";
  const json::Value* exp = claims->find("exp");
  // The expiry second itself counts as expired: with now at 1000, an exp of 1000 is refused and
  // 1001 passes.
  if (!exp || !exp->is_number() || exp->as_double() <= static_cast<double>(now)) return "the token has expired";
  return std::nullopt;
}

BackendStandIn::BackendStandIn(BackendOptions options)
    : ca_("Tabulo Test Backend CA"),
      master_key_(options.master_key.empty() ? random_bytes(32) : options.master_key),
      pseudonymisation_key_(random_bytes(32)),
      identity_(std::move(options.identity)) {
  // AES-256 reads 32 bytes from a bare pointer in wrap and unwrap, so the length has to be settled
  // here.
  if (master_key_.size() != 32) throw std::invalid_argument("the master key must be 32 bytes");
  dir_ = options.data_dir.empty() ? temp_.path() : options.data_dir;
  // Creates dir_ as well when it does not exist yet, so the CA file can be written next.
  std::filesystem::create_directories(dir_ / "uploads");
  ca_file_ = (dir_ / "backend-ca.pem").string();
  write_file(ca_file_, ca_.cert_pem());
  HttpsOptions https;
  https.port = options.port;
  // Part uploads bypass serve: they go to serve_put, which takes the body as a stream.
  https.stream_put_pattern = "/presigned/.*";
  https.stream_put = [this](const StandInRequest& head, BodyStream& body) { return serve_put(head, body); };
  // Created last, because requests can arrive at once and the handlers use the folder and keys set
  // up above.
  server_ = std::make_unique<HttpsStandIn>(
      ca_.issue({"127.0.0.1", "localhost"}), [this](const StandInRequest& r) { return serve(r); }, https);
}

BackendStandIn::~BackendStandIn() {
  {
    // Releases every held PUT first, so no server thread is left waiting for a test that has
    // ended. The lock is dropped before the server goes, since a handler still running may need it
    // to finish.
    std::lock_guard lk(mu_);
    for (auto& [part, hold] : holds_) hold->release();
  }
  server_.reset();
}

std::string BackendStandIn::base_url() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

std::string BackendStandIn::other_ca_file() const {
  // Written to temp_ and not to dir_, so a data folder given by the caller does not receive it.
  TestCa other("Some Other CA");
  return temp_.write("other-ca.pem", other.cert_pem());
}

void BackendStandIn::script(const std::string& path, ScriptedAnswer a) {
  std::lock_guard lk(mu_);
  scripts_[path].push_back(std::move(a));
}

// Replaces an earlier handler for the same path. Scripted answers still go before it.
void BackendStandIn::route(const std::string& path, StandInHandler h) {
  std::lock_guard lk(mu_);
  routes_[path] = std::move(h);
}

void BackendStandIn::set_pseudonymisation_key(const KeyBytes& key) {
  std::lock_guard lk(mu_);
  pseudonymisation_key_ = key;
}

std::vector<BackendStandIn::Generated> BackendStandIn::generated() const {
  // Server threads append to the list, so the caller gets a copy made under the lock.
  std::lock_guard lk(mu_);
  return generated_;
}

std::vector<StandInRequest> BackendStandIn::requests() const { return server_->requests(); }

std::vector<StandInRequest> BackendStandIn::requests_to(const std::string& path) const {
  std::vector<StandInRequest> out;
  for (auto& r : server_->requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Wrapped form: nonce(12) ‖ ciphertext ‖ tag(16), AES-256-GCM under the master key.
std::string BackendStandIn::wrap(const KeyBytes& key) const {
  // GCM ciphertext is as long as its input, and the tag goes behind it. A 32-byte key gives 12 +
  // 32 + 16 = 60 bytes. The fresh nonce makes each wrapping of the same key differ.
  KeyBytes nonce = random_bytes(12), out(key.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, master_key_.data(), nonce.data());
  EVP_EncryptUpdate(c, out.data(), &len, key.data(), static_cast<int>(key.size()));
  EVP_EncryptFinal_ex(c, out.data() + len, &len);
  // The tag exists only after the final call.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + key.size());
  EVP_CIPHER_CTX_free(c);
  nonce.insert(nonce.end(), out.begin(), out.end());
  return b64(nonce);
}

// Reverses wrap. Gives none for text that is not base64, is shorter than nonce and tag together,
// or fails the tag check.
std::optional<KeyBytes> BackendStandIn::unwrap(const std::string& text) const {
  auto raw = base64::decode(text);
  if (!raw || raw->size() < 12 + 16) return std::nullopt;
  KeyBytes all(raw->begin(), raw->end());
  std::size_t n = all.size() - 28;
  // The spare byte keeps the buffer non-empty when n is 0; the resize at the end removes it.
  KeyBytes out(n + 1);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, master_key_.data(), all.data());
  EVP_DecryptUpdate(c, out.data(), &len, all.data() + 12, static_cast<int>(n));
  // The expected tag must be set before the final call, which compares it. Until that call returns
  // 1 the decrypted bytes are unproven, so a failure discards them.
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, all.data() + 12 + n);
  int ok = EVP_DecryptFinal_ex(c, out.data() + len, &len);
  EVP_CIPHER_CTX_free(c);
  if (ok != 1) return std::nullopt;
  out.resize(n);
  return out;
}

// As long as a wrapped 32-byte key, so it passes the length check in unwrap and fails at the tag.
std::string BackendStandIn::foreign_wrapped_key() { return b64(random_bytes(60)); }

// Applies only when an identity check was configured, and only to the key and upload services. The
// fault's text becomes the message of the 401 answer.
std::optional<StandInResponse> BackendStandIn::refuse_caller(const StandInRequest& r) const {
  if (!identity_ || !(r.path.starts_with("/api/kms/") || r.path.starts_with("/api/uploads/"))) return std::nullopt;
  const std::string auth = r.header("Authorization");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::optional<std::string> fault = auth.starts_with("Bearer ")
                                         ? identity_token_fault(*identity_, std::string_view(auth).substr(7), now)
                                         : std::optional<std::string>("no bearer token");
  if (!fault) return std::nullopt;
  json::Writer w;
  w.begin_object().key("error").string("Unauthorized").key("message").string(*fault).end_object();
  return json_answer(401, w.take());
}

// Order of precedence: a scripted answer, a route, the identity check, then the built-in
// endpoints. Scripted and routed answers are therefore given without looking at the token.
StandInResponse BackendStandIn::serve(const StandInRequest& r) {
  std::optional<ScriptedAnswer> scripted;
  StandInHandler routed;
  {
    // The lock covers only choosing and copying the answer. Delays and handlers run outside it, so
    // they do not stall other requests, and a handler may itself call script or route.
    std::lock_guard lk(mu_);
    if (auto it = scripts_.find(r.path); it != scripts_.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.erase(it->second.begin());
    } else if (auto rt = routes_.find(r.path); rt != routes_.end()) {
      routed = rt->second;
    } else {
      // The map is sorted, so a longer matching prefix comes after a shorter one and overwrites
      // it: "/a/b/" wins over "/a/".
      for (const auto& [path, handler] : routes_)
        if (path.ends_with('/') && r.path.starts_with(path) && r.path.size() > path.size()) routed = handler;
    }
  }
  if (scripted) {
    if (scripted->delay.count()) std::this_thread::sleep_for(scripted->delay);
    return {scripted->status, scripted->body, scripted->content_type, {}};
  }
  if (routed) return routed(r);
  if (auto refused = refuse_caller(r)) return *refused;
  // Comes before the POST rule below, which holds only for the key service.
  if (r.path.starts_with("/api/uploads/")) return serve_upload(r);
  if (r.method != "POST") return {405, "method not allowed", "text/plain", {}};
  std::string auth = r.header("Authorization");
  // Without a configured identity, any token passes as long as something follows the seven
  // characters of "Bearer ".
  if (!auth.starts_with("Bearer ") || auth.size() == 7)
    return json_answer(401, R"({"error":"Missing or invalid token"})");
  if (r.path == "/api/kms/generate-data-key") {
    Generated g;
    g.key = random_bytes(32);
    g.wrapped = wrap(g.key);
    {
      std::lock_guard lk(mu_);
      g.key_id = "stand-in-key-" + std::to_string(generated_.size() + 1);
      generated_.push_back(g);
    }
    json::Writer w;
    w.begin_object()
        .key("plaintextKey")
        .string(b64(g.key))
        .key("keyId")
        .string(g.key_id)
        .key("encryptedKey")
        .string(g.wrapped)
        .end_object();
    return json_answer(200, w.take());
  }
  if (r.path == "/api/kms/decrypt-data-key") {
    auto body = json::parse(r.body);
    const json::Value* k = body ? body->find("encryptedKey") : nullptr;
    // A missing or non-string field is a validation error; a string that does not unwrap gets the
    // ciphertext error below.
    if (!k || !k->is_string()) return json_answer(400, R"({"error":"ValidationException"})");
    auto key = unwrap(k->as_string());
    if (!key) return json_answer(400, R"({"error":"InvalidCiphertextException"})");
    json::Writer w;
    w.begin_object().key("plaintextKey").string(b64(*key)).end_object();
    return json_answer(200, w.take());
  }
  if (r.path == "/api/kms/pseudonymisation-key") {
    KeyBytes k;
    {
      // Copied under the lock because a test may replace the key while the server is running.
      std::lock_guard lk(mu_);
      k = pseudonymisation_key_;
    }
    json::Writer w;
    w.begin_object().key("key").string(b64(k)).end_object();
    return json_answer(200, w.take());
  }
  return {404, "not found", "text/plain", {}};
}

}  // namespace kv::test
