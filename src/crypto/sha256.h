// SHA-256 of a byte stream fed in pieces, as a file's fingerprint: the archive an upload began
// with is told from any other file by it. One object per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kv::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits; the object then
  // starts afresh.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace kv::crypto
