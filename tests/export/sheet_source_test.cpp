// The worksheet row source of the export (`export/sheet_source.h`): rows read in blocks under the
// text budget the blocks in flight share, a sheet changed while it is read, and a long text kept
// once in a part. The blocks are read by hand as the pipeline would, or through the engine's row
// loop into memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "export/export_test_support.h"
#include "export/file_export.h"
#include "export/output_cells.h"
#include "export/sheet_source.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "workbook/fixture_book.h"

using namespace kv;
using namespace kv::exporter;

namespace {

const std::vector<std::uint8_t> kKey(32, 9);

using fakes::col;

// The rows of sheet "S" under its header row, in every column of the window, as the export
// reads them with this text budget; null (and a failure) when the book cannot be opened.
std::unique_ptr<RowSource> sheet_source(const std::filesystem::path& book, std::size_t budget = kSheetBlockTextBytes) {
  auto wb = workbook::open_workbook(book, kv::env::Env::posix());
  if (!wb) {
    ADD_FAILURE() << wb.error();
    return nullptr;
  }
  auto rows = (*wb)->open_rows("S", {});
  if (!rows) {
    ADD_FAILURE() << rows.error();
    return nullptr;
  }
  auto window = workbook::excel_column_window((*rows)->head(), true, 1, std::nullopt, std::nullopt, false);
  (*rows)->set_window(window.data_start, (*rows)->extent().height, window.columns.front(), window.columns.back() + 1);
  return sheet_row_source(std::move(*wb), std::move(*rows), window, budget);
}

// The source's rows exported to CSV by the engine's row loop (no header line).
std::string exported_rows(RowSource& source, const std::vector<records::ColumnConfig>& columns, unsigned threads,
                          std::size_t block_rows = 0) {
  fakes::MemorySink sink;
  CsvRowWriter writer(sink);
  auto pseudonymiser =
      protect::build_pseudonymiser(std::span<const std::uint8_t>(kKey), std::span<const std::uint8_t>(kKey));
  const std::optional<records::RowFilter> no_filter;
  const std::optional<std::string> no_locale;
  const std::optional<std::vector<records::InjectedColumn>> no_injected;
  ExportRowContext ctx{source,  writer,    columns,     false, no_filter, pseudonymiser,
                       nullptr, no_locale, no_injected, 0,     {}};
  ctx.threads = threads;
  ctx.block_rows = block_rows;
  auto loop = stream_export_rows(ctx);
  EXPECT_TRUE(loop) << loop.error().text;
  return sink.bytes;
}

}  // namespace

