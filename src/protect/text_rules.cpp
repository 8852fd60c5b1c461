#include "protect/text_rules.h"

#include "core/text.h"
#include "core/utf8.h"

namespace kv::protect {

std::string squeeze_upper(std::string_view s) {
  if (text::is_ascii(s)) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
      if (text::is_white_space(c)) continue;
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
    }
    return out;
  }
  return text::to_upper(text::remove_white_space(s));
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
