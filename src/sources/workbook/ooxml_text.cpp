/*
 * Parses spreadsheet cell references into zero-based positions and decodes the escapes of stored
 * strings, each in one pass from left to right.
 */
#include "sources/workbook/ooxml_text.h"

#include "core/text.h"
#include "core/utf8.h"

namespace kv::workbook {

std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && ref[i] == '$') ++i;
  std::size_t letters = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    // Base 26 with A as 1: "AB" is 1 * 26 + 2 = 28, and the final minus one makes it column 27.
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    if (++letters > 6) return std::nullopt;
  }
  if (i < ref.size() && ref[i] == '$') ++i;
  std::uint64_t row = 0;
  std::size_t digits = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    // The caps of 6 letters and 10 digits keep both sums far from 64-bit overflow, so the range
    // test after the loop is reliable.
    if (++digits > 10) return std::nullopt;
  }
  if (letters == 0 || digits == 0 || row == 0 || row > UINT32_MAX || col > UINT32_MAX) return std::nullopt;
  return CellRef{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

void append_utf8(std::string& out, std::uint32_t cp) { utf8::append(out, cp); }

std::string decode_ooxml_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // The bound guarantees all seven characters of an escape. Decoding consumes the closing
    // underscore, so it cannot open another escape: "_x005F_x0041_" becomes "_x0041_".
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      std::uint32_t cp = 0;
      bool ok = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = text::hex_digit_value(s[k]);
        cp = cp << 4 | static_cast<std::uint32_t>(d < 0 ? 0 : d);
        if (d < 0) ok = false;
      }
      if (ok) {
        append_utf8(out, cp);
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace kv::workbook
