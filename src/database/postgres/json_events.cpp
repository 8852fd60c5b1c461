/*
 * Decodes one JSON string literal in a single forward pass, giving walk both the text and the
 * offset to resume from.
 */
#include "database/postgres/json_events.h"

#include "core/text.h"
#include "core/utf8.h"

namespace kv::database::pgjson {

std::size_t unescaped_string(std::string_view j, std::size_t at, std::string& out) {
  std::size_t i = at + 1;
  for (; i < j.size() && j[i] != '"'; ++i) {
    if (j[i] != '\\' || i + 1 >= j.size()) {
      out.push_back(j[i]);
      continue;
    }
    const char e = j[++i];
    if (e == 'u' && i + 4 < j.size()) {
      char32_t cp = 0;
      for (int k = 1; k <= 4; ++k) cp = cp * 16 + static_cast<char32_t>(text::hex_digit_value(j[i + k]));
      i += 4;
      if (cp >= 0xD800 && cp < 0xDC00 && j.substr(i + 1, 2) == "\\u" && i + 6 < j.size()) {
        char32_t low = 0;
        for (int k = 3; k <= 6; ++k) low = low * 16 + static_cast<char32_t>(text::hex_digit_value(j[i + k]));
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      utf8::append(out, cp);
    } else {
      // An escaped quote, slash or backslash stands for itself.
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e);
    }
  }
  // An unclosed string gives size + 1, which walk's bounds tests take as the end.
  return i + 1;
}

}  // namespace kv::database::pgjson
