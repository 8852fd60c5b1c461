// Where the archive writers put their bytes: an interface with a file-descriptor implementation.
// A sink is used by one thread at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::upload {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or answers the failure text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

// Writes to an open descriptor (not owned), retrying short writes.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, std::string> write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace kv::upload
