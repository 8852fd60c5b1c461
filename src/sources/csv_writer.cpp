#include "sources/csv_writer.h"



namespace kv::sources {

// True when the field holds a comma, a double quote, CR or LF (one pass; find_first_of would
// search the four-character set once per character).
static bool needs_csv_quotes(std::string_view f) {
  for (char ch : f)
    if (ch == ',' || ch == '"' || ch == '\r' || ch == '\n') return true;
  return false;
}

void append_csv_field(std::string& out, std::string_view f) {
  if (!needs_csv_quotes(f)) {
    out.append(f);
    return;
  }
  out.push_back('"');
  for (char ch : f) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

template <class T>
std::expected<void, std::string> CsvWriter::write_fields(std::span<const T> fields) {
  line_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line_.push_back(',');
    append_csv_field(line_, fields[i]);
  }
  line_.push_back('\n');
  return sink_.write(line_);
}

std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string> f) { return write_fields(f); }
std::expected<void, std::string> CsvWriter::write_record(std::span<const std::string_view> f) { return write_fields(f); }

}  // namespace kv::sources
