// The cell cipher: AES-256-GCM over one cell's UTF-8 text, written as base64 of nonce ‖ ciphertext ‖
// tag with a fresh random 12-byte nonce per cell (from the secure generator, drawn per thread); key material that wipes
// itself when released. A CellCipher is read-only once made; any number of threads may seal and open with it at once
// (each thread works on its own cipher context, with no lock on the per-cell path).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/encoding.h"

namespace kv::crypto {

// Bytes that are wiped when released (keys, pads). Move-only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> b);
  explicit SecretBytes(std::size_t n);
  SecretBytes(SecretBytes&& o) noexcept;
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const std::uint8_t> view() const { return {data_.get(), size_}; }
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void wipe();
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Wipes a plain byte buffer in place (for callers that decoded key material into one).
void wipe_bytes(Bytes& b);

class CellCipher {
 public:
  struct State;
  explicit CellCipher(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const State& state() const { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// Fails with "Key must be 32 bytes for AES-256" unless the key has exactly 32 bytes.
std::expected<CellCipher, std::string> new_aes256_cipher(std::span<const std::uint8_t> key);

// "" stays ""; otherwise base64(nonce ‖ ciphertext ‖ tag).
std::expected<std::string, std::string> encrypt_text(const CellCipher& cipher, std::string_view text);
// The same text appended to `out` (nothing for ""); on failure `out` is as it was.
std::expected<void, std::string> seal_append(const CellCipher& cipher, std::string_view text, std::string& out);
std::expected<std::string, std::string> decrypt_text(const CellCipher& cipher, std::string_view sealed);
// Whether the text has the form of a sealed cell (base64 of a nonce, at least one byte and a tag),
// so that only the key can say whether it opens.
bool looks_sealed(std::string_view text);

// The 32-byte key from the hex password hash: 32 decoded bytes as they are, any other number hashed
// with SHA-256.
std::expected<SecretBytes, std::string> password_key(std::string_view password_hash);

// The key material of one export's encrypted columns.
struct EncryptionContext {
  SecretBytes data_key;
  Bytes encrypted_data_key;  // the wrapped key (the key itself for the development key)
  std::string key_id;
  std::shared_ptr<const CellCipher> cipher;
};

// A development context from LOCAL_DEV_ENCRYPTION_KEY (standard base64 of 32 bytes).
std::expected<EncryptionContext, std::string> local_dev_encryption();

}  // namespace kv::crypto
