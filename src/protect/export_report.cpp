// Row count, export telemetry records and the partial-output guard.
#include "protect/export_report.h"

#include <filesystem>
#include <system_error>

#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::protect {

// Streams the text in 64 KiB pieces and counts line feeds without parsing CSV, so a line break
// inside a quoted field counts as a row too. With a header, "h\na\nb" has two line feeds and an
// unterminated last line, which makes three lines and two rows.
std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers) {
  auto reader = sources::open_transcoding_reader(path);
  if (!reader) return std::unexpected("Failed to open file for counting: " + reader.error());
  std::string buf(65536, '\0');
  std::uint64_t lines = 0;
  bool any = false;
  char last = '\n';
  for (;;) {
    auto n = (*reader)->read(buf.data(), buf.size());
    if (!n) return std::unexpected("Failed to read file for counting: " + n.error());
    if (*n == 0) break;
    any = true;
    for (std::size_t i = 0; i < *n; ++i) lines += buf[i] == '\n';
    last = buf[*n - 1];
  }
  if (any && last != '\n') ++lines;
  // The guard matters because the count is unsigned: an empty file would otherwise wrap to a huge
  // number.
  if (has_headers && lines > 0) --lines;
  return lines;
}

void export_read_started_event(std::string_view source_type, std::uint64_t rows, const EventFields& further) {
  telemetry::Fields f{{"source_type", std::string(source_type)}, {"rows", std::to_string(rows)}};
  f.insert(f.end(), further.begin(), further.end());
  telemetry::log_event(telemetry::Level::Info, "export_read_started", std::move(f));
}

void export_write_completed_event(std::string_view source_type, const std::string& output_path, std::uint64_t rows,
                                  std::uint64_t skipped, std::chrono::steady_clock::time_point started) {
  // With the error code a file that cannot be measured is reported as 0 bytes instead of throwing.
  std::error_code ec;
  auto size = std::filesystem::file_size(output_path, ec);
  if (ec) size = 0;
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) ms = 0;
  telemetry::log_event(skipped ? telemetry::Level::Warn : telemetry::Level::Info, "export_write_completed",
                       {{"source_type", std::string(source_type)},
                        {"rows", std::to_string(rows)},
                        {"skipped", std::to_string(skipped)},
                        {"bytes", std::to_string(size)},
                        {"duration_ms", std::to_string(ms)}});
}

void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail) {
  // Zero is a multiple too, so the first dropped row is logged, then the ones at 1000, 2000 and so
  // on.
  if (skipped % 1000 != 0) return;
  telemetry::log_event(telemetry::Level::Warn, "export_row_error",
                       {{"kind", std::string(kind)},
                        {"row", std::to_string(row)},
                        {"skipped", std::to_string(skipped)},
                        {"detail", std::string(detail)}});
}

// Deletes the file this guard still held before taking over the other's path, and leaves the other
// empty so that one guard owns the file. Without the self-check, assigning a guard to itself would
// delete its own file.
PartialOutputGuard& PartialOutputGuard::operator=(PartialOutputGuard&& o) noexcept {
  if (this != &o) {
    drop();
    path_ = std::exchange(o.path_, std::nullopt);
  }
  return *this;
}

void PartialOutputGuard::drop() {
  // Taking the path out first makes a second call, or the destructor after an explicit drop, do
  // nothing.
  auto p = std::exchange(path_, std::nullopt);
  if (!p) return;
  std::error_code ec;
  std::filesystem::remove(*p, ec);
}

}  // namespace kv::protect
