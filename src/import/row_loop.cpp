// The import's one row loop over a CSV file's raw bytes.
#include "import/row_loop.h"

#include <algorithm>
#include <memory>

#include "core/utf8.h"
#include "env/env.h"
#include "sources/csv/csv_reader.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

// A CSV file's raw bytes (no decoding: records are checked as UTF-8 as they are read).
class FileBytes final : public sources::ByteReader {
 public:
  explicit FileBytes(std::unique_ptr<env::ReadableFile> f) : f_(std::move(f)) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    auto n = f_->read(dst, cap);
    if (!n) return std::unexpected(n.error().message());
    return *n;
  }

 private:
  std::unique_ptr<env::ReadableFile> f_;
};

// The next data record (false at the end). A record that cannot be read, or whose text is not
// UTF-8 (a bulk load would store replacement characters for it), ends the file.
std::expected<bool, std::string> next_record(sources::CsvReader& reader, sources::CsvRecord& rec, std::uint64_t rows_read) {
  auto more = reader.read_record(rec);
  const std::string row = "Error reading row " + std::to_string(rows_read + 1) + ": ";
  if (!more) return std::unexpected(row + more.error());
  for (std::size_t i = 0; *more && i < rec.size(); ++i)
    if (!utf8::valid(rec[i])) return std::unexpected(row + "the record on line " + std::to_string(reader.record_line()) + " is not valid UTF-8");
  return more;
}

}  // namespace

std::expected<RowLoopEnd, std::string> read_import_rows(const RowLoopInput& in, BatchWriter& writer) {
  auto f = env::Env::posix().open_readable(in.path);
  if (!f) return std::unexpected("Failed to open CSV file: " + f.error().message());
  sources::CsvOptions o;
  o.delimiter = in.delimiter;
  o.has_headers = true;
  o.source_name = in.name;
  sources::CsvReader reader(std::make_unique<FileBytes>(std::move(*f)), o);
  writer.opened();
  RowLoopEnd end;
  const std::size_t batch_rows = std::max<std::size_t>(in.batch_rows, 1);
  RawBatch batch;
  batch.reserve(batch_rows);
  if (auto h = reader.headers(); !h) end.read_error = h.error();
  sources::CsvRecord rec;
  while (!end.read_error && !in.stop.stop_requested()) {
    auto more = next_record(reader, rec, end.rows_read);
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
