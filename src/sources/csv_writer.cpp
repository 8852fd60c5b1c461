/*
 * Builds each record in one reused buffer and hands it to the sink in a single write.
 */
#include "sources/csv_writer.h"

#include "core/byte_scan.h"

namespace kv::sources {

// Fields without special characters are copied as they are; a"b comes out as "a""b".
void append_csv_field(std::string& out, std::string_view f) {
  if (!bytes::any_csv_special(f)) {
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
    // The run includes its quote, so the push after it makes the double.
    out.append(f.substr(at, q + 1 - at));
    out.push_back('"');
    at = q + 1;
  }
  out.push_back('"');
}

template <class T>
std::expected<void, std::string> CsvWriter::write_fields(std::span<const T> fields) {
  // Clearing drops the previous record, even one whose write failed, and keeps the fields from
  // piling up.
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
