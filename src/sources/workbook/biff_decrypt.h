// Legacy binary workbooks (Excel 5.0/95, Excel 97 and later) encrypted with a password: the
// FILEPASS record read, the password checked against its verifier, and the workbook stream
// decrypted in place. XOR obfuscation (Excel 5.0/95's only kind, still written by later Excel),
// RC4 (the MD5-based form of Excel 97/2000) and CryptoAPI RC4 (SHA-1 based) are read with Excel's
// default password. Pure computation; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sources/workbook/office_crypto.h"

namespace kv::workbook {

// Whether a record's body stays in the clear in an encrypted workbook (BOF, FILEPASS,
// INTERFACEHDR, USREXCL, FILELOCK, RRDINFO, RRDHEAD).
bool biff_record_in_the_clear(std::uint16_t type);

// Decrypts the whole workbook `stream` in place with the default password, as its FILEPASS
// record `filepass` (the record's body) says: in an Excel 5.0/95 stream (`biff5`) a body of four
// bytes is the XOR obfuscation's key and verifier, any other is read as Excel 97's. Record
// headers, and the records and fields Excel leaves in the clear (BOF, FILEPASS, INTERFACEHDR and
// the others, a sheet entry's stream position), stay as they are; the key stream still runs on
// over them.
std::expected<void, office_crypto::EncryptionError> decrypt_biff_stream(std::string& stream, std::string_view filepass,
                                                                        bool biff5 = false);

}  // namespace kv::workbook
