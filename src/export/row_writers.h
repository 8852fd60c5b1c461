// The row writers of the file exports: CSV (comma, quoting only where needed, one line feed per
// record, a fixed field count set by the first record) and NDJSON (one compact object per row,
// keys in ascending byte order worked out once per export, typed plain values). A writer belongs
// to one export thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_sink.h"
#include "export/row_values.h"

namespace kv::exporter {

// The bytes of the line a writer is formatting: a buffer that only grows, written through one
// room check per piece rather than per byte.
class LineBuffer {
 public:
  // Where the next `n` bytes go; `advance(n)` keeps them.
  char* room(std::size_t n) {
    if (buf_.size() - used_ < n) grow(n);
    return buf_.data() + used_;
  }
  void advance(std::size_t n) { used_ += n; }
  void append(const char* p, std::size_t n) {
    copy(room(n), p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    *room(1) = c;
    ++used_;
  }
  std::size_t size() const { return used_; }
  std::size_t capacity() const { return buf_.size(); }
  bool empty() const { return used_ == 0; }
  char* data() { return buf_.data(); }
  // Back to an earlier size.
  void truncate(std::size_t n) { used_ = n; }
  void clear() { used_ = 0; }
  std::string_view view() const { return {buf_.data(), used_}; }
  // Copies `n` bytes; the short texts most cells hold are moved as two overlapping words.
  static void copy(char* to, const char* from, std::size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      word<8>(to, from);
      word<8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
      word<4>(to, from);
      word<4>(to + n - 4, from + n - 4);
    } else if (n) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }

 private:
  template <std::size_t N>
  static void word(char* to, const char* from) {
    char w[N];
    std::memcpy(w, from, N);
    std::memcpy(to, w, N);
  }
  // The bytes past `used_` are left as they are: a long line touches only what it writes.
  void grow(std::size_t n) {
    buf_.resize_and_overwrite(std::max({buf_.size() * 2, used_ + n, std::size_t{256}}),
                              [](char*, std::size_t size) { return size; });
  }
  std::string buf_;
  std::size_t used_ = 0;
};

// What the formats share: rows are formatted into lines, and the lines written to one sink.
class RowWriter {
 public:
  explicit RowWriter(ByteSink& out) : out_(out) {}
  virtual ~RowWriter() = default;
  virtual std::expected<void, std::string> write_headers(std::span<const std::string> names) = 0;
  // Appends the line `write_row` writes for the row to `line`, where the caller keeps it; where
  // the row cannot be written it appends nothing and fails as `write_row` does.
  virtual std::expected<void, std::string> format_row(const OutputRow& cells, LineBuffer& line) = 0;
  // A writer of the same format over `sink`: rows it writes there are the bytes this writer would
  // write for them (the export's threads format rows in memory and hand the lines to this one).
  virtual std::unique_ptr<RowWriter> writer_over(ByteSink& sink) const = 0;

  std::expected<void, std::string> write_row(const OutputRow& cells);
  // Writes lines formatted by such a writer as they are; fails as `write_row` does.
  std::expected<void, std::string> write_formatted(std::string_view lines);
  // Writes lines [first, last) of those formatted by such a writer, line i ending at `ends[i]` in
  // `bytes`, each as its own `write_formatted` would: the lines written before the first failure
  // and its text.
  ByteSink::Pieces write_formatted_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                                        std::size_t last);
  std::expected<void, std::string> finish();

 protected:
  ByteSink& out_;
  LineBuffer line_;  // the line being written
};

// The failure text of a row whose bytes could not be written to the output.
std::string row_write_failure(const std::string& error);

class CsvRowWriter final : public RowWriter {
 public:
  explicit CsvRowWriter(ByteSink& out) : RowWriter(out) {}
  std::expected<void, std::string> write_headers(std::span<const std::string> names) override;
  std::expected<void, std::string> format_row(const OutputRow& cells, LineBuffer& line) override;
  std::unique_ptr<RowWriter> writer_over(ByteSink& sink) const override { return std::make_unique<CsvRowWriter>(sink); }

 private:
  std::expected<void, std::string> write_record(std::span<const std::string_view> fields);
  // Checks the field count of the record formatted in `line` from `start` on and ends it; where
  // the count is wrong, the record is taken off again.
  std::expected<void, std::string> end_record(LineBuffer& line, std::size_t start, std::size_t fields);
  std::optional<std::size_t> field_count_;
  std::vector<std::string_view> fields_;
};

class NdjsonRowWriter final : public RowWriter {
 public:
  NdjsonRowWriter(ByteSink& out, std::optional<std::string> date_locale)
      : RowWriter(out), date_locale_(std::move(date_locale)) {}
  std::expected<void, std::string> write_headers(std::span<const std::string>) override { return {}; }
  std::expected<void, std::string> format_row(const OutputRow& cells, LineBuffer& line) override;
  std::unique_ptr<RowWriter> writer_over(ByteSink& sink) const override {
    return std::make_unique<NdjsonRowWriter>(sink, date_locale_);
  }

 private:
  std::optional<std::string> date_locale_;
  // Cell positions in key order (equal names in row order); worked out from the first row and
  // again only if a row's names differ.
  std::vector<std::string_view> names_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> run_ends_;     // where each run of equal names ends in `order_`
  std::vector<std::string> member_keys_;  // `,"name":` of each cell position, as JSON
  std::string scratch_;
};

}  // namespace kv::exporter
