// Where streamed bytes go: the row writers into the staged output file, the tar writer into the
// gzip writer, the gzip writer into the staged archive. A sink is used by one thread at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or answers the failure text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  // Passes on what the sink holds back; one that holds nothing back has nothing to do.
  virtual std::expected<void, std::string> flush() { return {}; }
};

}  // namespace kv
