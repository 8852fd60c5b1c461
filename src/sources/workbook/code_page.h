// The 8-bit texts of legacy binary workbooks in the workbook's code page (the CODEPAGE record),
// as UTF-8: Excel 5.0/95 strings, and the one-byte LABEL form an Excel 97 workbook may hold.
// Every code page Excel writes maps to its converter in one table; a number the table does not
// hold is refused, naming it, and is never read as another code page; nor is a text holding a byte
// or sequence its code page does not map read with a substitute. Windows-1252 is decoded
// as the text sources decode it, the others through ICU. Built once per workbook; `decode` is
// const and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv::workbook {

class CodePageText {
 public:
  // Windows-1252.
  CodePageText() = default;
  // `code_page` as the CODEPAGE record holds it (1252, 1250, 10000, 932, ...). The error names
  // the number and says what to do.
  static std::expected<CodePageText, std::string> open(std::uint32_t code_page);
  // The converter name a code page number maps to; empty when the table holds no such number.
  static std::string converter_name(std::uint32_t code_page);
  // The bytes as UTF-8; none when they hold a byte or sequence the code page does not map.
  std::optional<std::string> decode(std::string_view bytes) const;
  // What is wrong with a text `decode` refused, to follow "the text ... that ".
  std::string not_mapped() const;

 private:
  enum class Kind { Windows1252, Table, Converter } kind_ = Kind::Windows1252;
  std::array<std::string, 256> table_;  // Table: the UTF-8 of each byte, empty where it maps none
  std::string converter_;               // Converter: ICU's name of a multi-byte code page
  std::uint32_t code_page_ = 1252;
};

}  // namespace kv::workbook
