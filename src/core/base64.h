// Strict standard Base64 (RFC 4648 section 4): the A-Z a-z 0-9 + / alphabet with "=" padding to
// whole four-character groups, canonical input only. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace kv::base64 {

// Decodes canonical Base64. Failures are one of: "Invalid symbol {byte}, offset {pos}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {pos}." and "Invalid padding".
std::expected<std::string, std::string> decode(std::string_view text);

std::string encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out` (no string of its own).
void append(std::string& out, std::string_view bytes);
// Length of the encoding of `n` bytes.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

}  // namespace kv::base64
