// HMAC-SHA-256 with the key pads absorbed once: each value is authenticated on a copy of the
// prepared inner and outer states. Read-only once made; any number of threads may hash at once.
// The prepared states are wiped when released.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace kv::crypto {

class KeyedHash {
 public:
  explicit KeyedHash(std::span<const std::uint8_t> key);
  ~KeyedHash();
  KeyedHash(KeyedHash&&) noexcept;

  std::array<std::uint8_t, 32> mac(std::string_view message) const;

 private:
  struct States;
  std::unique_ptr<States> s_;
};

}  // namespace kv::crypto
