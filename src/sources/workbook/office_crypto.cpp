/*
 * Wraps OpenSSL's digests, HMAC, AES and RC4 in calls that take strings and decrypt buffers in
 * place. The AES entry points share one decrypt loop and differ only in how key length picks the
 * cipher. RC4 takes its cipher from a library context loaded once for the process, then runs
 * through an object that asks a callback for a new key at each 1024-byte block. The decrypt calls
 * report refusal as false, and a buffer may then already be partly changed.
 */
#include "sources/workbook/office_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <climits>

namespace kv::workbook::office_crypto {
namespace {

const EVP_MD* md_of(Hash h) {
  switch (h) {
    case Hash::Md5:
      return EVP_md5();
    case Hash::Sha1:
      return EVP_sha1();
    case Hash::Sha256:
      return EVP_sha256();
    case Hash::Sha384:
      return EVP_sha384();
    case Hash::Sha512:
      return EVP_sha512();
  }
  // Reached only by a value outside the five enumerators, such as one made by a cast.
  return EVP_sha1();
}

const auto* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// RC4 lives in OpenSSL's legacy provider, loaded here into a library context of its own so that
// the rest of the process keeps the default set of algorithms. Loaded once, kept for the process.
struct Legacy {
  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* provider = nullptr;
  EVP_CIPHER* rc4 = nullptr;
};

// Each step runs only if the one before it succeeded, so a non-null `rc4` means the context and
// provider are loaded too. The static makes concurrent first callers wait for a single load.
const Legacy& legacy() {
  static const Legacy loaded = [] {
    Legacy l;
    l.context = OSSL_LIB_CTX_new();
    if (l.context) l.provider = OSSL_PROVIDER_load(l.context, "legacy");
    if (l.provider) l.rc4 = EVP_CIPHER_fetch(l.context, "RC4", nullptr);
    return l;
  }();
  return loaded;
}

// `mode_of` gives null for a key that is not 16, 24 or 32 bytes, so a wrong length is refused
// before OpenSSL reads the key. `iv` is null for ECB.
bool aes_decrypt(const EVP_CIPHER* (*mode_of)(std::size_t), std::string_view key, const unsigned char* iv, char* data,
                 std::size_t size) {
  const EVP_CIPHER* cipher = mode_of(key.size());
  if (!cipher || size % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  // With padding on, OpenSSL would hold back the last block to check it. With it off, whole blocks
  // come out as they go in, so the loop can demand `out == n` and needs no final call.
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, bytes_of(key), iv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  auto* p = reinterpret_cast<unsigned char*>(data);
  for (std::size_t done = 0; ok && done < size;) {
    // OpenSSL takes the length as an int. A piece of 1 << 30 bytes is a multiple of 16, so no cut
    // splits a block, and the context carries CBC chaining across pieces.
    const int n = static_cast<int>(std::min<std::size_t>(size - done, 1u << 30));
    int out = 0;
    ok = EVP_DecryptUpdate(ctx, p + done, &out, p + done, n) == 1 && out == n;
    done += static_cast<std::size_t>(n);
  }
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

const EVP_CIPHER* aes_ecb(std::size_t key_size) {
  return key_size == 16   ? EVP_aes_128_ecb()
         : key_size == 24 ? EVP_aes_192_ecb()
         : key_size == 32 ? EVP_aes_256_ecb()
                          : nullptr;
}
const EVP_CIPHER* aes_cbc(std::size_t key_size) {
  return key_size == 16   ? EVP_aes_128_cbc()
         : key_size == 24 ? EVP_aes_192_cbc()
         : key_size == 32 ? EVP_aes_256_cbc()
                          : nullptr;
}

}  // namespace

std::string code_text(std::uint32_t code) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s = "0x";
  // Only the low 16 bits are written, highest digit first: 0x6801 gives 6, 8, 0, 1 at shifts 12,
  // 8, 4, 0.
  for (int shift = 12; shift >= 0; shift -= 4) s += hex[(code >> shift) & 0xF];
  return s;
}

std::string verifier_fault(std::string_view verifier, std::size_t hash_bytes) {
  // Little-endian, so bytes 10 00 00 00 read as 16. It checks no bounds: the size test below has
  // to come before its first use.
  auto rd32 = [&](std::size_t p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(verifier[p + i]);
    return v;
  };
  // The fixed fields take 40 bytes, with the hash size at offset 36 and the hash at 40. For
  // `hash_bytes` of 20, at least 60 bytes are needed.
  if (verifier.size() < 4 + 16 + 16 + 4 + hash_bytes) return "its password verifier is cut short";
  if (rd32(0) != 16) return "its salt size is " + std::to_string(rd32(0)) + " bytes, not 16";
  if (rd32(36) != 20) return "its verifier hash size is " + std::to_string(rd32(36)) + " bytes, not 20";
  return {};
}

// A zero byte after each input byte is UTF-16LE for ASCII input only: "Ab" becomes 41 00 62 00.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::size_t hash_size(Hash h) { return static_cast<std::size_t>(EVP_MD_get_size(md_of(h))); }

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
  bool started = false;
};

Hasher::Hasher(Hash h) : p_(std::make_unique<Impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  p_->md = md_of(h);
}
Hasher::~Hasher() { EVP_MD_CTX_free(p_->ctx); }

Hasher& Hasher::add(std::string_view bytes) {
  // Starting on the first `add` rather than in the constructor lets the object begin a fresh hash
  // after `final` clears `started`.
  if (!p_->started) {
    EVP_DigestInit_ex(p_->ctx, p_->md, nullptr);
    p_->started = true;
  }
  EVP_DigestUpdate(p_->ctx, bytes.data(), bytes.size());
  return *this;
}

Hasher& Hasher::add_u32(std::uint32_t v) {
  const char le[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                      static_cast<char>(v >> 24)};
  return add(std::string_view(le, 4));
}

std::string Hasher::final() {
  // With nothing added, the empty `add` starts the context, so the result is the hash of empty
  // input.
  if (!p_->started) add({});
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(p_->ctx, out, &n);
  p_->started = false;
  std::string s(reinterpret_cast<const char*>(out), n);
  OPENSSL_cleanse(out, sizeof out);
  return s;
}

std::string digest(Hash h, std::string_view a, std::string_view b) { return Hasher(h).add(a).add(b).final(); }

std::string hmac(Hash h, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failure becomes an empty string, which no real MAC can be.
  if (!HMAC(md_of(h), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), out, &n)) return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

bool aes_ecb_decrypt(std::string_view key, char* data, std::size_t size) {
  return aes_decrypt(aes_ecb, key, nullptr, data, size);
}

bool aes_cbc_decrypt(std::string_view key, std::string_view iv, char* data, std::size_t size) {
  // OpenSSL gets only a pointer to the IV, so its length has to be checked before the call.
  return iv.size() == 16 && aes_decrypt(aes_cbc, key, bytes_of(iv), data, size);
}

struct BlockRc4::Impl {
  KeyOf key_of;
  EVP_CIPHER_CTX* ctx = nullptr;
  std::uint64_t block = UINT64_MAX;  // the block the cipher is keyed for
  std::size_t used = 0;              // key-stream bytes of that block used so far
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }

