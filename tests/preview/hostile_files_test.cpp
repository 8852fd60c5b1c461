// Hostile files through the previews and the count. A stray quote near the top of a CSV file:
// the end of the file inside the quoted field it opens is an error naming the file and the line,
// for validation, preview and count alike. A worksheet whose used range is huge but holds two
// cells previews in the time and memory of two cells. What a preview returns is bounded whatever
// the file holds: columns past the window are left out and counted, long texts are cut and marked.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "preview/preview_bounds.h"
#include "sources/csv/csv_validation.h"
#include "sources/workbook/workbook.h"
#include "support/temp_dir.h"
#include "workbook/fixture_book.h"

using namespace kv::preview;
using kv::test::TempDir;

namespace {

const std::string kCorpus = std::string(KV_SOURCE_DIR) + "/tests/fuzz/corpus/";
const std::string kStray = kCorpus + "csv/stray_quote.csv";
const std::string kUnclosed =
    "stray_quote.csv: the quoted field that opens on line 2 is not closed before the end of the file";

TEST(StrayQuote, ValidationPreviewAndCountFailNamingTheLine) {
  kv::CancelRegistry counts;  // the row counts' registry of the process's services
  auto v = kv::sources::validate_csv_file(kStray, std::nullopt, kv::env::Env::posix());
  EXPECT_FALSE(v.is_valid);
  EXPECT_EQ(v.error, "CSV structure validation failed: Parse error at line 1: " + kUnclosed);

  for (bool count_rows : {false, true}) {
    auto p = preview_csv_data({.file_path = kStray, .count_rows = count_rows}, kv::env::Env::posix());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Error reading row 1: " + kUnclosed);
  }
  auto c = count_csv_rows(counts, {.count_id = "stray", .file_path = kStray}, kv::env::Env::posix());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Error reading row 1: " + kUnclosed);
}

TEST(StrayQuote, FortyThousandEqualHeadersPreviewQuickly) {
  auto p = preview_csv_data({.file_path = kCorpus + "csv/same_headers.csv"}, kv::env::Env::posix());
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->columns.size(), kPreviewColumnWindow);  // the first 16,384 of 20,000
  EXPECT_EQ(p->columns.back().name, "a_16383");
  EXPECT_EQ(p->columns.back().renamed_from, "a");
  EXPECT_EQ(p->columns_left_out, 20000u - kPreviewColumnWindow);
}

TEST(HostileWorkbooks, AWideRangeOfTwoCellsPreviewsAsTwoCells) {
  ExcelPreviewRequest req;
  req.file_path = kCorpus + "xlsx/a1_and_xfd4096.xlsx";
  auto preview = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(preview) << preview.error();
  // The empty columns right of A are dropped; XFD holds a value, so it stays, named by its letters.
  ASSERT_EQ(preview->columns.size(), 2u);
  EXPECT_EQ(preview->columns.back().name, "Column_XFD");
  EXPECT_EQ(preview->total_rows, 4095u);
}

std::string answer_json(const kv::records::CsvPreviewResult& r) {
  kv::json::Array rows(r.rows.begin(), r.rows.end());
  std::string out = kv::json::to_string(kv::json::Value(std::move(rows)));
  for (const auto& c : r.columns) out += c.name;
  return out;
}

