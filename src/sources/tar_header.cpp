/*
 * Reads the number and text fields of a tar header block and verifies its checksum, whose stored
 * value goes through the same number parser.
 */
#include "sources/tar_header.h"

namespace kv::sources {

bool tar_header(std::string_view block) { return block.size() >= 262 && block.substr(257, 5) == "ustar"; }

std::optional<std::uint64_t> tar_number(std::string_view field) {
  std::uint64_t v = 0;
  if (!field.empty() && static_cast<unsigned char>(field[0]) & 0x80) {
    if (static_cast<unsigned char>(field[0]) != 0x80) return std::nullopt;  // negative or out of range
    for (std::size_t i = 1; i < field.size(); ++i) {
      // The top byte must be clear before the shift by 8, or it would be lost.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
  }
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // An octal digit adds three bits, so the top three must be free: "644" gives 6*64 + 4*8 + 4 =
    // 420.
    if (v >> 61) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  if (i < field.size() && field[i] != ' ' && field[i] != '\0') return std::nullopt;
  return v;
}

std::string_view tar_text(std::string_view field) { return field.substr(0, field.find('\0')); }

bool TarHeader::checksum_adds_up() const {
  const auto stored = tar_number(b_.substr(148, 8));
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i) {
    // The sums differ only when a byte is 0x80 or more: 0xE9 adds 233 to one and takes 23 from the
    // other.
    const char c = (i >= 148 && i < 156) ? ' ' : b_[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

}  // namespace kv::sources
