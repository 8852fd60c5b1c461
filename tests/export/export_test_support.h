// Shared pieces of the export tests: an in-memory byte sink that can fail its Nth write, and a
// source of rows held in memory. Test threads only.
#pragma once

#include <string>
#include <vector>

#include "export/row_loop.h"
#include "files/env/staged_output.h"

namespace kv::exporter::fakes {

class MemorySink final : public files::ByteSink {
 public:
  std::string bytes;
  int fail_write = 0;  // 1-based write to refuse; 0 never
  int writes = 0;
  std::expected<void, std::string> write(std::string_view b) override {
    if (++writes == fail_write) return std::unexpected(std::string("disk full"));
    bytes.append(b);
    return {};
  }
  std::expected<void, std::string> flush() override { return {}; }
};

class MemorySource final : public RowSource {
 public:
  MemorySource(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows,
               std::vector<std::size_t> read_errors = {})
      : headers_(std::move(headers)), rows_(std::move(rows)), errors_(std::move(read_errors)) {}
  std::span<const std::string> header_texts() const override { return headers_; }
  std::expected<bool, std::string> next_row(std::vector<std::string>& fields) override {
    if (next_ >= rows_.size()) return false;
    const std::size_t i = next_++;
    for (auto e : errors_)
      if (e == i) return std::unexpected(std::string("bad record"));
    fields = rows_[i];
    return true;
  }

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::size_t> errors_;
  std::size_t next_ = 0;
};

}  // namespace kv::exporter::fakes
