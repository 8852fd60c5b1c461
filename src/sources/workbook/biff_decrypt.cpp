#include "sources/workbook/biff_decrypt.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>

#include "sources/workbook/office_crypto.h"

namespace kv::workbook {

bool biff_record_in_the_clear(std::uint16_t type) {
  switch (type) {
    case 0x0809:
    case 0x002F:
    case 0x00E1:
    case 0x0194:
    case 0x0195:
    case 0x0196:
    case 0x0138:
      return true;
    default:
      return false;
  }
}

namespace {

using office_crypto::EncryptionError;
using office_crypto::Hash;

std::uint32_t rd16(std::string_view b, std::size_t p) {
  return static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8);
}
std::uint32_t rd32(std::string_view b, std::size_t p) { return rd16(b, p) | (rd16(b, p + 2) << 16); }

std::unexpected<EncryptionError> damaged(const std::string& what) {
  return std::unexpected(EncryptionError{false, "the encryption record (FILEPASS) is damaged: " + what});
}
std::unexpected<EncryptionError> other_password() { return std::unexpected(EncryptionError{true, {}}); }

constexpr std::uint32_t kBoundSheet = 0x0085;

// How the stream is keyed: the key of each 1024-byte block, and the verifier checked with it.
struct Rc4Keys {
  Hash hash = Hash::Md5;
  std::string base;           // what the block number is appended to
  std::size_t key_size = 16;  // bytes of the hash that key RC4
  bool pad_40_bits = false;   // a 40-bit CryptoAPI key is used as 128 bits, the rest zeros

