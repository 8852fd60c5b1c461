// Office Open XML workbooks (xlsx, xlsb) encrypted with a password travel in a compound document
// as two streams: "EncryptionInfo" (how) and "EncryptedPackage" (the zip package, encrypted).
// This decrypts the package in memory with Excel's default password: Standard encryption (AES
// in ECB, the key from SHA-1 over 50,000 rounds, a verifier) and Agile encryption (an XML
// descriptor: AES-CBC in 4096-byte segments with their own IVs, SHA-1 to SHA-512, the password's
// verifier and the package's data integrity HMAC checked). Pure computation; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "sources/workbook/compound_file.h"
#include "sources/workbook/office_crypto.h"

namespace kv::workbook {

// The most an encrypted package may hold once decrypted: it is decrypted in memory.
inline constexpr std::uint64_t kMaxEncryptedPackage = std::uint64_t{1} << 30;

// The package of a compound document that holds one, decrypted: the zip archive's bytes.
std::expected<std::string, office_crypto::EncryptionError> decrypt_package(const CompoundFile& file);

}  // namespace kv::workbook
