#include "protect/text_rules.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kv::protect {

namespace {

// Next code point at byte `i`; invalid bytes come back as U+FFFD and advance by one.
inline char32_t next_cp(std::string_view s, std::size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  if (c < 0) {
    i += 1;
    return 0xFFFD;
  }
  i = static_cast<std::size_t>(pos);
  return static_cast<char32_t>(c);
}

inline bool ascii_ws(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// One case map per thread (root locale: the default, language-neutral mappings).
UCaseMap* case_map() {
  struct Holder {
    UCaseMap* m = nullptr;
    Holder() {
      UErrorCode err = U_ZERO_ERROR;
      m = ucasemap_open("", 0, &err);
      if (U_FAILURE(err)) m = nullptr;
    }
    ~Holder() {
      if (m) ucasemap_close(m);
    }
  };
  thread_local Holder h;
  return h.m;
}

std::string map_case(std::string_view s, bool upper) {
  UCaseMap* cm = case_map();
  if (!cm) return std::string(s);
  std::string out(s.size() + s.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = upper ? ucasemap_utf8ToUpper(cm, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                               static_cast<int32_t>(s.size()), &err)
                      : ucasemap_utf8ToLower(cm, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                               static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::string(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(s);
}

}  // namespace

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return ascii_ws(static_cast<unsigned char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!is_white_space(next_cp(s, i))) break;
    b = i;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the previous code point.
    std::size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    std::size_t i = st;
    char32_t c = next_cp(s, i);
    if (i != e) {  // not a whole code point: treat the last byte alone
      st = e - 1;
      c = 0xFFFD;
    }
    if (!is_white_space(c)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

std::string remove_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t st = i;
    char32_t c = next_cp(s, i);
    if (!is_white_space(c)) out.append(s.substr(st, i - st));
  }
  return out;
}

std::string to_upper_full(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  return map_case(s, true);
}

std::string to_lower_default(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  return map_case(s, false);
}

std::string squeeze_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
      if (ascii_ws(c)) continue;
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
    }
    return out;
  }
  return to_upper_full(remove_whitespace(s));
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
  return n;
}

std::vector<std::size_t> char_offsets(std::string_view s) {
  std::vector<std::size_t> out;
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    out.push_back(i);
    next_cp(s, i);
  }
  out.push_back(s.size());
  return out;
}

}  // namespace kv::protect