  std::string key(std::uint32_t block) const {
    std::string h = office_crypto::Hasher(hash).add(base).add_u32(block).final();
    h.resize(key_size);
    if (pad_40_bits) h.resize(16, '\0');
    return h;
  }
};

// The verifier and its hash, decrypted as one run of block 0's key stream: the password is right
// when the hash of the one is the other.
std::expected<bool, EncryptionError> verifier_holds(const Rc4Keys& keys, std::string verifier, std::string hash) {
  auto rc4 = office_crypto::BlockRc4::make([&keys](std::uint32_t block) { return keys.key(block); });
  if (!rc4) return std::unexpected(EncryptionError{false, rc4.error()});
  std::string both = verifier + hash;
  if (!rc4->apply(0, both.data(), both.size()))
    return std::unexpected(EncryptionError{false, "the workbook could not be decrypted (RC4 failed)"});
  const std::string want = office_crypto::digest(keys.hash, both.substr(0, verifier.size()));
  const bool same = want == both.substr(verifier.size());
  OPENSSL_cleanse(both.data(), both.size());
  return same;
}

// The RC4 form of Excel 97/2000: version 1.1, a 16-byte salt, the verifier and its MD5 hash.
std::expected<Rc4Keys, EncryptionError> md5_keys(std::string_view body, std::string_view password) {
  if (body.size() < 6 + 48) return damaged("it is cut short");
  const std::string_view salt = body.substr(6, 16);
  const std::string h0 = office_crypto::digest(Hash::Md5, password).substr(0, 5);
  office_crypto::Hasher h1(Hash::Md5);
  for (int i = 0; i < 16; ++i) h1.add(h0).add(salt);
  Rc4Keys keys;
  keys.hash = Hash::Md5;
  keys.base = h1.final().substr(0, 5);
  keys.key_size = 16;
  auto ok = verifier_holds(keys, std::string(body.substr(22, 16)), std::string(body.substr(38, 16)));
  if (!ok) return std::unexpected(ok.error());
  if (!*ok) return other_password();
  return keys;
}

// CryptoAPI RC4: a header naming the cipher, hash and key size, then the salt, the verifier and
// its SHA-1 hash.
std::expected<Rc4Keys, EncryptionError> cryptoapi_keys(std::string_view body, std::string_view password) {
  // Type (2), version (4), flags (4), header size (4), header, verifier.
  if (body.size() < 14) return damaged("it is cut short");
  const std::uint32_t header_size = rd32(body, 10);
  if (header_size < 32 || header_size > body.size() - 14)
    return damaged("its header size " + std::to_string(header_size) + " does not fit the record");
  const std::string_view header = body.substr(14, header_size);
  const std::uint32_t alg = rd32(header, 8), alg_hash = rd32(header, 12);
  std::uint32_t bits = rd32(header, 16);
  if (alg != 0x6801 && alg != 0)
    return damaged("it names cipher " + office_crypto::code_text(alg) +
                   ", where a workbook of this kind is encrypted with RC4 (0x6801)");
  if (alg_hash != 0x8004 && alg_hash != 0)
    return damaged("it names hash " + office_crypto::code_text(alg_hash) +
                   ", where a workbook of this kind uses SHA-1 (0x8004)");
  if (bits == 0) bits = 40;
  if (bits < 40 || bits > 128 || bits % 8 != 0)
    return damaged("its key size of " + std::to_string(bits) +
                   " bits is not one RC4 is used with (40 to 128, in steps of 8)");
  const std::string_view verifier = body.substr(14 + header_size);
  if (auto fault = office_crypto::verifier_fault(verifier, 20); !fault.empty()) return damaged(fault);
  Rc4Keys keys;
  keys.hash = Hash::Sha1;
  keys.base = office_crypto::digest(Hash::Sha1, verifier.substr(4, 16), password);
  keys.key_size = bits / 8;
  keys.pad_40_bits = bits == 40;
  auto ok = verifier_holds(keys, std::string(verifier.substr(20, 16)), std::string(verifier.substr(40, 20)));
  if (!ok) return std::unexpected(ok.error());
  if (!*ok) return other_password();
  return keys;
}

// XOR obfuscation (method 1): the key and verifier derived from the password (at most 15
// single-byte characters), and the 16 bytes every obfuscated byte is combined with.
constexpr std::uint16_t kXorInitialCode[15] = {0xE1F0, 0x1D0F, 0xCC9C, 0x84C0, 0x110C, 0x0E10, 0xF1CE, 0x313E,
                                               0x1872, 0xE139, 0xD40F, 0x84F9, 0x280C, 0xA96A, 0x4EC3};
constexpr std::uint16_t kXorMatrix[105] = {
    0xAEFC, 0x4DD9, 0x9BB2, 0x2745, 0x4E8A, 0x9D14, 0x2A09, 0x7B61, 0xF6C2, 0xFDA5, 0xEB6B, 0xC6F7, 0x9DCF, 0x2BBF,
    0x4563, 0x8AC6, 0x05AD, 0x0B5A, 0x16B4, 0x2D68, 0x5AD0, 0x0375, 0x06EA, 0x0DD4, 0x1BA8, 0x3750, 0x6EA0, 0xDD40,
    0xD849, 0xA0B3, 0x5147, 0xA28E, 0x553D, 0xAA7A, 0x44D5, 0x6F45, 0xDE8A, 0xAD35, 0x4A4B, 0x9496, 0x390D, 0x721A,
    0xEB23, 0xC667, 0x9CEF, 0x29FF, 0x53FE, 0xA7FC, 0x5FD9, 0x47D3, 0x8FA6, 0x0F6D, 0x1EDA, 0x3DB4, 0x7B68, 0xF6D0,
    0xB861, 0x60E3, 0xC1C6, 0x93AD, 0x377B, 0x6EF6, 0xDDEC, 0x45A0, 0x8B40, 0x06A1, 0x0D42, 0x1A84, 0x3508, 0x6A10,
    0xAA51, 0x4483, 0x8906, 0x022D, 0x045A, 0x08B4, 0x1168, 0x76B4, 0xED68, 0xCAF1, 0x85C3, 0x1BA7, 0x374E, 0x6E9C,
    0x3730, 0x6E60, 0xDCC0, 0xA9A1, 0x4363, 0x86C6, 0x1DAD, 0x3331, 0x6662, 0xCCC4, 0x89A9, 0x0373, 0x06E6, 0x0DCC,
    0x1021, 0x2042, 0x4084, 0x8108, 0x1231, 0x2462, 0x48C4};
constexpr std::uint8_t kXorPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                      0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};

std::uint16_t xor_key(std::string_view password) {
  std::uint16_t key = kXorInitialCode[password.size() - 1];
  std::size_t element = 104;
  for (std::size_t i = password.size(); i-- > 0;) {
    unsigned c = static_cast<unsigned char>(password[i]);
    for (int bit = 0; bit < 7; ++bit, c <<= 1, --element)
      if (c & 0x40) key ^= kXorMatrix[element];
  }
  return key;
}

