/*
 * Writes a path's raw bytes as one double-quoted run of printable text. The bytes are walked one
 * UTF-8 sequence at a time; the character's Unicode category decides between copying it and
 * spelling out its code point, and a byte that starts no valid sequence is shown alone in hex.
 */
#include "files/path_text.h"

#include "core/utf8.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>

namespace kv::files {

namespace {

std::size_t utf8_seq(std::string_view s, std::size_t i, char32_t& cp) { return utf8::sequence(s, i, &cp); }

bool prints_on_its_own(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted_path(const std::filesystem::path& p) {
  static const char* hex = "0123456789abcdef";
  const std::string& s = p.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = utf8_seq(s, i, cp);
    if (!n) {
      // Char may be signed; as unsigned, 0xFF splits into 15 and 15 and gives \xff, where a
      // negative value would index before the table.
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      ++i;
      continue;
    }
    i += n;
    switch (cp) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (cp == ' ' || prints_on_its_own(cp)) {
      utf8::append(out, cp);
    } else {
      char buf[16];
      int len = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf, static_cast<std::size_t>(len));
    }
  }
  out += '"';
  return out;
}

}  // namespace kv::files
