// Checking minisign signatures of update packages with libsodium: the public key (Base64 of a
// minisign public-key file, as the updater settings hold it), the signature (Base64 of a minisign
// signature file, as the update feed carries it), the key identifier, the Ed25519 signature over
// the package bytes or over their BLAKE2b-512 hash, and the signature over the trusted comment.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kv::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key from Base64 of the two lines of a minisign public-key file.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file);

// A signature file read and checked on its own: its form, its key id (the configured key's) and
// the signature over its trusted comment, all of which depend on the signature alone. The bytes it
// was made over are checked against it afterwards (`signs_bytes`).
struct MinisignSignature {
  bool prehashed = false;  // made over the BLAKE2b-512 hash of the bytes
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
};

// Reads `signature_base64` (Base64 of the four lines of a minisign signature file) made with `key`;
// or why the signature is refused.
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view signature_base64,
                                                                      const MinisignKey& key);

// Whether `signature` was made with `key` over exactly `bytes`.
bool signs_bytes(const MinisignSignature& signature, std::string_view bytes, const MinisignKey& key);

// A key identifier as minisign prints it (16 upper-case hexadecimal digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace kv::update
