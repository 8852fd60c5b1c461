// Workbooks encrypted as Excel encrypts them: with its default password they read as the same
// workbook unencrypted does; with another password they are refused as protected; a damaged
// encryption record, header or package is refused naming what is wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/base64.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/compound_file.h"
#include "sources/workbook/workbook.h"
#include "support/temp_dir.h"
#include "workbook/encrypt_fixture.h"
#include "workbook/fixture_book.h"
#include "workbook/whole_range.h"

using namespace kv::workbook;
using namespace kv::test;

namespace {

// Excel's published default password, as the files in these tests are encrypted with it.
const std::string kDefault = "VelvetSweatshop";

// Binary mode keeps line-end translation out. A file that cannot be opened gives an empty string,
// not an error.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every sheet's name and cells, or the error that opening or reading gave.
std::vector<std::string> contents(const std::filesystem::path& path) {
  auto wb = open_workbook(path, kv::env::Env::posix());
  // A failed open becomes a one-entry list, so the tests can compare refusals and readable
  // workbooks in the same way.
  if (!wb) return {"error: " + wb.error()};
  std::vector<std::string> out;
  for (const auto& name : (*wb)->sheet_names()) {
    out.push_back("sheet " + name);
    auto range = kv::test::whole_range(**wb, name);
    if (!range) {
      out.push_back("error: " + range.error());
      // An unreadable sheet leaves its error in the list and the remaining sheets are still read.
      continue;
    }
    // Each line has row, column, kind and text. With the kind in it, a number and a text that look
    // alike do not compare equal. Empty cells are left out.
    range->each_stored([&](std::uint64_t r, std::uint64_t c, const Cell& cell) {
      if (!cell.is_empty())
        out.push_back(std::to_string(r) + "," + std::to_string(c) + " " + std::to_string(int(cell.kind)) + ":" +
                      worksheet_cell_text(cell));
    });
  }
  return out;
}

// An Excel 97 workbook stream over several 1024-byte blocks: an INTERFACEHDR (left in the clear),
// a shared string table continued in a CONTINUE record, and 300 rows of text and numbers.
std::string long_xls_stream() {
  // Writes each string as a two-byte length, a zero flag byte and its characters. Only the low
  // length byte is filled, which is enough for these texts of at most eight characters.
  auto sst_strings = [](int from, int to) {
    std::string p;
    for (int i = from; i < to; ++i) {
      const std::string s = "text " + std::to_string(i);
      p += static_cast<char>(s.size());
      p += '\0';
      p += '\0';
      p += s;
    }
    return p;
  };
  std::string globals;
  biff_record(globals, 0x00E1, std::string("\xB0\x04", 2));
  std::string sst(8, '\0');
  // Sets the low byte of both 32-bit counts to 200, which must match the strings written in the
  // two records below.
  sst[0] = sst[4] = static_cast<char>(200);
  biff_record(globals, 0x00FC, sst + sst_strings(0, 100));
  // The second hundred strings go in the continuation record. The split falls between two strings,
  // so none runs across the records.
  biff_record(globals, 0x003C, sst_strings(100, 200));
  std::string cells;
  // Each row adds a 14-byte text record and an 18-byte number record. The 300 rows come to 9,600
  // bytes, so records cross the 1,024-byte key blocks at many different places.
  for (std::uint16_t r = 0; r < 300; ++r) {
    std::string at(6, '\0');
    std::memcpy(&at[0], &r, 2);
    // Rows 200 to 299 use strings 0 to 99 again, which keeps the index inside the table.
    const std::uint32_t index = r % 200;
    biff_record(cells, 0x00FD, at + std::string(reinterpret_cast<const char*>(&index), 4));
    // Bytes 0 and 1 of `at` hold the row and bytes 2 and 3 the column, so this moves the same row
    // on to column 1 for its number.
    at[2] = 1;
    const double v = r * 1.5;
    biff_record(cells, 0x0203, at + std::string(reinterpret_cast<const char*>(&v), 8));
  }
  return xls_stream(0x0600, "Long", globals, cells);
}

// The workbook stream of the committed sample (written by a spreadsheet library).
std::string sample_xls_stream() {
  auto file = CompoundFile::read(fixture_dir() / "sample.xls", kv::env::Env::posix());
  auto stream = file->stream({"Workbook"});
  return *stream;
}

// The sample book with a sheet of 1,500 cells more, so that its package spans several 4096-byte
// segments once encrypted.
FxBook larger_book() {
  FxBook book = sample_book();
  FxSheet big{"Big", false, {}};
  for (std::uint32_t r = 0; r < 500; ++r) {
    // 7919 shares no factor with 1000, so the 500 rows get 500 different texts: row 1 gives 919
    // and row 2 gives 838.
    big.cells.push_back({r, 0, FxValue::str("row " + std::to_string(r * 7919 % 1000))});
    big.cells.push_back({r, 1, FxValue::number(r * 0.37)});
    big.cells.push_back({r, 2, FxValue::number(r * 104729.0)});
  }
  book.sheets.push_back(std::move(big));
  return book;
}

std::string protected_text() { return password_protected_text(); }

// Copies in the machine's own byte order, which matches the streams' low-byte-first fields on a
// little-endian machine. The four bytes must already exist, as nothing is appended.
void put_u32(std::string& s, std::size_t at, std::uint32_t v) { std::memcpy(&s[at], &v, 4); }
std::uint32_t get_u32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &s[at], 4);
  return v;
}

}  // namespace

