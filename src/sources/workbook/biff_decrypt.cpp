#include "sources/workbook/biff_decrypt.h"

#include <openssl/crypto.h>

#include <cstdint>

#include "sources/workbook/office_crypto.h"

namespace kv::workbook {
namespace {

using office_crypto::EncryptionFault;
using office_crypto::Hash;

std::uint32_t rd16(std::string_view b, std::size_t p) {
  return static_cast<unsigned char>(b[p]) | (static_cast<unsigned char>(b[p + 1]) << 8);
}
std::uint32_t rd32(std::string_view b, std::size_t p) { return rd16(b, p) | (rd16(b, p + 2) << 16); }

std::unexpected<EncryptionFault> damaged(const std::string& what) {
  return std::unexpected(EncryptionFault{false, "the encryption record (FILEPASS) is damaged: " + what});
}
std::unexpected<EncryptionFault> other_password() { return std::unexpected(EncryptionFault{true, {}}); }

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
std::expected<bool, EncryptionFault> verifier_holds(const Rc4Keys& keys, std::string verifier, std::string hash) {
  auto rc4 = office_crypto::BlockRc4::make([&keys](std::uint32_t block) { return keys.key(block); });
  if (!rc4) return std::unexpected(EncryptionFault{false, rc4.error()});
  std::string both = verifier + hash;
  if (!rc4->apply(0, both.data(), both.size()))
    return std::unexpected(EncryptionFault{false, "the workbook could not be decrypted (RC4 failed)"});
  const std::string want = office_crypto::digest(keys.hash, both.substr(0, verifier.size()));
  const bool same = want == both.substr(verifier.size());
  OPENSSL_cleanse(both.data(), both.size());
  return same;
}

// The RC4 form of Excel 97/2000: version 1.1, a 16-byte salt, the verifier and its MD5 hash.
std::expected<Rc4Keys, EncryptionFault> md5_keys(std::string_view body, std::string_view password) {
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
std::expected<Rc4Keys, EncryptionFault> cryptoapi_keys(std::string_view body, std::string_view password) {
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

}  // namespace

bool biff_record_in_the_clear(std::uint16_t type) {
  switch (type) {
    case 0x0809:
    case 0x002F:
    case 0x00E1:
    case 0x0194:
    case 0x0195:
    case 0x0196:
    case 0x0138: return true;
    default: return false;
  }
}

std::expected<void, EncryptionFault> decrypt_biff_stream(std::string& stream, std::string_view filepass) {
  if (filepass.size() < 2) return damaged("it is cut short");
  const std::uint32_t type = rd16(filepass, 0);
  // XOR obfuscation: opened only with the password the user gives.
  if (type == 0) return other_password();
  if (type != 1) return damaged("its encryption type " + std::to_string(type) + " is not one Excel writes (0 or 1)");
  if (filepass.size() < 6) return damaged("it is cut short");
  const std::uint32_t major = rd16(filepass, 2), minor = rd16(filepass, 4);
  const std::string password = office_crypto::utf16le(office_crypto::kDefaultPassword);
  std::expected<Rc4Keys, EncryptionFault> keys;
  if (major == 1 && minor == 1)
    keys = md5_keys(filepass, password);
  else if (major >= 2 && major <= 4 && minor == 2)
    keys = cryptoapi_keys(filepass, password);
  else
    return damaged("its encryption version " + std::to_string(major) + "." + std::to_string(minor) +
                   " is not one Excel writes (1.1, or 2.2 to 4.2)");
  if (!keys) return std::unexpected(keys.error());

  auto rc4 = office_crypto::BlockRc4::make([&k = *keys](std::uint32_t block) { return k.key(block); });
  if (!rc4) return std::unexpected(EncryptionFault{false, rc4.error()});
  // Record by record, CONTINUE records included: the key stream belongs to stream offsets.
  for (std::size_t at = 0; stream.size() - at >= 4;) {
    const std::uint32_t rec = rd16(stream, at), len = rd16(stream, at + 2);
    const std::size_t body = at + 4, end = std::min(stream.size(), body + len);
    std::size_t from = body;
    if (biff_record_in_the_clear(static_cast<std::uint16_t>(rec)))
      from = end;
    else if (rec == kBoundSheet)
      from = std::min(end, body + 4);  // the sheet's stream position
    if (from < end && !rc4->apply(from, stream.data() + from, end - from))
      return std::unexpected(EncryptionFault{false, "the workbook could not be decrypted (RC4 failed)"});
    at = end;
  }
  return {};
}

}  // namespace kv::workbook
