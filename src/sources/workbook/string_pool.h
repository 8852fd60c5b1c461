// The shared strings of a workbook kept in one buffer with an end offset per string, so a table
// of many short or empty strings costs little more than its text. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::workbook {

class StringPool {
 public:
  void add(std::string_view s) {
    blob_.append(s);
    ends_.push_back(blob_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(blob_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string blob_;
  std::vector<std::uint64_t> ends_;
};

}  // namespace kv::workbook
