#include "core/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kv::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& x : t) x = kBad;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::expected<std::string, std::string> decode(std::string_view in) {
  // Symbols first, in order, so the first offending byte is the one reported.
  const std::size_t n = in.size();
  std::size_t pad_start = n;  // position of the first "="
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b == '=') {
      if (pad_start == n) pad_start = i;
      continue;
    }
    if (kTable[b] == kBad) return std::unexpected(symbol_error("Invalid symbol", b, i));
    if (pad_start != n) return std::unexpected(symbol_error("Invalid symbol", b, i));  // data after padding
  }
  if (n % 4 != 0) return std::unexpected("Invalid input length: " + std::to_string(n));
  const std::size_t pads = n - pad_start;
  if (pads > 2) {
    // "====" or "x===": a group of one data symbol cannot encode a byte.
    return std::unexpected(std::string("Invalid padding"));
  }
  const std::size_t data = pad_start;  // number of data symbols
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    acc = (acc << 6) | kTable[static_cast<unsigned char>(in[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    unsigned char last = static_cast<unsigned char>(in[data - 1]);
    return std::unexpected(symbol_error("Invalid last symbol", last, data - 1));
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  append(out, bytes);
  return out;
}

void append(std::string& out, std::string_view bytes) {
  // Two symbols per table entry: each three bytes are two loads and two stores.
  static constexpr auto pairs = [] {
    std::array<std::array<char, 2>, 4096> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return t;
  }();
  // The size is passed on rather than read from the callback's argument, which some standard
  // libraries set to the new capacity.
  const std::size_t at = out.size(), size = at + encoded_size(bytes.size());
  out.resize_and_overwrite(size, [&](char* start, std::size_t) {
    char* o = start + at;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      const std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
      std::memcpy(o, pairs[v >> 12].data(), 2);
      std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
      o += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
      std::uint32_t v = std::uint32_t{b[i]} << 16;
      if (rest == 2) v |= std::uint32_t{b[i + 1]} << 8;
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
    }
    return size;
  });
}

}  // namespace kv::base64
