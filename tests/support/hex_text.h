// The lower-case hexadecimal text of some bytes, as a text of its own, for expectations.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "crypto/encoding.h"

namespace kv::test {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  crypto::hex_lower(out, bytes);
  return out;
}

}  // namespace kv::test
