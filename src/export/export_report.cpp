#include "export/export_report.h"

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

void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail) {
  if (skipped % 1000 != 0) return;
  telemetry::log_event(telemetry::Level::Warn, "export_row_error",
                       {{"kind", std::string(kind)},
                        {"row", std::to_string(row)},
                        {"skipped", std::to_string(skipped)},
                        {"detail", std::string(detail)}});
}

}  // namespace kv::exporter
