// Hexadecimal text forms of bytes: lower-case writing and the reader with its two failure kinds.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::crypto {

using Bytes = std::vector<std::uint8_t>;

// Appends the lower-case hexadecimal digits of `bytes` to `out` (no string of its own).
void hex_lower(std::string& out, std::span<const std::uint8_t> bytes);

struct HexError {
  enum Kind { OddLength, InvalidCharacter } kind = OddLength;
  std::uint8_t byte = 0;
  std::size_t position = 0;
  // "Odd number of digits" or "Invalid character 'x' at position 1".
  std::string text() const;
};
std::expected<Bytes, HexError> decode_hex_bytes(std::string_view text);

}  // namespace kv::crypto
