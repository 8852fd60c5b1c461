// Writing CSV records: comma-separated, one line feed per record, a field quoted only when it holds
// a comma, a double quote, CR or LF. One thread at a time per writer.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_sink.h"

namespace kv::sources {

class CsvWriter {
 public:
  explicit CsvWriter(ByteSink& sink) : sink_(sink) {}
  // Writes one record; a sink failure is returned as its text.
  std::expected<void, std::string> write_record(std::span<const std::string> fields);
  std::expected<void, std::string> write_record(std::span<const std::string_view> fields);
  std::expected<void, std::string> flush() { return sink_.flush(); }

 private:
  template <class T>
  std::expected<void, std::string> write_fields(std::span<const T> fields);
  ByteSink& sink_;
  std::string line_;
};

// Appends a field as the CSV writer writes it.
void append_csv_field(std::string& out, std::string_view field);

}  // namespace kv::sources