// A sheet cut short between its first pass and its rows (the file replaced as it is read): the
// rows of the chunks before the first one that reads differently are written, then the export
// fails with that chunk's error, on one core and on four.
TEST(SheetSource, ASheetChangedWhileItIsReadEndsTheRows) {
  test::TempDir t;
  const auto path = t / "big.xlsx";
  kv::test::FxBook book;
  kv::test::FxSheet s{"Big", false, {{0, 0, kv::test::FxValue::str("n")}}};
  // Numbers that compress little: the part's compressed bytes run far past what one read takes.
  for (std::uint32_t r = 1; r < 40000; ++r)
    s.cells.push_back({r, 0, kv::test::FxValue::number(r + (r * 7919 % 10007) / 10007.0)});
  book.sheets.push_back(s);
  kv::test::write_xlsx(path, book);
  const std::string whole = test::read_file(path);
  const std::size_t sheet_at = whole.find("xl/worksheets/sheet1.xml");
  const std::size_t sheet_end = whole.find("PK\x03\x04", sheet_at);  // the next member's header
  ASSERT_NE(sheet_end, std::string::npos);
  ASSERT_GT(sheet_end - sheet_at, 550'000u);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test::write_file(path, whole);
    auto wb = workbook::open_workbook(path, kv::env::Env::posix());
    ASSERT_TRUE(wb);
    auto rows = (*wb)->open_rows("Big", {});
    ASSERT_TRUE(rows);
    auto window = workbook::excel_column_window((*rows)->head(), true, 1, std::nullopt, std::nullopt, false);
    (*rows)->set_window(window.data_start, (*rows)->extent().height, 0, 1);
    std::filesystem::resize_file(path, sheet_at + 500'000);  // the sheet's compressed bytes end early
    auto source = sheet_row_source(std::move(*wb), std::move(*rows), window);
    fakes::MemorySink sink;
    CsvRowWriter writer(sink);
    auto pseudonymiser =
        protect::build_pseudonymiser(std::span<const std::uint8_t>(kKey), std::span<const std::uint8_t>(kKey));
    const std::vector<records::ColumnConfig> columns = {col("n")};
    const std::optional<records::RowFilter> no_filter;
    const std::optional<std::string> no_locale;
    const std::optional<std::vector<records::InjectedColumn>> no_injected;
    ExportRowContext ctx{*source, writer,    columns,     false, no_filter, pseudonymiser,
                         nullptr, no_locale, no_injected, 0,     {}};
    ctx.threads = threads;
    ctx.block_rows = 300;
    auto loop = stream_export_rows(ctx);
    ASSERT_FALSE(loop);
    // Whole blocks before the one that could not be read, each as the first pass read it.
    const std::uint64_t written = loop.error().counts.rows_written;
    EXPECT_GT(written, 0u);
    EXPECT_EQ(written % 300, 0u);
    EXPECT_EQ(loop.error().text, "Error reading row " + std::to_string(written + 1) +
                                     ": Xlsx error: xl/worksheets/sheet1.xml changed while the sheet was being read");
    std::string want;
    for (std::uint64_t r = 1; r <= written; ++r)
      want += excel_cell_text(workbook::Cell::make_float(s.cells[r].value.num)) + "\n";
    EXPECT_EQ(sink.bytes, want);
  }
}

// A sheet's texts may cost far more than its bytes (a long shared string named by many cells,
// runs of space elements): a block closes at the end of the row at which its texts pass the
// budget, its later rows following in further parts of the block. No row is split, every row
// comes once and in order, and the export writes the same bytes whatever the budget, on one core
// and on four.
TEST(SheetSource, ABlockClosesOnItsTextBudget) {
  test::TempDir t;
  const std::string big(3000, 'x');
  kv::test::FxBook book;
  kv::test::FxSheet s{"S", false, {}};
  for (std::uint32_t c = 0; c < 3; ++c)
    s.cells.push_back({0, c, kv::test::FxValue::str(std::string(1, static_cast<char>('a' + c)))});
  for (std::uint32_t r = 1; r <= 40; ++r) {
    if (r >= 20 && r < 23) continue;  // rows holding nothing inside a part
    s.cells.push_back({r, 0, kv::test::FxValue::str(r % 3 == 0 ? big : "r" + std::to_string(r))});
    if (r % 4 == 0) s.cells.push_back({r, 2, kv::test::FxValue::str(big)});
    s.cells.push_back({r, 1, kv::test::FxValue::number(r)});
  }
  std::sort(s.cells.begin(), s.cells.end(),
            [](const auto& x, const auto& y) { return std::tie(x.row, x.col) < std::tie(y.row, y.col); });
  book.sheets.push_back(s);
  kv::test::write_xlsx(t / "shared.xlsx", book);
  // 1,000 spaces made of two elements, over two columns of six rows, then a short row.
  const std::string spaced =
      "<table:table-cell office:value-type=\"string\"><text:p>s<text:s text:c=\"600\"/><text:s "
      "text:c=\"400\"/></text:p></table:table-cell>";
  kv::test::write_zip(
      t / "spaces.ods",
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"S\"><table:table-row><table:table-cell "
        "office:value-type=\"string\"><text:p>a</text:p>"
        "</table:table-cell><table:table-cell "
        "office:value-type=\"string\"><text:p>b</text:p></table:table-cell></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"6\"><table:table-cell office:value-type=\"string\" "
        "table:number-columns-repeated=\"2\"><text:p>s<text:s text:c=\"600\"/><text:s text:c=\"400\"/></text:p>"
        "</table:table-cell></table:table-row><table:table-row>" +
            spaced + "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>"}});
  struct Case {
    const char* what;
    std::string file;
    std::vector<records::ColumnConfig> columns;
  };
  const Case cases[] = {
      {"a shared string named by many cells", "shared.xlsx", {col("a"), col("b"), col("c")}},
      {"space elements", "spaces.ods", {col("a"), col("b")}},
  };
  auto open = [&](const Case& c, std::size_t budget) { return sheet_source(t / c.file, budget); };
  auto exported = [&](const Case& c, std::size_t budget, unsigned threads, std::size_t block_rows = 0) {
    return exported_rows(*open(c, budget), c.columns, threads, block_rows);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = exported(c, kSheetBlockTextBytes, 1);
    ASSERT_GT(whole.size(), 7000u);
    std::vector<std::vector<std::string>> all;  // every row, in one part
    for (std::size_t budget : {kSheetBlockTextBytes, std::size_t{2500}, std::size_t{0}}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      auto source = open(c, budget);
      auto block = source->new_block();
      std::vector<std::vector<std::string>> got;
      std::size_t parts = 0;
      while (true) {
        auto more = source->read(*block, 1000);
        ASSERT_TRUE(more);
        if (!*more) break;
        do {
          source->decode(*block);
          const SourceRows& part = block->rows;
          ASSERT_FALSE(part.failure);
          ++parts;
          // The texts before the part's last row holding any did not pass the budget.
          std::size_t last = 0, before_last = 0, bytes = 0;
          for (std::size_t i = 0; i < part.count; ++i) {
            std::size_t row_bytes = 0;
            for (const auto f : part.row(i)) row_bytes += f.size();
            if (row_bytes) {
              before_last = bytes;
              last = i;
            }
            bytes += row_bytes;
            got.emplace_back(part.row(i).begin(), part.row(i).end());
          }
          if (last > 0) {
            EXPECT_LT(before_last, budget);
          }
        } while (block->rows.more);
      }
      if (budget == kSheetBlockTextBytes) {
        EXPECT_EQ(parts, 1u);
        all = got;
      } else {
        EXPECT_GT(parts, 3u);
        EXPECT_EQ(got, all);
      }
      for (unsigned threads : {1u, 4u}) EXPECT_EQ(exported(c, budget, threads), whole) << threads << " threads";
      // Blocks of two rows, several in flight at once sharing the budget.
      EXPECT_EQ(exported(c, budget, 4, 2), whole) << "blocks of two rows";
    }
  }
}

