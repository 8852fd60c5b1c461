#include "crypto/cell_cipher.h"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "core/text.h"
#include "core/utf8.h"

namespace kv::crypto {

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// One fixed text: a wrong key and a damaged cell are not told apart.
constexpr std::string_view kOpenFailure = "the cell could not be authenticated";
constexpr std::string_view kSealFailure = "the cipher refused the text";

std::atomic<std::uint64_t> next_serial{1};

// Nonces come from a per-thread pool filled by the secure generator in blocks: one generator call
// per 340 cells instead of one per cell, and no lock shared between threads on the per-cell path.
// A pool inherited by a forked child is dropped, so parent and child never draw the same bytes.
// A nonce drawn is written in the clear beside its cell, so it is not wiped from the pool when
// taken; the unused rest is wiped when the thread ends.
std::atomic<std::uint64_t> fork_generation{1};

bool draw_nonce(std::uint8_t* out) {
  constexpr std::size_t kPool = 340 * kNonce;
  struct Pool {
    std::uint8_t bytes[kPool];
    std::size_t used = kPool;
    std::uint64_t generation = 0;
    ~Pool() { OPENSSL_cleanse(bytes, sizeof bytes); }
  };
  static const bool registered = [] {
    return ::pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); }) == 0;
  }();
  (void)registered;
  thread_local Pool pool;
  const std::uint64_t gen = fork_generation.load(std::memory_order_relaxed);
  if (pool.used + kNonce > kPool || pool.generation != gen) {
    if (RAND_bytes(pool.bytes, static_cast<int>(kPool)) != 1) return false;
    pool.used = 0;
    pool.generation = gen;
  }
  std::memcpy(out, pool.bytes + pool.used, kNonce);
  pool.used += kNonce;
  return true;
}

// The AES-256-GCM implementation of the provider that serves it, called without the EVP layer
// for sealing: on OpenSSL 3.0 every EVP call with a new nonce and every tag read look parameters
// up by name, which costs as much as the cipher itself on a short cell. These are the functions
// EVP would call, with the same arguments. Empty when the provider lacks one of them; sealing then
// goes through EVP.
struct GcmFunctions {
  EVP_CIPHER* cipher = nullptr;  // held so that the provider stays loaded
  void* provider_context = nullptr;
  OSSL_FUNC_cipher_newctx_fn* newctx = nullptr;
  OSSL_FUNC_cipher_dupctx_fn* dupctx = nullptr;
  OSSL_FUNC_cipher_freectx_fn* freectx = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* init = nullptr;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  OSSL_FUNC_cipher_final_fn* final = nullptr;
  OSSL_FUNC_cipher_get_ctx_params_fn* get_params = nullptr;
  bool usable() const { return newctx && dupctx && freectx && init && update && final && get_params; }
};

bool names_include(std::string_view names, std::string_view name) {
  const auto parts = text::split(names, ':');
  return std::ranges::find(parts, name) != parts.end();
}

GcmFunctions find_gcm_functions() {
  GcmFunctions f;
  f.cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  const OSSL_PROVIDER* provider = f.cipher ? EVP_CIPHER_get0_provider(f.cipher) : nullptr;
  if (!provider) return f;
  int no_cache = 0;
  const OSSL_ALGORITHM* algorithms = OSSL_PROVIDER_query_operation(provider, OSSL_OP_CIPHER, &no_cache);
  for (const OSSL_ALGORITHM* a = algorithms; a && a->algorithm_names; ++a) {
    if (!names_include(a->algorithm_names, "AES-256-GCM")) continue;
    for (const OSSL_DISPATCH* d = a->implementation; d->function_id != 0; ++d) switch (d->function_id) {
        case OSSL_FUNC_CIPHER_NEWCTX:
          f.newctx = OSSL_FUNC_cipher_newctx(d);
          break;
        case OSSL_FUNC_CIPHER_DUPCTX:
          f.dupctx = OSSL_FUNC_cipher_dupctx(d);
          break;
        case OSSL_FUNC_CIPHER_FREECTX:
          f.freectx = OSSL_FUNC_cipher_freectx(d);
          break;
        case OSSL_FUNC_CIPHER_ENCRYPT_INIT:
          f.init = OSSL_FUNC_cipher_encrypt_init(d);
          break;
        case OSSL_FUNC_CIPHER_UPDATE:
          f.update = OSSL_FUNC_cipher_update(d);
          break;
        case OSSL_FUNC_CIPHER_FINAL:
          f.final = OSSL_FUNC_cipher_final(d);
          break;
        case OSSL_FUNC_CIPHER_GET_CTX_PARAMS:
          f.get_params = OSSL_FUNC_cipher_get_ctx_params(d);
          break;
        default:
          break;
      }
    break;
  }
  if (algorithms) OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_CIPHER, algorithms);
  f.provider_context = OSSL_PROVIDER_get0_provider_ctx(provider);
  return f;
}

