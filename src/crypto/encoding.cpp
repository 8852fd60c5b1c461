#include "crypto/encoding.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace kv::crypto {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte read as one character (Latin-1), written as a quoted character literal.
std::string quoted_char(std::uint8_t b) {
  char buf[16];
  switch (b) {
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\0': return "'\\0'";
    default: break;
  }
  if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0) || b == 0xAD) {
    std::snprintf(buf, sizeof buf, "'\\u{%x}'", b);
    return buf;
  }
  std::string s = "'";
  utf8::append(s, b);
  s.push_back('\'');
  return s;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex_lower(out, bytes);
  return out;
}

void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
  // Both digits of a byte from one table entry: one load and one two-byte store per byte.
  static constexpr auto pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 0xF]};
    return t;
  }();
  // (The size is passed on: some standard libraries hand the callback the capacity instead.)
  const std::size_t at = out.size(), size = at + 2 * bytes.size();
  out.resize_and_overwrite(size, [&](char* start, std::size_t) {
    char* o = start + at;
    for (std::uint8_t b : bytes) {
      std::memcpy(o, pairs[b].data(), 2);
      o += 2;
    }
    return size;
  });
}

std::string HexError::text() const {
  if (kind == OddLength) return "Odd number of digits";
  return "Invalid character " + quoted_char(byte) + " at position " + std::to_string(position);
}

std::expected<Bytes, HexError> decode_hex_bytes(std::string_view t) {
  if (t.size() % 2 != 0) return std::unexpected(HexError{});
  Bytes out(t.size() / 2);
  for (std::size_t i = 0; i < t.size(); i += 2) {
    int hi = hex_digit(t[i]);
    if (hi < 0) return std::unexpected(HexError{HexError::InvalidCharacter, static_cast<std::uint8_t>(t[i]), i});
    int lo = hex_digit(t[i + 1]);
    if (lo < 0)
      return std::unexpected(HexError{HexError::InvalidCharacter, static_cast<std::uint8_t>(t[i + 1]), i + 1});
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace kv::crypto
