// Services the exports and the CSV decryption share: the data-row count of a CSV input (for
// progress), the three telemetry records that frame an export, and the guard that deletes an
// unfinished output file. Any thread; nothing here keeps state beyond the guard object.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::protect {

// Line feeds of the decoded text (plus a last line without one), less the header line.
std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers);

using EventFields = std::vector<std::pair<std::string, std::string>>;

// "export_read_started" at info with source_type, rows and the further pairs.
void export_read_started_event(std::string_view source_type, std::uint64_t rows, const EventFields& further);
// "export_write_completed": warn when rows were skipped, else info; bytes read from the file now.
void export_write_completed_event(std::string_view source_type, const std::string& output_path, std::uint64_t rows,
                                  std::uint64_t skipped, std::chrono::steady_clock::time_point started);
// "export_row_error" at warn, only when `skipped` (the dropped rows before this one) is a multiple
// of 1000. `kind` is "read" or "write"; `row` the 1-based input row.
void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail);

// Deletes the armed output file when released, unless disarmed first. Move-only.
class PartialOutputGuard {
 public:
  PartialOutputGuard() = default;
  explicit PartialOutputGuard(std::string path) : path_(std::move(path)) {}
  PartialOutputGuard(PartialOutputGuard&& o) noexcept : path_(std::exchange(o.path_, std::nullopt)) {}
  PartialOutputGuard& operator=(PartialOutputGuard&& o) noexcept;
  PartialOutputGuard(const PartialOutputGuard&) = delete;
  PartialOutputGuard& operator=(const PartialOutputGuard&) = delete;
  ~PartialOutputGuard() { drop(); }

  void arm(std::string path) { path_ = std::move(path); }
  void disarm() { path_.reset(); }
  const std::optional<std::string>& path() const { return path_; }
  // Empties the guard and deletes the file it held; errors are ignored.
  void drop();

 private:
  std::optional<std::string> path_;
};

inline void disarm_partial_output_guard(PartialOutputGuard& g) { g.disarm(); }
inline void drop_partial_output_guard(PartialOutputGuard& g) { g.drop(); }

}  // namespace kv::protect