// Looked up once per process; the fetched cipher is kept for the life of the process.
const GcmFunctions& gcm_functions() {
  static const GcmFunctions f = find_gcm_functions();
  return f;
}

}  // namespace

// ---------------------------------------------------------------- secret bytes

SecretBytes::SecretBytes(std::span<const std::uint8_t> b)
    : data_(new std::uint8_t[b.size() ? b.size() : 1]), size_(b.size()) {
  if (size_) std::memcpy(data_.get(), b.data(), size_);
}
SecretBytes::SecretBytes(std::size_t n) : data_(new std::uint8_t[n ? n : 1]()), size_(n) {}
SecretBytes::SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) { o.size_ = 0; }
SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    wipe();
    data_ = std::move(o.data_);
    size_ = o.size_;
    o.size_ = 0;
  }
  return *this;
}
SecretBytes::~SecretBytes() { wipe(); }
void SecretBytes::wipe() {
  if (data_ && size_) OPENSSL_cleanse(data_.get(), size_);
  size_ = 0;
}

void wipe_bytes(Bytes& b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
  b.clear();
}

// ---------------------------------------------------------------- cipher state

// The key schedule lives in two template contexts (seal, open). Each thread that uses the cipher
// gets its own copies on first use; the state owns every copy and frees (and so wipes) them all
// when the cipher is released. Sealing uses the provider's own context when the provider offers
// every function it needs (`seal_direct`), else an EVP context.
struct CellCipher::State {
  std::uint64_t serial = 0;
  const GcmFunctions* direct = nullptr;  // set when sealing calls the provider directly
  void* seal_direct = nullptr;           // the provider's keyed context
  EVP_CIPHER_CTX* seal_template = nullptr;
  EVP_CIPHER_CTX* open_template = nullptr;
  std::mutex mu;  // guards the copies; taken once per thread, never per cell
  std::vector<EVP_CIPHER_CTX*> copies;
  std::vector<void*> direct_copies;

  ~State() {
    for (auto* c : copies) EVP_CIPHER_CTX_free(c);
    for (auto* c : direct_copies) direct->freectx(c);
    if (seal_direct) direct->freectx(seal_direct);
    EVP_CIPHER_CTX_free(seal_template);
    EVP_CIPHER_CTX_free(open_template);
  }

  EVP_CIPHER_CTX* copy_of(EVP_CIPHER_CTX* tmpl) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (!c) return nullptr;
    if (EVP_CIPHER_CTX_copy(c, tmpl) != 1) {
      EVP_CIPHER_CTX_free(c);
      return nullptr;
    }
    std::lock_guard lk(mu);
    copies.push_back(c);
    return c;
  }

  void* direct_copy() {
    void* c = direct->dupctx(seal_direct);
    if (!c) return nullptr;
    std::lock_guard lk(mu);
    direct_copies.push_back(c);
    return c;
  }
};

