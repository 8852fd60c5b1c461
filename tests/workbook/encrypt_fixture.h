// Encrypts workbooks as Excel does, for the reader tests: written from the published Office
// encryption formats, over OpenSSL's hashes and AES (RC4 written out here). Each result is sized
// for `write_compound`, which stores a stream padded to whole sectors of at least 4,096 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

// An Excel 97 (or Excel 5.0/95) workbook stream encrypted with `password`: a FILEPASS record put
// after its first BOF (the sheets' stream positions moved past it), then every record body
// encrypted but those Excel leaves in the clear (BOF, FILEPASS, INTERFACEHDR, ...; a sheet entry's
// position). Xor: the obfuscation of Excel 5.0/95, whose FILEPASS in an Excel 5.0/95 stream holds
// only its key and verifier (a password of at most 15 characters).
enum class XlsCipher { Rc4, CryptoApi, Xor };
std::string encrypt_xls_stream(const std::string& stream, const std::string& password, XlsCipher cipher,
                               std::uint32_t key_bits = 128);
// Where the FILEPASS record's body starts in such a stream (right after the BIFF8 BOF record).
constexpr std::size_t kFilePassBody = 4 + 16 + 4;

// The two streams of an Office Open XML package encrypted with `password`, in order:
// "EncryptionInfo" and "EncryptedPackage". Standard: version 4.2, AES in ECB with `key_bits`.
// Agile: version 4.4, `hash` ("SHA1", "SHA256", "SHA384", "SHA512") and AES-CBC with `key_bits`,
// `spin_count` rounds, the data integrity HMAC over the stream as stored.
struct PackageEncryption {
  bool agile = true;
  std::uint32_t key_bits = 256;
  std::string hash = "SHA512";
  std::uint32_t spin_count = 100'000;
  // The package stream padded to whole sectors (the integrity HMAC over it padded), as
  // `write_compound` stores it; otherwise as Office writes it, the stated size and the encrypted
  // blocks only (for `write_compound` with exact sizes).
  bool padded = true;
};
std::vector<std::pair<std::string, std::string>> encrypt_package(const std::string& zip, const std::string& password,
                                                                 const PackageEncryption& how);

}  // namespace kv::test
