// Our CSV reader: double-quote quoting with doubled quotes inside, records ending at CR, LF or
// CR LF, blank lines skipped, records of any field count, an optional header record, a UTF-8
// byte-order mark at the very start skipped. Reads from text in memory (no copy) or from a
// ByteReader through one buffer. A reader is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/text_decoding.h"

namespace kv::sources {

struct CsvOptions {
  char delimiter = ',';
  bool has_headers = true;
  // Trims Unicode white space around every data field (never the header record's).
  bool trim_fields = false;
  std::size_t buffer_size = 8192;
};

// One record: its fields packed into one buffer.
class CsvRecord {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(b, ends_[i] - b);
  }
  std::vector<std::string> texts() const;
  void clear() {
    data_.clear();
    ends_.clear();
  }
  void push_field(std::string_view f) {
    data_.append(f);
    ends_.push_back(data_.size());
  }

 private:
  friend class CsvReader;
  std::string data_;
  std::vector<std::size_t> ends_;
};

class CsvReader {
 public:
  // Over text that outlives the reader.
  CsvReader(std::string_view text, CsvOptions options);
  // Over a byte source, read through a buffer of `options.buffer_size` bytes.
  CsvReader(std::unique_ptr<ByteReader> source, CsvOptions options);

  // The header record (read on first use; empty when there is no record). Only with has_headers.
  std::expected<const CsvRecord*, std::string> headers();
  // The next data record into `rec`; false at the end. The error is the source's message.
  std::expected<bool, std::string> read_record(CsvRecord& rec);
  // The next data record, passed over without keeping its fields.
  std::expected<bool, std::string> skip_record();

 private:
  template <bool Keep>
  std::expected<bool, std::string> parse(CsvRecord* rec);
  std::expected<bool, std::string> refill();
  std::expected<void, std::string> start();
  std::expected<void, std::string> ensure_header();

  CsvOptions opt_;
  std::unique_ptr<ByteReader> source_;
  std::string buf_;
  const char* base_ = nullptr;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false, started_ = false, header_read_ = false;
  CsvRecord header_;
  bool special_[256] = {};
};

}  // namespace kv::sources