std::uint16_t xor_verifier(std::string_view password) {
  std::uint16_t v = 0;
  auto step = [&v](unsigned byte) { v = static_cast<std::uint16_t>((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ byte); };
  for (std::size_t i = password.size(); i-- > 0;) step(static_cast<unsigned char>(password[i]));
  step(static_cast<unsigned>(password.size()));
  return static_cast<std::uint16_t>(v ^ 0xCE4B);
}

std::uint8_t rotate_right(std::uint8_t b, int n) { return static_cast<std::uint8_t>((b >> n) | (b << (8 - n))); }

// The password's characters then the pad, each combined with the key's high byte (odd places)
// or low byte (even places) and rotated one bit right.
std::array<std::uint8_t, 16> xor_array(std::string_view password, std::uint16_t key) {
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t c = i < password.size() ? static_cast<std::uint8_t>(password[i]) : kXorPad[i - password.size()];
    out[i] = rotate_right(static_cast<std::uint8_t>(c ^ (i % 2 ? key >> 8 : key & 0xFF)), 1);
  }
  return out;
}

// Whether the obfuscation's key and verifier are those of the default password.
std::expected<std::array<std::uint8_t, 16>, EncryptionError> xor_keys(std::string_view body) {
  if (body.size() < 4) return damaged("it is cut short");
  const std::string_view password = office_crypto::kDefaultPassword;
  const std::uint16_t key = xor_key(password);
  if (rd16(body, 0) != key || rd16(body, 2) != xor_verifier(password)) return other_password();
  return xor_array(password, key);
}

// What of a record's body is encrypted: from its start (none for the records Excel leaves in the
// clear, past the stream position of a sheet entry) to its end.
std::size_t encrypted_from(std::uint16_t type, std::size_t body, std::size_t end) {
  if (biff_record_in_the_clear(type)) return end;
  if (type == kBoundSheet) return std::min(end, body + 4);
  return body;
}

// Each byte of a record's body combined with the XOR array from the place its stream offset and
// the record's size give, then rotated back.
std::expected<void, EncryptionError> deobfuscate(std::string& stream, std::string_view body) {
  auto keys = xor_keys(body);
  if (!keys) return std::unexpected(keys.error());
  for (std::size_t at = 0; stream.size() - at >= 4;) {
    const std::uint32_t rec = rd16(stream, at), len = rd16(stream, at + 2);
    const std::size_t end = std::min(stream.size(), at + 4 + len);
    for (std::size_t p = encrypted_from(static_cast<std::uint16_t>(rec), at + 4, end); p < end; ++p) {
      const auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(stream[p]) ^ (*keys)[(p + len) % 16]);
      stream[p] = static_cast<char>(rotate_right(b, 5));
    }
    at = end;
  }
  return {};
}

}  // namespace

std::expected<void, EncryptionError> decrypt_biff_stream(std::string& stream, std::string_view filepass, bool biff5) {
  if (biff5 && filepass.size() == 4) return deobfuscate(stream, filepass);
  if (filepass.size() < 2) return damaged("it is cut short");
  const std::uint32_t type = rd16(filepass, 0);
  if (type == 0) return deobfuscate(stream, filepass.substr(2));
  if (type != 1) return damaged("its encryption type " + std::to_string(type) + " is not one Excel writes (0 or 1)");
  if (filepass.size() < 6) return damaged("it is cut short");
  const std::uint32_t major = rd16(filepass, 2), minor = rd16(filepass, 4);
  const std::string password = office_crypto::utf16le(office_crypto::kDefaultPassword);
  std::expected<Rc4Keys, EncryptionError> keys;
  if (major == 1 && minor == 1)
    keys = md5_keys(filepass, password);
  else if (major >= 2 && major <= 4 && minor == 2)
    keys = cryptoapi_keys(filepass, password);
  else
    return damaged("its encryption version " + std::to_string(major) + "." + std::to_string(minor) +
                   " is not one Excel writes (1.1, or 2.2 to 4.2)");
  if (!keys) return std::unexpected(keys.error());

  auto rc4 = office_crypto::BlockRc4::make([&k = *keys](std::uint32_t block) { return k.key(block); });
  if (!rc4) return std::unexpected(EncryptionError{false, rc4.error()});
  // Record by record, CONTINUE records included: the key stream belongs to stream offsets.
  for (std::size_t at = 0; stream.size() - at >= 4;) {
    const std::uint32_t rec = rd16(stream, at), len = rd16(stream, at + 2);
    const std::size_t end = std::min(stream.size(), at + 4 + len);
    const std::size_t from = encrypted_from(static_cast<std::uint16_t>(rec), at + 4, end);
    if (from < end && !rc4->apply(from, stream.data() + from, end - from))
      return std::unexpected(EncryptionError{false, "the workbook could not be decrypted (RC4 failed)"});
    at = end;
  }
  return {};
}

}  // namespace kv::workbook