  // Puts the cipher at byte 0 of block `n`'s key stream. On failure `block` returns to UINT64_MAX,
  // a number no block can have, so the next `apply` must key again.
  bool rekey(std::uint64_t n) {
    if (n > UINT32_MAX) return false;
    std::string key = key_of(static_cast<std::uint32_t>(n));
    // The length goes in before the key, because OpenSSL reads as many key bytes as the length
    // set. The null cipher and -1 keep the cipher and direction chosen in `make`.
    bool ok = !key.empty() && key.size() <= EVP_MAX_KEY_LENGTH &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, bytes_of(key), nullptr, -1) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    block = ok ? n : UINT64_MAX;
    used = 0;
    return ok;
  }
  bool xor_in(unsigned char* p, std::size_t n) {
    int out = 0;
    return EVP_CipherUpdate(ctx, p, &out, p, static_cast<int>(n)) == 1 && static_cast<std::size_t>(out) == n;
  }
};

BlockRc4::BlockRc4(std::unique_ptr<Impl> p) : p_(std::move(p)) {}
BlockRc4::BlockRc4(BlockRc4&&) noexcept = default;
BlockRc4::~BlockRc4() = default;

std::expected<BlockRc4, std::string> BlockRc4::make(KeyOf key_of) {
  const Legacy& l = legacy();
  if (!l.rc4)
    return std::unexpected(std::string("RC4 is not available here (OpenSSL's legacy provider could not be loaded)"));
  auto p = std::make_unique<Impl>();
  p->key_of = std::move(key_of);
  p->ctx = EVP_CIPHER_CTX_new();
  // Only the cipher is chosen here; the first `apply` finds no block keyed and calls `rekey`.
  if (!p->ctx || EVP_CipherInit_ex(p->ctx, l.rc4, nullptr, nullptr, nullptr, 0) != 1)
    return std::unexpected(std::string("RC4 could not be set up"));
  return BlockRc4(std::move(p));
}

// Splits the range at block borders. For `at` 1000 and `size` 100 on a new object, it keys block
// 0, passes over 1000 key-stream bytes, XORs 24, then keys block 1 and XORs 76.
bool BlockRc4::apply(std::uint64_t at, char* data, std::size_t size) {
  Impl& s = *p_;
  auto* p = reinterpret_cast<unsigned char*>(data);
  while (size > 0) {
    const std::uint64_t block = at / kBlock;
    const std::size_t in_block = static_cast<std::size_t>(at % kBlock);
    // RC4 only runs forward, so an offset behind `used` needs the same block keyed again from its
    // start.
    if ((block != s.block || in_block < s.used) && !s.rekey(block)) return false;
    // Key stream for the bytes passed over (record headers, fields left in the clear).
    unsigned char skip[kBlock];
    // Encrypting throwaway zeros advances the key stream. The gap is at most 1023 bytes, so it
    // fits in `skip`.
    if (in_block > s.used) {
      std::fill_n(skip, in_block - s.used, 0);
      if (!s.xor_in(skip, in_block - s.used)) return false;
      s.used = in_block;
    }
    const std::size_t n = std::min(size, kBlock - in_block);
    if (!s.xor_in(p, n)) return false;
    s.used += n;
    p += n;
    at += n;
    size -= n;
  }
  return true;
}

}  // namespace kv::workbook::office_crypto
