// The telemetry records that frame an export, read back from "app.log".
#include "export/export_report.h"

#include "telemetry/fixture.h"

using namespace kv;
using namespace kv::telemetry::testing;

namespace {

TEST_F(TelemetryTest, ExportReportEvents) {
  for (std::uint64_t skipped = 0; skipped < 2500; ++skipped) exporter::export_row_error_event("read", skipped + 7, skipped, "bad row");
  const auto start = std::chrono::steady_clock::now();
  exporter::export_write_completed_event("csv", 5, 10, 0, start);
  exporter::export_write_completed_event("csv", 0, 10, 1, start);
  exporter::export_read_started_event("csv", 10, {{"delimiter", ","}, {"filter", "false"}});
  const std::string log = read_file(app_log());
  std::size_t row_errors = 0;
  for (std::size_t at = 0; (at = log.find("export_row_error", at)) != std::string::npos; ++at) ++row_errors;
  EXPECT_EQ(row_errors, 3u);
  EXPECT_NE(log.find("skipped=2000"), std::string::npos);
  EXPECT_NE(log.find("[INFO] export_write_completed"), std::string::npos);
  EXPECT_NE(log.find("bytes=5"), std::string::npos);
  EXPECT_NE(log.find("[WARN] export_write_completed"), std::string::npos);
  EXPECT_NE(log.find("bytes=0"), std::string::npos);
  EXPECT_NE(log.find("[INFO] export_read_started"), std::string::npos);
  EXPECT_NE(log.find("delimiter=,"), std::string::npos);
}

}  // namespace
