#include "sources/csv_writer.h"



namespace kv::sources {

// True when the field holds a comma, a double quote, CR or LF. No early exit: the loop has no
// branch per character, so the compiler runs it over many characters at once.
static bool needs_csv_quotes(std::string_view f) {
  bool any = false;
  for (char ch : f) any |= (ch == ',') | (ch == '"') | (ch == '\r') | (ch == '\n');
  return any;
}

void append_csv_field(std::string& out, std::string_view f) {
  if (!needs_csv_quotes(f)) {
    out.append(f);
    return;
  }
  out.push_back('"');
  // Runs between quotes are copied whole; each quote is doubled.
  for (std::size_t at = 0;;) {
    const std::size_t q = f.find('"', at);
    if (q == std::string_view::npos) {
      out.append(f.substr(at));
      break;
    }
    out.append(f.substr(at, q + 1 - at));
    out.push_back('"');
    at = q + 1;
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
