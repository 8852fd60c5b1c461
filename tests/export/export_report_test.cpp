// The telemetry records that frame an export, read back from "app.log".
#include "export/export_report.h"

#include "telemetry/fixture.h"

using namespace kv;
using namespace kv::telemetry::testing;

namespace {

TEST_F(TelemetryTest, ExportReportEvents) {
  for (std::uint64_t skipped = 0; skipped < 2500; ++skipped)
    exporter::export_row_error_event("read", skipped + 7, skipped, "bad row");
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

// The warning of columns the source lacks names them and the source's columns, each cut to 100
// bytes (never inside a character) and at most 100 of each, however long or wide the header.
TEST_F(TelemetryTest, UnresolvedColumnsWarningIsBounded) {
  std::vector<std::string> source;
  for (int i = 0; i < 250; ++i) source.push_back("col" + std::to_string(i));
  source[0] = std::string(99, 'a') + "\u00E9" + std::string(1 << 20, 'b');  // a 2-byte character across byte 100
  exporter::export_columns_unresolved_event(std::vector<std::string>{"Gone", std::string(150, 'x')}, source);
  const std::string log = read_file(app_log());
  EXPECT_NE(log.find("export_columns_unresolved"), std::string::npos);
  EXPECT_NE(log.find("missing=2"), std::string::npos);
  EXPECT_NE(log.find("source_columns=250"), std::string::npos);
  EXPECT_NE(log.find("2 configured column(s) are not in the source, so the export stops: Gone, " +
                     std::string(100, 'x') + "\u2026. Source has: " + std::string(99, 'a') + "\u2026, col1, col2, "),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_NE(log.find("col99 and 150 more"), std::string::npos);
  EXPECT_EQ(log.find("col100"), std::string::npos);
  EXPECT_LT(log.size(), 64u * 1024);
}

}  // namespace
