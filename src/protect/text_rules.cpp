#include "protect/text_rules.h"

#include "core/text.h"
#include "core/utf8.h"

namespace kv::protect {

std::string squeeze_upper(std::string_view s) {
  std::string out;
  squeeze_upper_into(out, s);
  return out;
}

void squeeze_upper_into(std::string& out, std::string_view s) {
  if (text::is_ascii(s)) {
    // Every character is written and kept unless it is ASCII White_Space (tab to CR, space):
    // no branch per character.
    out.resize_and_overwrite(s.size(), [&](char* o, std::size_t) {
      std::size_t n = 0;
      for (unsigned char c : s) {
        o[n] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        n += !(c == ' ' || (c >= 0x09 && c <= 0x0D));
      }
      return n;
    });
    return;
  }
  out = text::to_upper(text::remove_white_space(s));
}

std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> out;
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    out.push_back(i);
    utf8::next(s, i);
  }
  out.push_back(s.size());
  return out;
}

}  // namespace kv::protect
