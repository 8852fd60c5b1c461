// What opening an encrypted workbook takes of OpenSSL: the hashes the Office formats name, AES
// in ECB and CBC without padding, HMAC, and RC4 (from OpenSSL's legacy provider, loaded into a
// library context of its own); and the password Excel encrypts with when the user gave none.
// Pure computation; any thread, one object per thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::workbook::office_crypto {

// The password Excel encrypts a workbook with when the user chose none to open it (a workbook
// saved with only a password to modify it, or marked read-only recommended): Excel opens such a
// workbook without asking, and so does this reader. It is the file format's published default,
// documented with the Office encryption structures, not a secret of ours.
inline constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

// Why an encrypted workbook could not be opened: its password is not the default one (or its
// encryption is one only a password given by the user opens), or what is damaged.
struct EncryptionError {
  bool password = false;
  std::string text;  // when not `password`: what is wrong, to follow the format's prefix
};

// A 16-bit code as the messages name cipher and hash identifiers: "0x6801".
std::string code_text(std::uint32_t code);

// The password verifier both binary encryption headers end with: salt size (16), salt, encrypted
// verifier (16 bytes), verifier hash size (20, SHA-1), then `hash_bytes` of encrypted hash. What is
// wrong with it ("its salt size is 8 bytes, not 16"), or nothing.
std::string verifier_fault(std::string_view verifier, std::size_t hash_bytes);

// A password as the key derivations take it: UTF-16LE, without a terminator.
std::string utf16le(std::string_view ascii);

enum class Hash : std::uint8_t { Md5, Sha1, Sha256, Sha384, Sha512 };
std::size_t hash_size(Hash h);

// One hash, fed in pieces; reused after each `final`.
class Hasher {
 public:
  explicit Hasher(Hash h);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  Hasher& add(std::string_view bytes);
  Hasher& add_u32(std::uint32_t v);  // little-endian, as the key derivations append counters
  std::string final();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// The hash of the pieces joined.
std::string digest(Hash h, std::string_view a, std::string_view b = {});
std::string hmac(Hash h, std::string_view key, std::string_view data);

// AES decryption without padding of whole 16-byte blocks, in place (`data`'s size a multiple of
// 16); the key is 16, 24 or 32 bytes and the IV (CBC) 16. False when OpenSSL refuses.
bool aes_ecb_decrypt(std::string_view key, char* data, std::size_t size);
bool aes_cbc_decrypt(std::string_view key, std::string_view iv, char* data, std::size_t size);

// RC4 keyed afresh for each block of a stream (the legacy binary formats re-key every 1024
// bytes): `apply(at, data)` XORs the key stream of stream offset `at` onwards into `data`.
// Offsets only grow between calls within a block.
class BlockRc4 {
 public:
  // `key_of(n)`: the key of block n.
  using KeyOf = std::function<std::string(std::uint32_t block)>;
  static std::expected<BlockRc4, std::string> make(KeyOf key_of);
  BlockRc4(BlockRc4&&) noexcept;
  ~BlockRc4();
  bool apply(std::uint64_t at, char* data, std::size_t size);

  static constexpr std::size_t kBlock = 1024;

 private:
  struct Impl;
  explicit BlockRc4(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

}  // namespace kv::workbook::office_crypto
