// A byte sink that keeps everything written to it in one text, for tests of the stream writers.
// One thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "core/byte_sink.h"

namespace kv::test {

struct StringSink final : ByteSink {
  std::string bytes;
  std::expected<void, std::string> write(std::string_view b) override {
    bytes += b;
    return {};
  }
};

}  // namespace kv::test
