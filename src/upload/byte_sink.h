// Where the archive writers put their bytes: the tar writer into the gzip writer, the gzip writer
// into the staged archive file. A sink is used by one thread at a time.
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

}  // namespace kv::upload