namespace {

struct ThreadContexts {
  std::uint64_t serial = 0;
  void* seal_direct = nullptr;
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;
};

// This thread's contexts for `s`. Serials are never reused, so an entry of a released cipher is
// never matched again; a few recent ciphers are remembered per thread.
ThreadContexts* thread_contexts(CellCipher::State& s) {
  constexpr std::size_t kSlots = 8;
  thread_local ThreadContexts slots[kSlots];
  thread_local std::size_t next = 0;
  for (auto& e : slots)
    if (e.serial == s.serial) return &e;
  ThreadContexts fresh{s.serial, s.direct ? s.direct_copy() : nullptr, s.copy_of(s.seal_template),
                       s.copy_of(s.open_template)};
  if ((s.direct && !fresh.seal_direct) || !fresh.seal || !fresh.open) return nullptr;
  ThreadContexts& slot = slots[next++ % kSlots];
  slot = fresh;
  return &slot;
}

// Seals `text` under the nonce at the start of `buf` into the ciphertext and tag that follow it.
bool seal_into(const CellCipher::State& s, const ThreadContexts& tc, std::uint8_t* buf, std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* ct = buf + kNonce;
  std::uint8_t* tag = ct + text.size();
  if (tc.seal_direct) {
    const GcmFunctions& f = *s.direct;
    std::size_t n = 0, m = 0;
    OSSL_PARAM tag_param[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kTag),
                              OSSL_PARAM_construct_end()};
    return f.init(tc.seal_direct, nullptr, 0, buf, kNonce, nullptr) == 1 &&
           f.update(tc.seal_direct, ct, &n, text.size(), in, text.size()) == 1 &&
           f.final(tc.seal_direct, ct + n, &m, text.size() - n) == 1 && n + m == text.size() &&
           f.get_params(tc.seal_direct, tag_param) == 1;
  }
  int n = 0, m = 0;
  return EVP_EncryptInit_ex(tc.seal, nullptr, nullptr, nullptr, buf) == 1 &&
         EVP_EncryptUpdate(tc.seal, ct, &n, in, static_cast<int>(text.size())) == 1 &&
         EVP_EncryptFinal_ex(tc.seal, ct + n, &m) == 1 &&
         EVP_CIPHER_CTX_ctrl(tc.seal, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) == 1;
}

EVP_CIPHER_CTX* keyed_template(std::span<const std::uint8_t> key, bool seal) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return nullptr;
  int ok = seal ? EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                : EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  if (ok != 1) {
    EVP_CIPHER_CTX_free(c);
    return nullptr;
  }
  return c;
}

}  // namespace

std::expected<CellCipher, std::string> new_aes256_cipher(std::span<const std::uint8_t> key) {
  if (key.size() != 32) return std::unexpected(std::string("Key must be 32 bytes for AES-256"));
  auto s = std::make_shared<CellCipher::State>();
  s->serial = next_serial.fetch_add(1);
  s->seal_template = keyed_template(key, true);
  s->open_template = keyed_template(key, false);
  if (!s->seal_template || !s->open_template) return std::unexpected(std::string("Key must be 32 bytes for AES-256"));
  if (const GcmFunctions& f = gcm_functions(); f.usable()) {
    void* c = f.newctx(f.provider_context);
    if (c && f.init(c, key.data(), key.size(), nullptr, 0, nullptr) == 1) {
      s->direct = &f;
      s->seal_direct = c;
    } else if (c) {
      f.freectx(c);
    }
  }
  return CellCipher(std::move(s));
}

