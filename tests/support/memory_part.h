// A part's bytes held in memory, in place of the archive file a part is read from, for tests of
// the upload loop. Test threads only.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "upload/archive_parts.h"

namespace kv::upload {

class MemoryPart final : public PartBytes {
 public:
  explicit MemoryPart(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, char* out, std::size_t max) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(max, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(out, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string_view bytes_;
};

}  // namespace kv::upload