// The plain stream is stored and read first, and its contents are the expected result for the same
// stream under each cipher, so the test needs no list of cells of its own.
TEST(EncryptedXls, DefaultPasswordReadsAsThePlainWorkbook) {
  struct Case {
    const char* name;
    XlsCipher cipher;
    std::uint32_t bits;
  };
  // Only the CryptoApi rows use the key size. The 40-bit one also covers the zero-filled key and
  // the size written as 0.
  const Case cases[] = {{"rc4", XlsCipher::Rc4, 128},
                        {"cryptoapi_128", XlsCipher::CryptoApi, 128},
                        {"cryptoapi_56", XlsCipher::CryptoApi, 56},
                        {"cryptoapi_40", XlsCipher::CryptoApi, 40},
                        {"xor", XlsCipher::Xor, 0}};
  TempDir dir;
  for (const auto& [kind, plain] : {std::pair{"sample", sample_xls_stream()}, std::pair{"long", long_xls_stream()}}) {
    write_compound(dir / "plain.xls", {{"Workbook", plain}});
    const auto want = contents(dir / "plain.xls");
    // Guards the comparison: if the plain file gave only an error, the encrypted one could match
    // it with the same error. The message prints that first entry.
    ASSERT_GT(want.size(), 3u) << kind << ": " << want.front();
    for (const auto& c : cases) {
      const auto path = dir / (std::string(kind) + "_" + c.name + ".xls");
      write_compound(path, {{"Workbook", encrypt_xls_stream(plain, kDefault, c.cipher, c.bits)}});
      EXPECT_EQ(contents(path), want) << kind << " " << c.name;
    }
  }
}

// An Excel 5.0/95 workbook under the default password, obfuscated as Excel 5.0/95 does it (the
// FILEPASS of key and verifier only) or encrypted with RC4 as Excel 97 does, reads as the plain
// one; under another password it is refused as protected.
TEST(EncryptedXls, Excel95WorkbookUnderTheDefaultPassword) {
  std::vector<Biff5Cell> cells;
  for (std::uint16_t r = 0; r < 120; ++r) {
    // The literal ends right after \xC4; digits written inside it would be taken as part of the
    // hex escape. The byte lies above ASCII, so text decoding is checked as well.
    cells.push_back({r, 0, "Zeile \xC4" + std::to_string(r), {}, false});
    cells.push_back({r, 1, {}, r * 2.5, false});
    cells.push_back({r, 2, {}, 45292.0 + r, true});
  }
  const std::string plain = biff5_stream("Bl\xE4tter", cells);
  TempDir dir;
  write_compound(dir / "plain.xls", {{"Book", plain}});
  const auto want = contents(dir / "plain.xls");
  // One sheet line and three cells in each of 120 rows make 361 entries, so a missing cell or an
  // open error stops the test here.
  ASSERT_EQ(want.size(), 1u + 3 * 120) << want.front();
  for (const auto& [name, cipher] : {std::pair{"xor", XlsCipher::Xor}, std::pair{"rc4", XlsCipher::Rc4}}) {
    write_compound(dir / "book.xls", {{"Book", encrypt_xls_stream(plain, kDefault, cipher)}});
    EXPECT_EQ(contents(dir / "book.xls"), want) << name;
    // Overwrites the same file with the same workbook under another password, so only the password
    // differs between the two expectations.
    write_compound(dir / "book.xls", {{"Book", encrypt_xls_stream(plain, "secret", cipher)}});
    EXPECT_EQ(contents(dir / "book.xls"), std::vector<std::string>{"error: " + protected_text()}) << name;
  }
}