// A block whose turn in the order has not come takes only the rows whose texts fit in the budget
// beside those of the blocks before it, maybe none: its part is then empty, with its rows to follow.
// The block whose turn has come always takes a row. Read by hand as the pipeline would: two blocks
// in flight, the later decoded first while the earlier one holds its texts.
TEST(SheetSource, ABlockWhoseTurnHasNotComeTakesOnlyWhatFits) {
  test::TempDir t;
  kv::test::FxSheet s{"S", false, {{0, 0, kv::test::FxValue::str("a")}, {0, 1, kv::test::FxValue::str("b")}}};
  for (std::uint32_t r = 1; r <= 8; ++r) {
    s.cells.push_back({r, 0, kv::test::FxValue::str(std::string(3000, static_cast<char>('a' + r)))});
    s.cells.push_back({r, 1, kv::test::FxValue::number(r)});
  }
  kv::test::FxBook book;
  book.sheets.push_back(s);
  kv::test::write_xlsx(t / "in.xlsx", book);
  auto source = sheet_source(t / "in.xlsx", 5000);
  ASSERT_TRUE(source);
  auto first = source->new_block(), second = source->new_block();
  ASSERT_TRUE(source->read(*first, 4).value_or(false));
  ASSERT_TRUE(source->read(*second, 4).value_or(false));
  std::vector<std::string> got;  // the first column of the rows, in the order they came
  auto take = [&](SourceBlock& b) {
    source->decode(b);
    EXPECT_EQ(b.rows.starts.size(), b.rows.count + 1);
    for (std::size_t i = 0; i < b.rows.count; ++i) got.emplace_back(b.rows.row(i)[0]);
    return b.rows.count;
  };
  // The first block's turn: one row of 3,001 bytes; a second would pass 5,000.
  EXPECT_EQ(take(*first), 1u);
  EXPECT_TRUE(first->rows.more);
  // The second block's first row would pass the budget beside the first block's: no row yet.
  EXPECT_EQ(take(*second), 0u);
  EXPECT_TRUE(second->rows.more);
  EXPECT_TRUE(second->rows.fields.empty());
  // The first block goes on in its turn, part after part, and is written whole.
  while (first->rows.more) {
    source->written(*first);
    EXPECT_EQ(take(*first), 1u);
  }
  source->written(*first);
  // Now the second block's turn has come: its rows follow, one part each.
  std::size_t parts = 0;
  do {
    EXPECT_EQ(take(*second), 1u);
    source->written(*second);
    ++parts;
  } while (second->rows.more);
  EXPECT_EQ(parts, 4u);
  std::vector<std::string> want;
  for (std::uint32_t r = 1; r <= 8; ++r) want.emplace_back(3000, static_cast<char>('a' + r));
  EXPECT_EQ(got, want);
}

