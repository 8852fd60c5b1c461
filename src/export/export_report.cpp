#include "export/export_report.h"

#include <algorithm>

#include "core/text.h"
#include "telemetry/log.h"

namespace kv::exporter {

void export_read_started_event(std::string_view source_type, std::uint64_t rows, const EventFields& further) {
  telemetry::Fields f{{"source_type", std::string(source_type)}, {"rows", std::to_string(rows)}};
  f.insert(f.end(), further.begin(), further.end());
  telemetry::log_event(telemetry::Level::Info, "export_read_started", std::move(f));
}

void export_write_completed_event(std::string_view source_type, std::uint64_t output_bytes, std::uint64_t rows,
                                  std::uint64_t skipped, std::chrono::steady_clock::time_point started) {
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) ms = 0;
  telemetry::log_event(skipped ? telemetry::Level::Warn : telemetry::Level::Info, "export_write_completed",
                       {{"source_type", std::string(source_type)},
                        {"rows", std::to_string(rows)},
                        {"skipped", std::to_string(skipped)},
                        {"bytes", std::to_string(output_bytes)},
                        {"duration_ms", std::to_string(ms)}});
}

namespace {

// The names for a log line: each cut to 100 bytes (at a character's start) with "…", at most 100
// of them, then how many more there are.
std::string names_for_log(std::span<const std::string> names) {
  constexpr std::size_t kNameBytes = 100, kNames = 100;
  std::string out = text::join(names.first(std::min(names.size(), kNames)), ", ",
                               [](const std::string& name) { return text::cut_marked(name, kNameBytes, "\u2026"); });
  if (names.size() > kNames) out += " and " + std::to_string(names.size() - kNames) + " more";
  return out;
}

}  // namespace

void export_columns_unresolved_event(std::span<const std::string> missing,
                                     std::span<const std::string> source_columns) {
  telemetry::log_event(
      telemetry::Level::Warn, "export_columns_unresolved",
      {{"missing", std::to_string(missing.size())}, {"source_columns", std::to_string(source_columns.size())}});
  telemetry::log_warning_message(std::to_string(missing.size()) +
                                 " configured column(s) are not in the source and will export empty: " +
                                 names_for_log(missing) + ". Source has: " + names_for_log(source_columns));
}

void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail) {
  if (skipped % 1000 != 0) return;
  telemetry::log_event(telemetry::Level::Warn, "export_row_error",
                       {{"kind", std::string(kind)},
                        {"row", std::to_string(row)},
                        {"skipped", std::to_string(skipped)},
                        {"detail", std::string(detail)}});
}

}  // namespace kv::exporter
