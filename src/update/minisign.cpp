/*
 * Checks a package signature in two steps that take the same key. `read_minisign_signature`
 * decodes the signature file, compares its key id and verifies the signature over the trusted
 * comment; `signs_bytes` then verifies the result against the package bytes. The first step needs
 * no package, and only the second says anything about the package itself. `parse_minisign_key`
 * builds the key both use.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base64.h"

namespace kv::update {

namespace {

// The lines of a key or signature file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`. A final line end adds no empty line: "a\r\nb\n" gives "a" and
  // "b", while empty lines in between are kept, so line positions stay reliable.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool sodium_ready() {
  // `sodium_init` returns 1 when the library was initialised before, so only a negative result is
  // a failure. The static makes the call happen once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

const auto* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Going from the last byte to the first puts the highest digits in front: a first byte of 0x1F
  // ends the text as "1F".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {  // stored little-endian
    out.push_back(digits[*it >> 4]);
    out.push_back(digits[*it & 15]);
  }
  return out;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_key_file) {
  auto bad = [](std::string why) {
    return std::unexpected("The update public key is not a valid minisign public key: " + why);
  };
  if (base64_key_file.empty()) return bad("the key is empty");
  auto file = base64::decode(base64_key_file);
  if (!file) return bad(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return bad("expected a comment line and a key line");
  auto raw = base64::decode(lines[1]);
  if (!raw) return bad(raw.error());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the copies below rely on this exact
  // length.
  if (raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return bad("the key line does not hold an Ed25519 key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view signature_base64,
                                                                      const MinisignKey& key) {
  auto bad = [](std::string why) {
    return std::unexpected("The update signature is not a valid minisign signature: " + why);
  };
  if (!sodium_ready()) return std::unexpected(std::string("The signature library could not be initialised"));
  auto file = base64::decode(signature_base64);
  if (!file) return bad(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return bad("expected four lines: untrusted comment, signature, trusted comment, comment signature");
  auto sig = base64::decode(lines[1]);
  if (!sig) return bad(sig.error());
  auto global = base64::decode(lines[3]);
  if (!global) return bad(global.error());
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The fixed offsets below and the
  // verification of `global` depend on both lengths.
  if (sig->size() != 74 || global->size() != crypto_sign_BYTES) return bad("the signature lines have the wrong length");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return bad("unknown signature algorithm");

  std::array<std::uint8_t, 8> id{};
  std::memcpy(id.data(), sig->data() + 2, 8);
  // Compared before any verification, so that a package signed with another key is reported with
  // both ids rather than as a mismatch.
  if (id != key.key_id)
    return std::unexpected("The update package was signed with another key (key id " + key_id_text(id) + ", expected " +
                           key_id_text(key.key_id) + ")");

  MinisignSignature out;
  out.prehashed = algorithm == "ED";
  std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
  // The trusted comment is signed together with the signature itself.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without its "trusted comment: " prefix or line end.
  std::string signed_comment(reinterpret_cast<const char*>(out.signature.data()), out.signature.size());
  signed_comment.append(out.trusted_comment);
  if (crypto_sign_verify_detached(bytes_of(*global), bytes_of(signed_comment), signed_comment.size(),
                                  key.public_key.data()) != 0)
    return std::unexpected(std::string("The update signature's trusted comment does not match its signature"));
  return out;
}

bool signs_bytes(const MinisignSignature& signature, std::string_view bytes, const MinisignKey& key) {
  if (!sodium_ready()) return false;
  if (signature.prehashed) {
    // The hash is unkeyed and of the full 64 bytes; a shorter output would be a different BLAKE2b
    // hash, not a prefix of this one.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes_of(bytes), bytes.size(), nullptr, 0);
    return crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.public_key.data()) == 0;
  }
  return crypto_sign_verify_detached(signature.signature.data(), bytes_of(bytes), bytes.size(),
                                     key.public_key.data()) == 0;
}

}  // namespace kv::update