// Each case encrypts the sample afresh, changes a few stored bytes if it has a change, and expects
// exactly one error. The changes come after encryption, so they hit the record as a reader finds
// it.
TEST(EncryptedXls, AnotherPasswordOrADamagedRecord) {
  const std::string damaged = "Xls error: the encryption record (FILEPASS) is damaged: ";
  // Offsets from fp follow the order in which the encryptor writes FILEPASS. The type is at 0 and
  // the record's length at fp - 2. For RC4 the version is at 2 and 4, the salt at 6 and the
  // verifier at 22; for XOR the key is at 2 and the verifier at 4.
  const std::size_t fp = kFilePassBody;
  // CryptoAPI: the header follows type, version, flags and its size (14 bytes); then the verifier.
  auto verifier_at = [&](const std::string& s) { return fp + 14 + get_u32(s, fp + 10); };
  struct Case {
    const char* name;
    XlsCipher cipher;
    std::string password;
    std::function<void(std::string&)> change;
    std::string want;
  };
  // The cut-short cases lower only the stated length, to 4 of 6 bytes for XOR and to 40 of 54 for
  // RC4. In the CryptoAPI cases the header starts at fp + 14, so its cipher is at fp + 22 and its
  // key size at fp + 30.
  const Case cases[] = {
      {"rc4, another password", XlsCipher::Rc4, "secret", {}, protected_text()},
      {"cryptoapi, another password", XlsCipher::CryptoApi, "secret", {}, protected_text()},
      // A verifier that does not hold cannot be told from another password's.
      {"rc4, verifier altered", XlsCipher::Rc4, kDefault, [&](std::string& s) { s[fp + 22] ^= 1; }, protected_text()},
      {"xor obfuscation, another password", XlsCipher::Xor, "secret", {}, protected_text()},
      // The key and the verifier must both be the default password's.
      {"xor obfuscation, verifier altered", XlsCipher::Xor, kDefault, [&](std::string& s) { s[fp + 4] ^= 1; },
       protected_text()},
      {"xor obfuscation, key altered", XlsCipher::Xor, kDefault, [&](std::string& s) { s[fp + 2] ^= 1; },
       protected_text()},
      {"xor record cut short", XlsCipher::Xor, kDefault, [&](std::string& s) { s[fp - 2] = 4; },
       damaged + "it is cut short"},
      {"unknown type", XlsCipher::Rc4, kDefault, [&](std::string& s) { s[fp] = 2; },
       damaged + "its encryption type 2 is not one Excel writes (0 or 1)"},
      {"unknown version", XlsCipher::Rc4, kDefault, [&](std::string& s) { s[fp + 4] = 2; },
       damaged + "its encryption version 1.2 is not one Excel writes (1.1, or 2.2 to 4.2)"},
      {"rc4 record cut short", XlsCipher::Rc4, kDefault, [&](std::string& s) { s[fp - 2] = 40; },
       damaged + "it is cut short"},
      {"cryptoapi, AES named", XlsCipher::CryptoApi, kDefault, [&](std::string& s) { put_u32(s, fp + 22, 0x660E); },
       damaged + "it names cipher 0x660E, where a workbook of this kind is encrypted with RC4 (0x6801)"},
      {"cryptoapi, key size", XlsCipher::CryptoApi, kDefault, [&](std::string& s) { put_u32(s, fp + 30, 130); },
       damaged + "its key size of 130 bits is not one RC4 is used with (40 to 128, in steps of 8)"},
      {"cryptoapi, header size", XlsCipher::CryptoApi, kDefault, [&](std::string& s) { put_u32(s, fp + 10, 4000); },
       damaged + "its header size 4000 does not fit the record"},
      {"filepass twice", XlsCipher::Rc4, kDefault,
       [&](std::string& s) {
         // Copies the whole record, its 4-byte header and the body length read from both length
         // bytes: 58 bytes for RC4.
         const std::string record = s.substr(fp - 4, 4 + (static_cast<unsigned char>(s[fp - 2]) | s[fp - 1] << 8));
         s.insert(fp - 4 + record.size(), record);
       },
       "Xls error: the workbook holds more than one encryption record (FILEPASS)"},
      {"filepass after a record it would encrypt", XlsCipher::Rc4, kDefault,
       [&](std::string& s) {
         std::string write_access;
         biff_record(write_access, 0x005C, "someone");
         // fp - 4 is where the FILEPASS header starts, so the new record lands between BOF and
         // FILEPASS.
         s.insert(fp - 4, write_access);
       },
       "Xls error: the encryption record (FILEPASS) comes after records it encrypts"},
      {"cryptoapi, verifier hash size", XlsCipher::CryptoApi, kDefault,
       [&](std::string& s) { put_u32(s, verifier_at(s) + 36, 19); },
       damaged + "its verifier hash size is 19 bytes, not 20"},
  };
  TempDir dir;
  const std::string plain = sample_xls_stream();
  for (const auto& c : cases) {
    std::string stream = encrypt_xls_stream(plain, c.password, c.cipher);
    // A case given {} holds an empty function, which tests as false, and calling it would throw;
    // its stream is stored unchanged.
    if (c.change) c.change(stream);
    write_compound(dir / "book.xls", {{"Workbook", stream}});
    // Comparing the whole list also checks that no sheet or cell is returned beside the error.
    EXPECT_EQ(contents(dir / "book.xls"), std::vector<std::string>{"error: " + c.want}) << c.name;
  }
}

