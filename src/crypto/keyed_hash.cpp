#include "crypto/keyed_hash.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <string.h>

#include <bit>
#include <cstring>

namespace kv::crypto {

// The low-level SHA-256 state is a plain struct: starting each value from the prepared states is
// what keeps the per-value cost at two compressions plus the message.
struct KeyedHash::States {
  SHA256_CTX inner;
  SHA256_CTX outer;
  ~States() { OPENSSL_cleanse(this, sizeof(*this)); }
};

KeyedHash::KeyedHash(std::span<const std::uint8_t> key) : s_(std::make_unique<States>()) {
  std::uint8_t block[64] = {};
  if (key.size() > 64)
    SHA256(key.data(), key.size(), block);
  else if (!key.empty())
    std::memcpy(block, key.data(), key.size());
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

namespace {

template <class T>
T big_endian(T v) {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(v);
  return v;
}

// The state words as the digest's big-endian bytes.
void put_state(const SHA256_CTX& c, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t word = big_endian(static_cast<std::uint32_t>(c.h[i]));
    std::memcpy(out + 4 * i, &word, 4);
  }
}

// The big-endian bit length that ends the padding, in the last eight bytes before `end`.
void put_bit_length(std::uint8_t* end, std::uint64_t bytes) {
  const std::uint64_t bits = big_endian(bytes * 8);
  std::memcpy(end - 8, &bits, 8);
}

}  // namespace

// Each value runs the compression function straight from the prepared states: its own blocks, its
// padded last block(s), then the one padded block of the outer hash. (The update and final calls
// would copy and wipe whole contexts and buffers for what is mostly a single short block.)
std::array<std::uint8_t, 32> KeyedHash::mac(std::string_view message) const {
  // Wiped once the value is hashed: by the C library's wipe, which no compiler drops either, and
  // which clears the few hundred bytes in wide stores where the library's own goes a word at a time
  // (paid once per value).
  struct Work {
    SHA256_CTX c;
    std::uint8_t tail[128];
    ~Work() { explicit_bzero(this, sizeof(*this)); }
  } w;
  std::memcpy(w.c.h, s_->inner.h, sizeof w.c.h);
  const auto* m = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t n = message.size();
  for (; n >= 64; m += 64, n -= 64) SHA256_Transform(&w.c, m);
  // The rest, 0x80, zeros and the bit length of the key block and the message: one or two blocks.
  const std::size_t blocks = n + 9 > 64 ? 2 : 1;
  std::memset(w.tail, 0, 64 * blocks);
  std::memcpy(w.tail, m, n);
  w.tail[n] = 0x80;
  put_bit_length(w.tail + 64 * blocks, 64 + message.size());
  for (std::size_t b = 0; b < blocks; ++b) SHA256_Transform(&w.c, w.tail + 64 * b);
  // The outer hash: the inner digest, padded, after the outer key block.
  std::memset(w.tail, 0, 64);
  put_state(w.c, w.tail);
  w.tail[32] = 0x80;
  put_bit_length(w.tail + 64, 64 + 32);
  std::memcpy(w.c.h, s_->outer.h, sizeof w.c.h);
  SHA256_Transform(&w.c, w.tail);
  std::array<std::uint8_t, 32> out;
  put_state(w.c, out.data());
  return out;
}

}  // namespace kv::crypto
