/*
 * Decodes, encodes and validates UTF-8 by hand. The strict decoder, sequence, settles what is well
 * formed for next, previous_start, valid and lossy, while check repeats the same rules with its
 * own tests because it must also tell how a sequence fails. A change to what is accepted therefore
 * has to be made in both places.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace kv::utf8 {

std::size_t sequence(std::string_view s, std::size_t i, char32_t* out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    if (out) *out = c;
    return 1;
  }
  std::size_t n;
  char32_t cp, min;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so these
  // ranges leave them out along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, cp = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, cp = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, cp = c & 0x07, min = 0x10000;
  else
    return 0;
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below the minimum of 0x800,
  // and ED A0 80 decodes to the surrogate U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return n;
}

char32_t next(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  char32_t cp;
  std::size_t n = sequence(s, i, &cp);
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

// `end` must be at least 1 and at most s.size().
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t k = end - 1;
  while (k > 0 && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  std::size_t n = sequence(s, k);
  // The sequence must end exactly at `end`: for 'A' followed by 80 with end 2, the walk reaches
  // 'A', whose length 1 stops short, so the stray byte at 1 is returned.
  return n != 0 && k + n == end ? k : end - 1;
}

void append(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, is split into 2, 02 and 2C and written as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at a time.
    if (std::uint64_t w; s.size() - i >= 8 && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080ULL) == 0)) {
      // No byte in the word has its top bit set, a test that holds in either byte order.
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::expected<void, std::string> check(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto invalid = [&](std::size_t len) {
    return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(i);
  };
  auto incomplete = [&] { return "incomplete utf-8 byte sequence from index " + std::to_string(i); };
  auto cont = [&](std::size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (width == 0) return std::unexpected(invalid(1));
    // Input that ends inside a so far valid sequence is incomplete; a wrong byte inside it is
    // invalid.
    if (i + 1 >= n) return std::unexpected(incomplete());
    const unsigned char d = b(i + 1);
    bool second_ok = (d & 0xC0) == 0x80;
    // Narrowing the second byte refuses overlong forms, surrogates and values past U+10FFFF
    // without building the code point.
    if (width == 3) {
      if (c == 0xE0)
        second_ok = d >= 0xA0 && d <= 0xBF;
      else if (c == 0xED)
        second_ok = d >= 0x80 && d <= 0x9F;
    } else if (width == 4) {
      if (c == 0xF0)
        second_ok = d >= 0x90 && d <= 0xBF;
      else if (c == 0xF4)
        second_ok = d >= 0x80 && d <= 0x8F;
    }
    if (!second_ok) return std::unexpected(invalid(1));
    if (width == 2) {
      i += 2;
      continue;
    }
    if (i + 2 >= n) return std::unexpected(incomplete());
    // The length counts the good bytes before the wrong one: E2 82 41 gives 2, while E2 82 at the
    // end of the text is incomplete.
    if (!cont(i + 2)) return std::unexpected(invalid(2));
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return std::unexpected(incomplete());
    if (!cont(i + 3)) return std::unexpected(invalid(3));
    i += 4;
  }
  return {};
}

}  // namespace kv::utf8
