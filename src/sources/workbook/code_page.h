// The 8-bit strings of Excel 5.0/95 workbooks (BIFF5) in the workbook's code page, as UTF-8.
// Windows-1252, the common one and the one assumed when the workbook names none or one not
// known, is decoded as the text sources decode it; other code pages through ICU. Built once per
// workbook; `decode` is const and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::workbook {

class CodePageText {
 public:
  // `code_page` as the CODEPAGE record holds it (1252, 1250, 10000, 932, ...).
  explicit CodePageText(std::uint32_t code_page = 1252);
  std::string decode(std::string_view bytes) const;

 private:
  enum class Kind { Windows1252, Table, Converter } kind_ = Kind::Windows1252;
  std::array<std::string, 256> table_;  // Table: the UTF-8 of each byte
  std::string converter_;               // Converter: ICU's name of a multi-byte code page
};

}  // namespace kv::workbook
