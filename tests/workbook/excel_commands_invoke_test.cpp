// The three workbook source commands end to end through the headless harness.
#include <gtest/gtest.h>

#include "support/run_invoke.h"
#include "support/temp_dir.h"
#include "workbook/fixture_book.h"

using namespace kv;

namespace {

// The quotes come from json::quote, so the request literals below put the result straight after
// `"filePath":` and add none of their own.
std::string q(const std::filesystem::path& p) { return json::quote(p.string()); }

TEST(ExcelCommandsThroughHarness, SheetsValidationAndPreview) {
  test::TempDir t;
  // The upper-case extension is deliberate input: each successful answer below is for this file,
  // so a check that accepted only lower-case `.xlsx` would fail here.
  test::write_xlsx(t / "report.XLSX", test::sample_book());
  // CSV text under an .xlsx name: the file exists and its extension passes, so the failure has to
  // come from opening it as a workbook.
  test::write_file(t / "data.xlsx", "Name,Count\nalpha,1\n");
  const auto book = q(t / "report.XLSX");
  // Data, config and home directories all point into the temporary directory, which keeps the run
  // apart from the user's own settings.
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          test::request_line("sheets", "get_excel_sheets", R"({"filePath":)" + book + "}"),
          test::request_line("sheets_text", "get_excel_sheets", R"({"filePath":)" + q(t / "data.xlsx") + "}"),
          test::request_line("sheets_noarg", "get_excel_sheets", "{}"),
          test::request_line("valid", "validate_excel_file", R"({"filePath":)" + book + "}"),
          test::request_line("valid_missing", "validate_excel_file", R"({"filePath":)" + q(t / "gone.xlsx") + "}"),
          test::request_line(
              "preview", "preview_excel_data",
              R"({"filePath":)" + book +
                  R"(,"sheetName":"Offset","rangeOrigin":"a1","startRow":3,"endRow":5,"previewRows":1})"),
          // End row 4 (Excel numbering) stops after the first data row.
          test::request_line(
              "preview_end", "preview_excel_data",
              R"({"filePath":)" + book + R"(,"sheetName":"Offset","rangeOrigin":"a1","startRow":3,"endRow":4})"),
          test::request_line("preview_index", "preview_excel_data", R"({"filePath":)" + book + R"(,"sheetIndex":3})"),
          test::request_line("preview_origin", "preview_excel_data",
                             R"({"filePath":)" + book + R"(,"rangeOrigin":"B2"})"),
          test::request_line("preview_rows", "preview_excel_data", R"({"filePath":)" + book + R"(,"previewRows":-1})"),
      },
      {"XDG_DATA_HOME=" + (t / "xdg-data").string(), "XDG_CONFIG_HOME=" + (t / "xdg-config").string(),
       "HOME=" + t.path().string()},
      t.path());
  EXPECT_EQ(run.exit_code, 0);
  // An id without an answer yields a marker text instead of a failed lookup, so the expectation
  // that needed it fails and the others still run.
  auto answer = [&](const std::string& id) {
    auto it = run.by_id.find(id);
    return it == run.by_id.end() ? std::string("<no answer>") : it->second;
  };
  // "Old" is a hidden sheet in sample_book, and it is still listed.
  EXPECT_EQ(answer("sheets"), R"(ok:["Data","Old","Offset"])");
  EXPECT_TRUE(answer("sheets_text").starts_with("Failed to open Excel file: Xlsx error: ")) << answer("sheets_text");
  EXPECT_TRUE(answer("sheets_noarg").starts_with("invalid args `filePath` for command `get_excel_sheets`"))
      << answer("sheets_noarg");
  // The first sheet, "Data", fills rows 0 to 3, so the estimate of 4 counts the header row too.
  EXPECT_EQ(
      answer("valid"),
      R"(ok:{"is_valid":true,"error":null,"detected_delimiter":null,"detected_encoding":"Excel","estimated_rows":4,"has_header":true})");
  // A missing file is a successful answer with is_valid false, not a command error like the one
  // for `sheets_text`.
  EXPECT_EQ(
      answer("valid_missing"),
      R"(ok:{"is_valid":false,"error":"File does not exist","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})");
  const std::string preview = answer("preview");
  EXPECT_TRUE(preview.starts_with(R"(ok:{"columns":[{"name":"h1","type":"decimal")")) << preview;
  // Header h1 and h2 stand in Excel row 3, the data in rows 4 and 5. previewRows cuts the returned
  // rows to one, while total_rows still counts both.
  EXPECT_NE(preview.find(R"("rows":[{"h1":7.0,"h2":null}],"total_rows":2,)"), std::string::npos) << preview;
  EXPECT_TRUE(preview.ends_with(R"("encoding":"Excel","total_rows_is_estimate":false,"columns_left_out":null})"))
      << preview;
  EXPECT_NE(answer("preview_end").find(R"("rows":[{"h1":7.0,"h2":null}],"total_rows":1,)"), std::string::npos)
      << answer("preview_end");
  // The book has three sheets, so 3 is the first index past the end when counting from 0.
  EXPECT_EQ(answer("preview_index"), "Sheet index out of range");
  EXPECT_TRUE(answer("preview_origin").starts_with("invalid args `rangeOrigin`")) << answer("preview_origin");
  EXPECT_TRUE(answer("preview_rows").starts_with("invalid args `previewRows`")) << answer("preview_rows");
}

}  // namespace