// A row whose line runs far past the text budget (four cells naming one 10 MiB string of quotes) is
// written whole by the block whose turn has come, which then lets go of what the row cost; the
// blocks around it, several in flight, write their rows as before.
TEST(SheetSource, ARowFarPastTheBudgetIsWrittenWholeAmongTheBlocksAroundIt) {
  test::TempDir t;
  // Quotes, which CSV doubles: 40 MiB of text (within a row's bound) make a line of 80 MiB.
  const std::string big(std::size_t{10} << 20, '"');
  const std::string big_quoted = '"' + std::string(big.size() * 2, '"') + '"';
  kv::test::FxSheet s{"S", false, {}};
  for (std::uint32_t c = 0; c < 4; ++c)
    s.cells.push_back({0, c, kv::test::FxValue::str(std::string(1, static_cast<char>('a' + c)))});
  std::string want;
  for (std::uint32_t r = 1; r <= 9; ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      const std::string text = r == 4 ? big : "r" + std::to_string(r) + "c" + std::to_string(c);
      s.cells.push_back({r, c, kv::test::FxValue::str(text)});
      want += (c ? "," : "") + (r == 4 ? big_quoted : text);
    }
    want += "\n";
  }
  kv::test::FxBook book;
  book.sheets.push_back(std::move(s));
  kv::test::write_xlsx(t / "in.xlsx", book);
  book = {};
  auto source = sheet_source(t / "in.xlsx");
  ASSERT_TRUE(source);
  const std::string got = exported_rows(*source, {col("a"), col("b"), col("c"), col("d")}, 4, 2);
  EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
}

// A long text named by many cells (one shared string) is kept once in the part and viewed by
// every cell; long texts that only look alike where the reader handed them (the same buffer, the
// same size, other bytes) are each kept as they are. The export writes every cell's text.
TEST(SheetSource, APartKeepsALongTextNamedByManyCellsOnce) {
  test::TestServices services;
  test::TempDir t;
  const std::string big(100'000, 'y');
  kv::test::FxSheet s{"S", false, {}};
  for (std::uint32_t c = 0; c < 8; ++c) s.cells.push_back({0, c, kv::test::FxValue::str("h" + std::to_string(c))});
  for (std::uint32_t r = 1; r <= 3; ++r)
    for (std::uint32_t c = 0; c < 8; ++c) s.cells.push_back({r, c, kv::test::FxValue::str(big)});
  kv::test::FxBook book;
  book.sheets.push_back(s);
  kv::test::write_xlsx(t / "shared.xlsx", book);
  // Inline texts, which the reader hands from one buffer: two of 64 KiB that differ in their
  // first byte, each in two cells of a row.
  const std::string a = "a" + std::string(65'535, ' '), b = "b" + std::string(65'535, ' ');
  kv::test::FxSheet inl{"S", false, {}};
  for (std::uint32_t c = 0; c < 4; ++c) inl.cells.push_back({0, c, kv::test::FxValue::str("h" + std::to_string(c))});
  for (std::uint32_t r = 1; r <= 3; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) inl.cells.push_back({r, c, kv::test::FxValue::inline_str(c % 2 ? b : a)});
  kv::test::FxBook inline_book;
  inline_book.sheets.push_back(inl);
  kv::test::write_xlsx(t / "inline.xlsx", inline_book);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> row;  // every data row's texts
    std::size_t kept;              // copies of the texts the part holds (0: not counted)
  };
  const Case cases[] = {
      {"a shared string", "shared.xlsx", std::vector<std::string>(8, big), 1},
      {"inline texts alike in size from one buffer", "inline.xlsx", {a, b, a, b}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = sheet_source(t / c.file);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->header_texts().size(), c.row.size());
    auto block = source->new_block();
    ASSERT_TRUE(source->read(*block, 100).value_or(false));
    source->decode(*block);
    const SourceRows& part = block->rows;
    ASSERT_EQ(part.count, 3u);
    EXPECT_FALSE(part.more);
    std::set<const char*> kept;
    for (std::size_t i = 0; i < part.count; ++i) {
      const auto fields = part.row(i);
      EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.row);
      for (const auto f : fields) kept.insert(f.data());
    }
    if (c.kept) {
      EXPECT_EQ(kept.size(), c.kept);
    }
  }
  // The export writes every cell.
  records::ExcelStreamingExportConfig config;
  config.input_file_path = (t / "shared.xlsx").string();
  config.output_file_path = (t / "out.csv").string();
  config.has_headers = true;
  config.include_headers = false;
  for (std::uint32_t c = 0; c < 8; ++c) config.columns.push_back(col("h" + std::to_string(c)));
  auto r = export_excel_sheet(config, fakes::fixed_keys(kKey), {}, services.view);
  ASSERT_TRUE(r.success) << r.message;
  std::string line;
  for (std::uint32_t c = 0; c < 8; ++c) line += (c ? "," : "") + big;
  EXPECT_EQ(test::read_file(t / "out.csv"), line + "\n" + line + "\n" + line + "\n");
}