TEST(EncryptedPackages, DefaultPasswordReadsAsThePlainWorkbook) {
  struct Case {
    const char* name;
    PackageEncryption how;
  };
  // Fields left out keep their defaults, so these packages are all padded to whole sectors. The
  // Standard rows need no hash or spin count, as that branch reads neither.
  const Case cases[] = {
      {"standard_aes128", {false, 128}},
      {"standard_aes192", {false, 192}},
      {"standard_aes256", {false, 256}},
      {"agile_sha1_aes128", {true, 128, "SHA1", 1000}},
      {"agile_sha256_aes192", {true, 192, "SHA256", 1000}},
      {"agile_sha384_aes256", {true, 256, "SHA384", 1000}},
      {"agile_sha512_aes256", {true, 256, "SHA512", 100'000}},  // as Excel writes them
  };
  TempDir dir;
  const FxBook book = larger_book();
  for (const char* ext : {"xlsx", "xlsb"}) {
    const auto plain = dir / (std::string("plain.") + ext);
    if (std::string(ext) == "xlsx")
      write_xlsx(plain, book);
    else
      write_xlsb(plain, book);
    const std::string zip = read_bytes(plain);
    // More than two full segments means at least three, so the IV that changes with the segment
    // number is used beyond segment 0.
    ASSERT_GT(zip.size(), 2u * 4096) << ext;  // several segments
    const auto want = contents(plain);
    // Makes sure the plain file was really read: an error entry in front would otherwise be what
    // the encrypted files are compared with.
    ASSERT_EQ(want.front(), "sheet Data") << ext;
    for (const auto& c : cases) {
      // Encrypted once per case and stored under three names, so a difference between the names
      // can come only from the name.
      const auto streams = encrypt_package(zip, kDefault, c.how);
      // By its own extension, by another workbook's, and by none.
      for (std::string name : {std::string("book.") + ext, std::string("book.xls"), std::string("book.bin")}) {
        write_compound(dir / name, streams);
        EXPECT_EQ(contents(dir / name), want) << ext << " " << c.name << " as " << name;
      }
    }
  }
}

TEST(EncryptedPackages, AnotherPasswordOrADamagedPackage) {
  const std::string header = "Xlsx error: the encryption header (EncryptionInfo) is damaged: ";
  const PackageEncryption standard{false, 128}, agile{true, 256, "SHA512", 1000};
  // A change of the descriptor keeps the stream's length, which ends in spaces.
  auto in_info = [](std::string from, std::string to) {
    // The inner function is kept in the case table and runs after the outer call has returned, so
    // it holds its own copies of the strings.
    return [=](std::vector<std::pair<std::string, std::string>>& s) {
      // Finds the first match only. keyData is written before encryptedKey and has the same
      // attributes, so the hash changes land in keyData, as the expected messages say.
      const auto at = s[0].second.find(from);
      // A failed assertion here leaves only this function; the case then goes on with an unchanged
      // descriptor and fails its comparison too.
      ASSERT_NE(at, std::string::npos) << from;
      s[0].second.replace(at, from.size(), to);
      // Brings back the old length by adding or dropping spaces at the end. Swapping the
      // 16-character spin count for the 20-character one drops four spaces.
      s[0].second.resize(s[0].second.size() + from.size() - to.size(), ' ');
    };
  };
  // The Base64 value of an attribute, decoded, changed in one byte and encoded again.
  auto flip_value = [](std::string attribute) {
    return [=](std::vector<std::pair<std::string, std::string>>& s) {
      std::string& info = s[0].second;
      // Skips the attribute's name, the equals sign and the opening quote, then takes everything
      // up to the closing quote.
      const auto from = info.find(attribute + "=\"") + attribute.size() + 2, to = info.find('"', from);
      auto bytes = kv::base64::decode(info.substr(from, to - from));
      ASSERT_TRUE(bytes);
      (*bytes)[0] ^= 1;
      // The decoded length is unchanged, so the Base64 text has the same length and nothing after
      // it moves.
      info.replace(from, to - from, kv::base64::encode(*bytes));
    };
  };
  TempDir dir;
  write_xlsx(dir / "plain.xlsx", sample_book());
  const std::string zip = read_bytes(dir / "plain.xlsx");
  // Salts differ between calls but the length does not, so this size also holds for the package
  // encrypted again in the last case.
  const std::size_t stored = encrypt_package(zip, kDefault, standard)[1].second.size();
  struct Case {
    const char* name;
    PackageEncryption how;
    std::string password;
    // Gets both streams, [0] being EncryptionInfo and [1] EncryptedPackage, and edits them in
    // place before they are stored.
    std::function<void(std::vector<std::pair<std::string, std::string>>&)> change;
    std::string want;
  };
  // With the key value altered, the password's verifier still holds but the package key comes out
  // wrong, so the HMAC check is what fails. In Standard's EncryptionInfo the header size is at 8
  // and the header at 12. Four bytes of 04 read as version 0x0404 twice, which is 1028.1028. A
  // size of 0 with 1 in its upper half is 4294967296; the stored size less 8 leaves out the size
  // field.
  const Case cases[] = {
      {"standard, another password", standard, "secret", {}, protected_text()},
      {"agile, another password", agile, "secret", {}, protected_text()},
      {"agile, package altered", agile, kDefault, [](auto& s) { s[1].second[100] ^= 1; },
       "Xlsx error: the encrypted package (EncryptedPackage) is damaged: its data integrity check (HMAC) fails"},
      {"agile, integrity value altered", agile, kDefault, flip_value("encryptedHmacValue"),
       "Xlsx error: the encrypted package (EncryptedPackage) is damaged: its data integrity check (HMAC) fails"},
      {"agile, key value altered", agile, kDefault, flip_value("encryptedKeyValue"),
       "Xlsx error: the encrypted package (EncryptedPackage) is damaged: its data integrity check (HMAC) fails"},
      {"agile, spin count past the format's", agile, kDefault, in_info("spinCount=\"1000\"", "spinCount=\"10000001\""),
       header + "its encryptedKey element gives spinCount as \"10000001\", which is not a number from 0 to 10000000"},
      {"agile, unknown hash", agile, kDefault, in_info("hashAlgorithm=\"SHA512\"", "hashAlgorithm=\"MD5\""),
       header + "its keyData element names hash MD5, where SHA1, SHA256, SHA384 or SHA512 is what this reader knows"},
      {"agile, hash size", agile, kDefault, in_info("hashSize=\"64\"", "hashSize=\"20\""),
       header + "its keyData element gives a hash size of 20 for SHA512"},
      {"agile, no integrity", agile, kDefault, in_info("<dataIntegrity ", "<dataintegrity "),
       header + "its descriptor has no dataIntegrity element"},
      {"agile, descriptor cut", agile, kDefault, in_info("</keyEncryptors>", "</keyEncryptorz>"),
       header + "its descriptor is not well-formed XML: mismatched tag at line 2"},
      {"standard, verifier hash size", standard, kDefault,
       [](auto& s) { put_u32(s[0].second, 12 + get_u32(s[0].second, 8) + 36, 19); },
       header + "its verifier hash size is 19 bytes, not 20"},
      {"standard, RC4 named", standard, kDefault, [](auto& s) { put_u32(s[0].second, 12 + 8, 0x6801); },
       header + "it names cipher 0x6801, where an encrypted package uses AES (0x660E, 0x660F or 0x6610)"},
      {"unknown version", standard, kDefault, [](auto& s) { s[0].second.replace(0, 4, "\x04\x04\x04\x04"); },
       header + "its version 1028.1028 is not one Office writes (2.2 to 4.2 for Standard, 4.4 for Agile encryption)"},
      {"standard, past the bound", standard, kDefault,
       [](auto& s) { put_u32(s[1].second, 0, 0), put_u32(s[1].second, 4, 1); },
       "Xlsx error: the encrypted package holds 4294967296 bytes, more than the 1 GiB an encrypted workbook may hold "
       "(it "
       "is decrypted in memory)"},
      {"standard, cut short", standard, kDefault, [](auto& s) { put_u32(s[1].second, 0, 1u << 20); },
       "Xlsx error: the encrypted package (EncryptedPackage) is damaged: it states 1048576 bytes but holds " +
           std::to_string(stored - 8)},
  };
  for (const auto& c : cases) {
    // Each case starts from freshly encrypted streams, so one case's change cannot reach the next.
    auto streams = encrypt_package(zip, c.password, c.how);
    if (c.change) c.change(streams);
    write_compound(dir / "book.xlsx", streams);
    EXPECT_EQ(contents(dir / "book.xlsx"), std::vector<std::string>{"error: " + c.want}) << c.name;
  }
}

// The files these tests encrypt, decrypted by an independent implementation of the Office
// encryption formats (the Debian package python3-msoffcrypto-tool, which the set-up installs):
// each comes back as the workbook it was made from, so the reader above is held to the formats as
// others read them, not only to this suite's own encryptor.
TEST(EncryptedWorkbooks, AnIndependentDecryptorReadsTheseFilesAsThePlainOnes) {
  TempDir dir;
  const auto script = dir / "decrypt.py";
  {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(script) << "import sys, msoffcrypto\n"
                             "with open(sys.argv[1], 'rb') as i, open(sys.argv[2], 'wb') as o:\n"
                             "  f = msoffcrypto.OfficeFile(i)\n"
                             "  f.load_key(password=sys.argv[3])\n"
                             "  f.decrypt(o)\n";
  }
  auto decrypt = [&](const std::filesystem::path& in, const std::filesystem::path& out) {
    const std::string command =
        "/usr/bin/python3 " + script.string() + " " + in.string() + " " + out.string() + " " + kDefault;
    // An exception in the script makes Python exit with a nonzero status, so a refused password or
    // a malformed file is reported as false.
    return std::system(command.c_str()) == 0;
  };

  // Stated at their own sizes: a Workbook stream's records run to its end.
  const std::string xls_plain = long_xls_stream();
  // In the compound file format, streams under 4,096 bytes are kept in the mini stream. The size
  // is stated exactly here, so the stream has to be long enough for ordinary sectors.
  ASSERT_GE(xls_plain.size(), 4096u);
  write_compound(dir / "plain.xls", {{"Workbook", xls_plain}}, true);
  const auto xls_want = contents(dir / "plain.xls");
  // Runs the two RC4 kinds only; XOR is not part of this comparison.
  for (const auto& [name, cipher] : {std::pair{"rc4", XlsCipher::Rc4}, std::pair{"cryptoapi", XlsCipher::CryptoApi}}) {
    const auto path = dir / (std::string(name) + ".xls");
    write_compound(path, {{"Workbook", encrypt_xls_stream(xls_plain, kDefault, cipher)}}, true);
    const auto out = dir / (std::string(name) + "_decrypted.xls");
    // Stops the test when decryption fails, as there would be no usable output to compare.
    ASSERT_TRUE(decrypt(path, out)) << name;
    // The other tool's output and this reader's own view of the encrypted file are both held to
    // the plain workbook, so a failure shows which side differs.
    EXPECT_EQ(contents(out), xls_want) << name;
    EXPECT_EQ(contents(path), xls_want) << name;
  }

  write_xlsx(dir / "plain.xlsx", larger_book());
  const std::string zip = read_bytes(dir / "plain.xlsx");
  const auto xlsx_want = contents(dir / "plain.xlsx");
  // The package as Office stores it: the stated size, then the encrypted blocks, and no more.
  for (const auto& [name, how] : {std::pair{"standard", PackageEncryption{false, 128, "SHA1", 0, false}},
                                  std::pair{"agile", PackageEncryption{true, 256, "SHA512", 100'000, false}}}) {
    const auto path = dir / (std::string(name) + ".xlsx");
    // The cases set padded to false, so the package ends with its last encrypted block, and for
    // Agile the HMAC covers just those bytes.
    write_compound(path, encrypt_package(zip, kDefault, how), true);
    const auto out = dir / (std::string(name) + "_decrypted.xlsx");
    ASSERT_TRUE(decrypt(path, out)) << name;
    // Compares bytes, not cells: the decrypted file matches only if the zero fill of the last
    // block was cut off at the stated size.
    EXPECT_EQ(read_bytes(out), zip) << name;
    EXPECT_EQ(contents(path), xlsx_want) << name;
  }
}
