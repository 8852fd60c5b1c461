// The import's one row loop over a CSV file's text, decoded as the scan's preview decodes it.
#include "import/row_loop.h"

#include <algorithm>
#include <memory>

#include "core/utf8.h"
#include "sources/csv/csv_reader.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

// The next data record (false at the end). A record that cannot be read, whose text is not
// UTF-8 (the file changed after its encoding was decided; a bulk load would store replacement
// characters for it), or that holds a value past the table's `columns` (a record wider than any
// the scan read, which no column of the table could take), ends the file.
std::expected<bool, std::string> next_record(sources::CsvReader& reader, sources::CsvRecord& rec,
                                             std::uint64_t rows_read, std::size_t columns) {
  auto more = reader.read_record(rec);
  const std::string row = "Error reading row " + std::to_string(rows_read + 1) + ": ";
  if (!more) return std::unexpected(row + more.error());
  const std::string line = "the record on line " + std::to_string(reader.record_line());
  for (std::size_t i = 0; *more && i < rec.size(); ++i) {
    if (!utf8::valid(rec[i])) return std::unexpected(row + line + " is not valid UTF-8");
    if (i >= columns && !rec[i].empty())
      return std::unexpected(row + line + " has a value in field " + std::to_string(i + 1) + ", past the file's " +
                             std::to_string(columns) +
                             " columns; give the file a header row that names every field, then import it again");
  }
  return more;
}

}  // namespace

std::expected<RowLoopEnd, std::string> read_import_rows(const RowLoopInput& in, BatchWriter& writer) {
  // The one decoder of the program's CSV reads: UTF-8, UTF-16 with its byte-order mark and
  // windows-1252, decided from the whole file as the preview decides it.
  auto source = sources::open_transcoding_reader(in.path, in.files, nullptr, 0);
  if (!source) return std::unexpected("Failed to open CSV file: " + source.error());
  sources::CsvOptions o;
  o.delimiter = in.delimiter;
  o.has_headers = true;
  o.source_name = in.name;
  sources::CsvReader reader(std::move(*source), o);
  writer.opened();
  RowLoopEnd end;
  const std::size_t batch_rows = std::max<std::size_t>(in.batch_rows, 1);
  RawBatch batch;
  batch.reserve(batch_rows);
  if (auto h = reader.headers(); !h) end.read_error = h.error();
  sources::CsvRecord rec;
  while (!end.read_error && !in.stop.stop_requested()) {
    auto more = next_record(reader, rec, end.rows_read, in.columns);
    if (!more) {
      if (in.warn_unreadable) telemetry::log_warning_message(more.error());
      end.read_error = std::move(more.error());
      break;
    }
    if (!*more) break;
    RawRow row;
    const std::size_t n = std::min(rec.size(), in.columns);
    row.reserve(n);
    for (std::size_t j = 0; j < n; ++j) row.emplace_back(rec[j]);
    batch.push_back(std::move(row));
    ++end.rows_read;
    if (in.rows_counter) in.rows_counter->fetch_add(1);
    if (batch.size() >= batch_rows) {
      auto go = writer.full(batch, end.rows_read);
      if (!go) return std::unexpected(std::move(go.error()));
      if (!*go) break;
    }
  }
  if (auto l = writer.last(batch); !l) return std::unexpected(std::move(l.error()));
  return end;
}

}  // namespace kv::import
