#include "crypto/keyed_hash.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace kv::crypto {

// The low-level SHA-256 state is a plain copyable struct: copying it per value is what keeps the
// per-value cost at two compressions plus the message.
struct KeyedHash::States {
  SHA256_CTX inner;
  SHA256_CTX outer;
  ~States() { OPENSSL_cleanse(this, sizeof(*this)); }
};

KeyedHash::KeyedHash(std::span<const std::uint8_t> key) : s_(std::make_unique<States>()) {
  std::uint8_t block[64] = {};
  if (key.size() > 64) SHA256(key.data(), key.size(), block);
  else if (!key.empty()) std::memcpy(block, key.data(), key.size());
  std::uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&s_->inner);
  SHA256_Update(&s_->inner, pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&s_->outer);
  SHA256_Update(&s_->outer, pad, 64);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(block, sizeof block);
}

KeyedHash::~KeyedHash() = default;
KeyedHash::KeyedHash(KeyedHash&&) noexcept = default;
KeyedHash& KeyedHash::operator=(KeyedHash&&) noexcept = default;

std::array<std::uint8_t, 32> KeyedHash::mac(std::string_view message) const {
  std::array<std::uint8_t, 32> inner_digest{}, out{};
  SHA256_CTX c = s_->inner;
  SHA256_Update(&c, message.data(), message.size());
  SHA256_Final(inner_digest.data(), &c);
  c = s_->outer;
  SHA256_Update(&c, inner_digest.data(), inner_digest.size());
  SHA256_Final(out.data(), &c);
  OPENSSL_cleanse(&c, sizeof c);
  return out;
}

}  // namespace kv::crypto
