/*
 * Turns bytes into hexadecimal and standard base64 text and back, with precise reasons when a text
 * cannot be decoded. Failures come back as values: the hex decoder returns a HexError that text()
 * turns into words, the base64 decoder returns the finished sentence. Offsets in both count from
 * zero in the input text. The base64 decoder settles symbols, length and padding before it builds
 * output, so its decoding loops can look symbols up without checking them again.
 */
#include "protect/encoding.h"

#include <array>
#include <cstdio>

namespace kv::protect {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kB64, built at compile time: 'A' gives 0, '/' gives 63, and every byte outside
// the alphabet, '=' included, gives -1. Index it through unsigned char, because a negative char
// would land outside the array.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kB64Index = make_table();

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
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    // From 0x80 up a Latin-1 character takes two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  s.push_back('\'');
  return s;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

std::string HexError::text() const {
  if (kind == OddLength) return "Odd number of digits";
  return "Invalid character " + quoted_char(byte) + " at position " + std::to_string(position);
}

std::expected<Bytes, HexError> decode_hex_bytes(std::string_view t) {
  // Settling the length first keeps t[i + 1] in range for each pair below. An odd length therefore
  // wins over a bad digit in the same text.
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

std::string base64_encode(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t v = static_cast<std::uint32_t>(b[i]) << 16 | static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i + 2];
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  // One leftover byte gives two symbols and "==", two give three symbols and "=". The missing low
  // bits are zero: the single byte 0x4D becomes "TQ==".
  if (std::size_t rest = b.size() - i; rest) {
    std::uint32_t v = static_cast<std::uint32_t>(b[i]) << 16 | (rest == 2 ? static_cast<std::uint32_t>(b[i + 1]) << 8 : 0);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<Bytes, std::string> base64_decode(std::string_view t) {
  auto symbol = [](std::uint8_t b, std::size_t i) {
    return "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(i) + ".";
  };
  // Symbols up to the first "="; after it only "=" may follow.
  std::size_t n = 0;
  while (n < t.size() && t[n] != '=') {
    if (kB64Index[static_cast<unsigned char>(t[n])] < 0) return std::unexpected(symbol(static_cast<std::uint8_t>(t[n]), n));
    ++n;
  }
  std::size_t pads = t.size() - n;
  for (std::size_t i = n; i < t.size(); ++i)
    if (t[i] != '=') {
      // A symbol after padding: the padding itself is out of place.
      if (kB64Index[static_cast<unsigned char>(t[i])] < 0) return std::unexpected(symbol(static_cast<std::uint8_t>(t[i]), i));
      return std::unexpected(symbol('=', n));
    }
  // A lone last symbol carries 6 bits, too few for a byte, so no amount of padding could complete
  // it.
  if (n % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  // Padding is required, not optional: "TQ==" passes, while "TQ" and "TQ=" fail because their
  // length is not a multiple of four.
  if (t.size() % 4 != 0 || pads > 2 || (n % 4 == 0 && pads != 0)) return std::unexpected(std::string("Invalid padding"));
  Bytes out;
  out.reserve(n / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 6 | static_cast<std::uint32_t>(kB64Index[static_cast<unsigned char>(t[i + k])]);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (std::size_t rest = n - i; rest) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) v = v << 6 | static_cast<std::uint32_t>(kB64Index[static_cast<unsigned char>(t[i + k])]);
    // Leftover bits below the last whole byte must be zero.
    std::uint32_t spare_bits = rest == 2 ? 4 : 2;
    // Two symbols hold 12 bits for one byte, three hold 18 for two, leaving 4 or 2 spare. "TR=="
    // is refused because R is 17 and its lowest bit falls in the spare part; accepting it would
    // give the byte of "TQ==" a second spelling.
    if (v & ((1u << spare_bits) - 1))
      return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(t[n - 1])) + ", offset " +
                             std::to_string(n - 1) + ".");
    v >>= spare_bits;
    if (rest == 2) out.push_back(static_cast<std::uint8_t>(v));
    else {
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

}  // namespace kv::protect