std::expected<void, std::string> seal_append(const CellCipher& cipher, std::string_view text, std::string& out) {
  if (text.empty()) return {};
  auto fail = [] { return std::unexpected("Encryption failed: " + std::string(kSealFailure)); };
  if (text.size() > static_cast<std::size_t>(INT_MAX) - kNonce - kTag) return fail();
  auto& st = const_cast<CellCipher::State&>(cipher.state());
  ThreadContexts* tc = thread_contexts(st);
  if (!tc) return fail();
  // This thread's sealing buffer, reused from cell to cell (its capacity grows to the longest cell).
  thread_local std::vector<std::uint8_t> buf;
  buf.resize(kNonce + text.size() + kTag);
  if (!draw_nonce(buf.data()) || !seal_into(st, *tc, buf.data(), text)) return fail();
  base64::append(out, std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
  return {};
}

std::expected<std::string, std::string> encrypt_text(const CellCipher& cipher, std::string_view text) {
  std::string out;
  if (auto r = seal_append(cipher, text, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

bool looks_sealed(std::string_view text) {
  if (text.size() < 40) return false;  // the base64 of nonce, one byte and tag
  auto raw = base64::decode(text);
  return raw && raw->size() > kNonce + kTag;
}

std::expected<std::string, std::string> decrypt_text(const CellCipher& cipher, std::string_view sealed) {
  if (sealed.empty()) return std::string();
  auto raw = base64::decode(sealed);
  if (!raw) return std::unexpected("Base64 decode failed: " + raw.error());
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
  if (b.size() < kNonce) return std::unexpected(std::string("Invalid encrypted data: too short"));
  auto fail = [] { return std::unexpected("Decryption failed: " + std::string(kOpenFailure)); };
  if (b.size() < kNonce + kTag || b.size() > static_cast<std::size_t>(INT_MAX)) return fail();
  auto& st = const_cast<CellCipher::State&>(cipher.state());
  ThreadContexts* tc = thread_contexts(st);
  if (!tc) return fail();
  const std::size_t n = b.size() - kNonce - kTag;
  std::string out(n, '\0');
  int len = 0, fin = 0;
  std::uint8_t tag[kTag];
  std::memcpy(tag, b.data() + kNonce + n, kTag);
  if (EVP_DecryptInit_ex(tc->open, nullptr, nullptr, nullptr, b.data()) != 1 ||
      EVP_DecryptUpdate(tc->open, reinterpret_cast<unsigned char*>(out.data()), &len, b.data() + kNonce,
                        static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(tc->open, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag) != 1 ||
      EVP_DecryptFinal_ex(tc->open, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return fail();
  }
  if (auto e = utf8::check(out); !e) return std::unexpected("UTF-8 conversion failed: " + e.error());
  return out;
}

std::expected<SecretBytes, std::string> password_key(std::string_view password_hash) {
  auto bytes = decode_hex_bytes(password_hash);
  if (!bytes) return std::unexpected("Failed to decode password hash: " + bytes.error().text());
  if (bytes->size() == 32) {
    SecretBytes k(*bytes);
    wipe_bytes(*bytes);
    return k;
  }
  SecretBytes k(32);
  SHA256(bytes->data(), bytes->size(), k.data());
  wipe_bytes(*bytes);
  return k;
}

std::expected<EncryptionContext, std::string> local_dev_encryption() {
  const char* v = std::getenv("LOCAL_DEV_ENCRYPTION_KEY");
  if (!v || !utf8::check(v))
    return std::unexpected(
        std::string("LOCAL_DEV_ENCRYPTION_KEY environment variable is required for local dev encryption. Set it to a "
                    "base64-encoded 32-byte key."));
  auto decoded = base64::decode(v);
  if (!decoded) return std::unexpected("Failed to decode LOCAL_DEV_ENCRYPTION_KEY: " + decoded.error());
  Bytes key_bytes(decoded->begin(), decoded->end());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  Bytes* key = &key_bytes;
  if (key->size() != 32) {
    std::size_t n = key->size();
    wipe_bytes(*key);
    return std::unexpected("LOCAL_DEV_ENCRYPTION_KEY must be exactly 32 bytes (got " + std::to_string(n) + " bytes)");
  }
  auto cipher = new_aes256_cipher(*key);
  if (!cipher) {
    wipe_bytes(*key);
    return std::unexpected(cipher.error());
  }
  EncryptionContext ctx;
  ctx.data_key = SecretBytes(*key);
  ctx.encrypted_data_key = *key;
  ctx.key_id = "local-dev-key";
  ctx.cipher = std::make_shared<const CellCipher>(std::move(*cipher));
  wipe_bytes(*key);
  return ctx;
}

}  // namespace kv::crypto
