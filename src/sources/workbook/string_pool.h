// The shared strings of a workbook kept in one buffer with an end offset per string, so a table
// of many short or empty strings costs little more than its text. What the strings may take in
// all (text and offsets) is bounded: a table past it is refused, since a few megabytes of
// compressed package can hold gigabytes of repeated text. One thread at a time while it is
// filled; afterwards read-only, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::workbook {

class StringPool {
 public:
  // The most the strings may take, text and offsets together.
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{512} << 20;
  // A pool bounded at `limit_bytes` (held to `kMaxBytes` at the most).
  explicit StringPool(std::uint64_t limit_bytes);

  // Room for about `bytes` of text at once (a claim such as the part's stated size, held to
  // the bound), so the buffer need not be copied as it grows.
  void expect(std::uint64_t bytes);
  // Adds a string; false (and nothing added) when the strings would take more than the bound.
  bool add(std::string_view s);
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(blob_).substr(begin, ends_[i] - begin);
  }
  // "the shared strings take more than 512 MiB ..." (the pool's bound).
  std::string too_large() const;

 private:
  std::uint64_t limit_;
  std::string blob_;
  std::vector<std::uint32_t> ends_;  // the text stays below 4 GiB: the bound is far below it
};

}  // namespace kv::workbook