TEST(PreviewBounds, CsvColumnsPastTheWindowAreLeftOutAndCounted) {
  TempDir dir;
  const std::string wide(40'000, ',');  // a record of 40,001 empty fields
  struct Case {
    std::string name, bytes;
    bool headers;
    std::size_t columns;
    std::optional<std::uint64_t> left_out;
  };
  const Case cases[] = {
      // Named by its first field: a header of blanks only would be no header row.
      {"wide header", "h" + wide + "\n1\n", true, kPreviewColumnWindow, 40'001 - kPreviewColumnWindow},
      {"wide first record, no headers", wide + "\n", false, kPreviewColumnWindow, 40'001 - kPreviewColumnWindow},
      // The fields past the header are columns of their own, up to the window.
      {"narrow header, one wide record", "a,b\n" + wide + "\n1,2\n", true, kPreviewColumnWindow,
       40'001 - kPreviewColumnWindow},
      {"exactly the window", std::string(kPreviewColumnWindow - 1, ',') + "\n", false, kPreviewColumnWindow,
       std::nullopt},
      {"narrow", "a,b\n1,2\n", true, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "wide.csv";
    kv::test::write_file(path, c.bytes);
    auto p = preview_csv_data({.file_path = path.string(), .has_headers = c.headers}, kv::env::Env::posix());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->columns.size(), c.columns);
    EXPECT_EQ(p->columns_left_out, c.left_out);
    for (const auto& row : p->rows) EXPECT_LE(row.as_object().size(), kPreviewColumnWindow);
    // Every shown column costs its name and an empty text per row, nothing more.
    EXPECT_LT(answer_json(*p).size(), (p->rows.size() + 1) * kPreviewColumnWindow * 20);
  }
}

TEST(PreviewBounds, LongTextsAreCutAndMarked) {
  TempDir dir;
  // "é" is two bytes: the cut falls inside one and backs off to its start.
  const std::string long_text = "x" + [] {
    std::string t;
    for (int i = 0; i < 100'000; ++i) t += "\xC3\xA9";
    return t;
  }();
  const std::string shown = "x" + [] {
    std::string t;
    for (std::size_t i = 0; i < (kPreviewCellBytes - 1) / 2; ++i) t += "\xC3\xA9";
    return t;
  }() + "\u2026";
  EXPECT_EQ(preview_cell_text(long_text), shown);
  EXPECT_EQ(preview_cell_text(std::string(kPreviewCellBytes, 'a')), std::string(kPreviewCellBytes, 'a'));

  kv::test::write_file(dir / "long.csv", "id,text\n1," + long_text + "\n");
  auto csv = preview_csv_data({.file_path = (dir / "long.csv").string()}, kv::env::Env::posix());
  ASSERT_TRUE(csv) << csv.error();
  ASSERT_EQ(csv->rows.size(), 1u);
  EXPECT_EQ(csv->rows[0].as_object()[0].value.as_string(), "1");
  EXPECT_EQ(csv->rows[0].as_object()[1].value.as_string(), shown);

  // One long shared string named by twenty cells: each cell shows a cut copy.
  kv::test::FxSheet sheet{"S", false, {}};
  sheet.cells.push_back({0, 0, kv::test::FxValue::str("text")});
  for (std::uint32_t r = 1; r <= 20; ++r) sheet.cells.push_back({r, 0, kv::test::FxValue::str(long_text)});
  kv::test::FxBook book;
  book.sheets.push_back(std::move(sheet));
  kv::test::write_xlsx(dir / "long.xlsx", book);
  ExcelPreviewRequest req;
  req.file_path = dir / "long.xlsx";
  req.preview_rows = 50;
  auto xlsx = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(xlsx) << xlsx.error();
  ASSERT_EQ(xlsx->rows.size(), 20u);
  for (const auto& row : xlsx->rows) EXPECT_EQ(row.as_object()[0].value.as_string(), shown);
  EXPECT_LT(answer_json(*xlsx).size(), 20 * (kPreviewCellBytes + 64));
  EXPECT_EQ(xlsx->columns_left_out, std::nullopt);
}

TEST(PreviewBounds, KeptTextsShareOneBudget) {
  PreviewTextBudget budget;
  const std::string cell(kPreviewCellBytes, 'a');
  std::uint64_t shown = 0, whole = 0;
  for (;;) {
    const std::string t = budget.show(cell);
    if (t != cell) {
      // The last text that fits in part is cut to what is left and marked.
      EXPECT_TRUE(t.ends_with(kPreviewCutMark));
      shown += t.size() - kPreviewCutMark.size();
      break;
    }
    shown += t.size();
    ++whole;
  }
  EXPECT_EQ(whole, kPreviewTextBytes / kPreviewCellBytes);
  EXPECT_EQ(shown, kPreviewTextBytes);
  EXPECT_EQ(budget.show("abc"), kPreviewCutMark);  // spent: only the mark
  EXPECT_EQ(budget.show(""), "");
}

// A row tested with cut texts and then kept spends what its whole texts would have: the same
// texts shown, whatever is left of the budget.
TEST(PreviewBounds, KeptRowsTestedCutShowAsTheirWholeTexts) {
  const std::string long_text(3 * kPreviewCellBytes, 'x');
  for (std::uint64_t spent_before : {std::uint64_t{0}, kPreviewTextBytes - 100, kPreviewTextBytes}) {
    PreviewTextBudget whole, cut;
    for (std::uint64_t left = spent_before; left > 0;) {
      const std::string fill(static_cast<std::size_t>(std::min<std::uint64_t>(left, kPreviewCellBytes)), 'a');
      (void)whole.show(fill);
      (void)cut.show(fill);
      left -= fill.size();
    }
    kv::sources::RowMap row{{"long", kv::json::Value(preview_cell_text(long_text))},
                            {"short", kv::json::Value("abc")},
                            {"n", kv::json::Value(4)}};
    cut.spend(row);
    EXPECT_EQ(row["long"].as_string(), whole.show(long_text)) << spent_before;
    EXPECT_EQ(row["short"].as_string(), whole.show("abc")) << spent_before;
    EXPECT_EQ(row["n"], kv::json::Value(4));
  }
}

// The sample that settles the columns' types holds at most 262,144 cells: 1,000 rows of a narrow
// sheet or file, the first 256 of one 1,024 columns wide. The value at row 301 that settles the
// type of the first column is in the narrow sample only.
TEST(PreviewBounds, TheTypeSampleOfWideRowsIsBounded) {
  TempDir dir;
  ASSERT_EQ(kPreviewSampleCells / 1024, 256u);
  struct Case {
    std::size_t columns;
    std::string xlsx_type, csv_type;
  };
  const Case cases[] = {{2, "decimal", "decimal"}, {1024, "string", "integer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns");
    // The workbook: texts then a number at row 301 (a number settles a column of texts).
    kv::test::FxSheet sheet{"S", false, {}};
    for (std::uint32_t col = 0; col < c.columns; ++col)
      sheet.cells.push_back({0, col, kv::test::FxValue::str("h" + std::to_string(col))});
    for (std::uint32_t r = 1; r <= 320; ++r)
      sheet.cells.push_back({r, 0, r == 301 ? kv::test::FxValue::number(5) : kv::test::FxValue::str("a")});
    kv::test::FxBook book;
    book.sheets.push_back(std::move(sheet));
    kv::test::write_xlsx(dir / "wide.xlsx", book);
    ExcelPreviewRequest req;
    req.file_path = dir / "wide.xlsx";
    auto xlsx = preview_excel_data(req, kv::env::Env::posix());
    ASSERT_TRUE(xlsx) << xlsx.error();
    ASSERT_EQ(xlsx->columns.size(), c.columns);
    EXPECT_EQ(xlsx->columns[0].type, c.xlsx_type);
    EXPECT_EQ(xlsx->rows.size(), 10u);
    EXPECT_EQ(xlsx->total_rows, 320u);

    // The CSV file: whole numbers then a truth value at row 301 (no longer a column of integers).
    std::string csv;
    for (std::size_t col = 0; col < c.columns; ++col) csv += (col ? ",h" : "h") + std::to_string(col);
    csv += "\n";
    for (int r = 1; r <= 320; ++r)
      csv += (r == 301 ? "true" : std::to_string(r)) + std::string(c.columns - 1, ',') + "\n";
    kv::test::write_file(dir / "wide.csv", csv);
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(filtered ? "filtered" : "not filtered");
      CsvPreviewRequest creq{.file_path = (dir / "wide.csv").string()};
      if (filtered) {
        kv::records::RowFilter f;
        f.enabled = true;
        f.root = kv::records::FilterGroup{
            kv::records::Logic::And, {{"h0", kv::records::FilterOperator::IsNotNull, {}, {}}}, {}};
        creq.filter = f;
      }
      auto p = preview_csv_data(creq, kv::env::Env::posix());
      ASSERT_TRUE(p) << p.error();
      ASSERT_EQ(p->columns.size(), c.columns);
      EXPECT_EQ(p->columns[0].type, c.csv_type);
      // A filter still tests every record, those past the sample too.
      EXPECT_EQ(p->total_rows, 320u);
    }
  }
}

// Header texts longer than a preview shows are kept no longer than that (and a byte): the column
// names are those the whole texts give, cut and marked, wherever the cut falls (inside white
// space, inside a character), for a header row among the top rows or below them.
TEST(PreviewBounds, LongHeadersAreKeptAsTheyShow) {
  TempDir dir;
  std::string accents = "x";
  for (int i = 0; i < 20'000; ++i) accents += "\xC3\xA9";
  const std::vector<std::string> headers = {
      "h" + std::string(40'000, 'a'),
      "  name" + std::string(40'000, ' ') + "x",  // the cut falls inside the white space
      accents,                                    // and inside a character
      "tail" + std::string(40'000, ' '),          // trimmed away whole
      "short",
  };
  for (std::uint32_t header_row : {0u, 14u}) {
    SCOPED_TRACE("header row " + std::to_string(header_row + 1));
    kv::test::FxSheet sheet{"S", false, {}};
    if (header_row > 0)
      sheet.cells.push_back({0, 0, kv::test::FxValue::str("above")});  // the header row below the top rows
    for (std::uint32_t c = 0; c < headers.size(); ++c)
      sheet.cells.push_back({header_row, c, kv::test::FxValue::str(headers[c])});
    for (std::uint32_t c = 0; c < headers.size(); ++c)
      sheet.cells.push_back({header_row + 1, c, kv::test::FxValue::number(c)});
    kv::test::FxBook book;
    book.sheets.push_back(std::move(sheet));
    for (const char* ext : {"xlsx", "ods"}) {
      SCOPED_TRACE(ext);
      const auto path = dir / (std::string("long.") + ext);
      if (std::string(ext) == "xlsx")
        kv::test::write_xlsx(path, book);
      else
        kv::test::write_ods(path, book);
      ExcelPreviewRequest req;
      req.file_path = path;
      req.start_row = header_row + 1;
      req.origin_a1 = true;
      auto p = preview_excel_data(req, kv::env::Env::posix());
      ASSERT_TRUE(p) << p.error();
      ASSERT_EQ(p->columns.size(), headers.size());
      for (std::size_t c = 0; c < headers.size(); ++c)
        EXPECT_EQ(p->columns[c].name, preview_cell_text(kv::text::trim(headers[c]))) << "column " << c;
      ASSERT_EQ(p->rows.size(), 1u);
      // What the sheet's head keeps of the header row, read as the preview reads it.
      auto book = kv::workbook::open_workbook(path, kv::env::Env::posix());
      ASSERT_TRUE(book);
      kv::workbook::SheetOpen how{header_row + 1, true};
      how.header_text_bytes = kPreviewCellBytes;
      auto rows = (*book)->open_rows("S", how);
      ASSERT_TRUE(rows);
      const kv::workbook::Range& head = (*rows)->head();
      for (std::uint64_t c = 0; c < headers.size(); ++c) {
        const kv::workbook::Cell* cell = head.at(header_row - head.first_row, c);
        ASSERT_TRUE(cell) << "column " << c;
        EXPECT_LE(cell->text.size(), kPreviewCellBytes + 1) << "column " << c;
      }
    }
  }
}

}  // namespace
