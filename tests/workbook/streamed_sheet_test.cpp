// Each format's one reader read with a limit (a window of rows and columns, in chunks of any size,
// the first pass cut into small pieces) against the same reader's rows collected whole: the same
// extent, head rows, cells and error texts, for every format, and for xlsx parts written by hand
// with the features and faults real files carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/workbook.h"
#include "support/temp_dir.h"
#include "workbook/fixture_book.h"
#include "workbook/whole_range.h"

using namespace kv::workbook;
using namespace kv::test;

namespace {

// Turns a cell into one comparable string such as "datetime(1904):45292", so grids and head rows
// compare as text and a failure prints readably. The flags go in before the colon, so two cells
// with the same number but a different duration or date system still differ.
std::string show(const Cell& c) {
  // Indexed by the integer value of CellKind, so the names must stand in the order of the enum; a
  // kind added in the middle or past the end needs a matching entry here.
  static const char* kinds[] = {"empty", "float", "text", "bool", "datetime", "isodate", "isoduration", "error"};
  std::string s = kinds[static_cast<int>(c.kind)];
  if (c.kind == CellKind::Empty) return s;
  s += c.duration ? "(d)" : "";
  s += c.from_1904 ? "(1904)" : "";
  if (c.kind == CellKind::Error) return s + ":" + c.text;
  // Dates show their raw serial number, not a formatted date, so a difference in the stored number
  // can't be hidden by rounding in the display.
  if (c.kind == CellKind::Float || c.kind == CellKind::DateTime) return s + ":" + plain_number_text(c.number);
  return s + ":" + worksheet_cell_text(c);
}

// Half-open bounds, counted from the top left of the used range and not from A1, as streamed_grid
// clamps them with the extent's height. The defaults take in the whole sheet.
struct Window {
  std::uint64_t row_begin = 0, row_end = UINT64_MAX, col_begin = 0, col_end = UINT64_MAX;
};

using Grid = std::map<std::pair<std::uint64_t, std::uint64_t>, std::string>;

// The cells of the window, read whole.
Grid whole_grid(const Range& r, const Window& w) {
  Grid g;
  r.each_stored([&](std::uint64_t row, std::uint64_t col, const Cell& cell) {
    // Empty cells are dropped on this side, while Collect records whatever it is handed. A
    // streaming reader that passed an empty cell to its sink would therefore fail the grid
    // comparison.
    if (cell.is_empty() || row < w.row_begin || row >= w.row_end || col < w.col_begin || col >= w.col_end) return;
    g[{row, col}] = show(cell);
  });
  return g;
}

// The cells of the window, streamed in chunks; checks that chunks follow each other and that
// each cell lies in its chunk's rows.
struct Collect final : CellSink {
  Grid grid;
  // Must point at the chunk being parsed before parse() runs, since cell() reads its row bounds;
  // streamed_grid sets it for each chunk.
  const SheetChunk* chunk = nullptr;
  // Empty while all is well. A sink has no return value to fail with, so the fault is left here
  // for the caller to look at after parse().
  std::string fault;
  // Kept from one chunk to the next, so the order is checked across chunk borders too and not just
  // inside a chunk.
  std::pair<std::uint64_t, std::uint64_t> last{0, 0};
  // Tells "no cell yet" apart from a last cell at row 0, column 0, which is a valid first
  // position.
  bool any = false;
  void cell(std::uint64_t row, std::uint64_t col, const CellView& v) override {
    if (row < chunk->first_row || row >= chunk->end_row) fault = "cell outside its chunk";
    // Pairs compare by row and then by column, and the <= refuses an equal position too, so a cell
    // delivered twice counts as a fault just as a step backwards does.
    if (any && std::pair{row, col} <= last) fault = "cells out of order";
    last = {row, col};
    any = true;
    grid[{row, col}] = show(v.to_cell());
  }
};

// Drives the reader as a client would: set the window, then alternate next_chunk and parse until
// no chunk is left. Faults in the reader's own error, the chunk bounds or the cell order all come
// back as the error string; the chunk count is written on success alone.
std::expected<Grid, std::string> streamed_grid(SheetRows& rows, const Window& w, const ChunkLimits& limits,
                                               std::uint64_t* chunks = nullptr) {
  rows.set_window(w.row_begin, w.row_end, w.col_begin, w.col_end);
  Collect sink;
  SheetChunk chunk;
  // The first chunk must start at the window's first row. The clamp to the height handles a window
  // that begins below the sheet: next then is not less than end, and having no chunks at all is
  // correct.
  std::uint64_t next = std::min(w.row_begin, rows.extent().height);
  std::uint64_t n = 0;
  for (;;) {
    // Three outcomes: an error, false when the window is used up, or true with the chunk filled
    // in.
    auto more = rows.next_chunk(chunk, limits);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    ++n;
    // Chunks have to join without gap or overlap, so each starts where the one before ended, even
    // when the rows between hold no cells.
    if (chunk.first_row != next) return std::unexpected("chunk starts at " + std::to_string(chunk.first_row));
    if (chunk.end_row <= chunk.first_row || chunk.end_row - chunk.first_row > limits.rows)
      return std::unexpected("chunk of " + std::to_string(chunk.end_row - chunk.first_row) + " rows");
    next = chunk.end_row;
    sink.chunk = &chunk;
    if (auto r = rows.parse(chunk, sink); !r) return std::unexpected(r.error());
    if (!sink.fault.empty()) return std::unexpected(sink.fault);
  }
  // A reader that stops early would otherwise look right whenever the rows left over are empty.
  // For the window of rows 1 to 3 on a sheet of height 2, the chunks must reach row 2.
  const std::uint64_t end = std::min(w.row_end, rows.extent().height);
  if (next < end) return std::unexpected("rows stop at " + std::to_string(next));
  if (chunks) *chunks = n;
  return sink.grid;
}

// The head holds the header row as the whole range has it, and the other top rows as the column
// window reads them (a sheet collected whole keeps them whole).
void check_head(const SheetRows& rows, const Range& range, const SheetOpen& head) {
  const Range& h = rows.head();
  EXPECT_EQ(h.first_row, range.first_row);
  EXPECT_EQ(h.height, range.height);
  EXPECT_EQ(h.empty(), range.empty());
  // start_row counts from 1, and 0 is taken as 1, so r0 is the row counted from 0.
  const std::uint64_t r0 = (head.start_row == 0 ? 1 : head.start_row) - 1;
  // With origin_a1 the row counts from the top of the sheet and must be shifted into the used
  // range. With start_row 5 and a range whose first_row is 2, r0 is 4 and the header is row 2 of
  // the range. A start above the range falls back to its first row; without origin_a1, r0 already
  // counts from the range.
  const std::uint64_t header = head.origin_a1 ? (r0 < range.first_row ? 0 : r0 - range.first_row) : r0;
  for (std::uint64_t r = 0; r < range.height; ++r) {
    // Below the top kHeadRows rows the head is compared at the header row alone, which may lie far
    // down the sheet. If the header lies past the last row, no row matches it and the top rows are
    // compared in their shortened form.
    if (r >= SheetOpen::kHeadRows && r != header) continue;
    for (std::uint64_t c = 0; c < range.width; ++c) {
      const Cell& whole = *range.at(r, c);
      const bool kept_whole = r == header || rows.read_whole();
      // The expected value for a row off the header is made by running the whole cell through
      // probe_cell, so head and expectation share one rule for what is kept.
      EXPECT_EQ(show(*h.at(r, c)), show(kept_whole ? whole : probe_cell(CellView::of(whole))))
          << "head row " << r << " column " << c;
    }
  }
}

// The set of all ones forces one row per chunk, as a chunk must hold at least one row and may not
// pass the row bound. The others mix tight and loose bounds so that different ones end the chunk.
const std::vector<ChunkLimits> kSmallChunks = {{1, 1, 1}, {3, 200, 1 << 20}, {2048, 4 << 20, 1 << 18}, {7, 1 << 20, 5}};
// Coarser bounds for sheets of thousands of rows, where chunks of one row, with a workbook
// reopened for each window and set of limits, would cost far too much time.
const std::vector<ChunkLimits> kLargeChunks = {{2048, 4 << 20, 1 << 18}, {100, 5000, 1 << 20}, {333, 1 << 20, 3000}};

// Checks that `path`'s sheet reads the same with a limit and whole; returns whether it streamed
// (rather than collected a part whose cells are out of order).
bool same_rows(const std::filesystem::path& path, const std::string& sheet, const SheetOpen& head = {},
               const std::vector<ChunkLimits>& chunk_limits = kSmallChunks) {
  // Two separate workbooks, so nothing the whole read leaves in its workbook can help the streamed
  // one.
  auto whole_book = open_workbook(path, kv::env::Env::posix());
  auto stream_book = open_workbook(path, kv::env::Env::posix());
  EXPECT_TRUE(whole_book && stream_book);
  // EXPECT lets the function go on after a failure, so this return is what keeps the lines below
  // from dereferencing a workbook that did not open.
  if (!whole_book || !stream_book) return false;
  auto range = kv::test::whole_range(**whole_book, sheet);
  // The first pass cut into many small pieces reads the same as one piece.
  for (std::size_t piece : {64, 777}) {
    SheetOpen small = head;
    small.piece_bytes = piece;
    auto book = open_workbook(path, kv::env::Env::posix());
    auto rows = (*book)->open_rows(sheet, small);
    // Both ways must agree on whether the sheet can be read at all; when neither can, the error
    // texts are compared once, further down, with the caller's own piece size.
    EXPECT_EQ(range.has_value(), rows.has_value()) << "pieces of " << piece;
    if (!range || !rows) continue;
    check_head(**rows, *range, small);
    const SheetExtent want = extent_of(*range);
    EXPECT_EQ((*rows)->extent().height, want.height);
    EXPECT_EQ((*rows)->extent().width, want.width);
    // One full window with middling limits is enough here, since this loop is about where the
    // first pass is cut; windows and chunk sizes are varied below.
    auto grid = streamed_grid(**rows, {}, {100, 10000, 1 << 20});
    EXPECT_TRUE(grid) << (grid ? "" : grid.error());
    if (grid) {
      EXPECT_EQ(*grid, whole_grid(*range, {})) << "pieces of " << piece;
    }
  }
  // The same checks with the piece size the caller left in head, followed by the comparison of
  // extents and windows.
  auto rows = (*stream_book)->open_rows(sheet, head);
  EXPECT_EQ(range.has_value(), rows.has_value()) << (range ? "" : range.error()) << (rows ? "" : rows.error());
  if (!range || !rows) {
    if (!range && !rows) {
      // A refusal counts as equal only if the message is the same word for word, so a caller can't
      // tell from the error which way the sheet was read.
      EXPECT_EQ(range.error(), rows.error());
    }
    // A refused sheet returns false like one collected whole. A false expectation in the case
    // tables thus covers both, while the checks above tell whether the two reads agreed.
    return false;
  }
  const bool streamed = !(*rows)->read_whole();
  check_head(**rows, *range, head);
  const SheetExtent want = extent_of(*range);
  const SheetExtent& got = (*rows)->extent();
  EXPECT_EQ(got.first_row, want.first_row);
  EXPECT_EQ(got.first_col, want.first_col);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.width, want.width);
  // The whole sheet; rows 1 and 2; column 1 alone; and everything from row 2 and column 2 on, with
  // a column end beyond the 16,384 columns of an xlsx sheet. On small sheets some of these select
  // nothing, which must give an empty grid and no error.
  std::vector<Window> windows = {{}, {1, 3, 0, UINT64_MAX}, {0, UINT64_MAX, 1, 2}, {2, UINT64_MAX, 2, 30000}};
  for (const auto& w : windows) {
    for (const auto& limits : chunk_limits) {
      // Opened anew for each pair of window and limits, as reading chunks moves the reader forward
      // and an earlier run must not affect the next.
      auto again = open_workbook(path, kv::env::Env::posix());
      auto fresh = (*again)->open_rows(sheet, head);
      EXPECT_TRUE(fresh);
      if (!fresh) continue;
      auto grid = streamed_grid(**fresh, w, limits);
      EXPECT_TRUE(grid) << (grid ? "" : grid.error());
      if (grid) {
        EXPECT_EQ(*grid, whole_grid(*range, w))
            << "window rows " << w.row_begin << "-" << w.row_end << " limits " << limits.rows;
      }
    }
  }
  return streamed;
}

// A one-sheet xlsx whose sheet part, shared strings and styles are given as text.
void raw_xlsx(const std::filesystem::path& path, const std::string& sheet_xml, const std::string& shared_xml = "",
              bool date1904 = false) {
  // Ends in a slash so that a relationship type is this string plus its last word. The namespace
  // bound to the prefix r is the same string without the slash, hence the substr further down.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::vector<std::pair<std::string, std::string>> m;
  m.push_back(
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
  m.push_back({"_rels/.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
               "Id=\"r1\" Type=\"" +
                   rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
  m.push_back({"xl/workbook.xml",
               std::string("<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"") +
                   rel.substr(0, rel.size() - 1) + "\">" + (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
                   "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
  // The ids link the parts: the workbook's sheet names rId1, so that entry has to be the
  // worksheet. Shared strings and styles are found through this part as well.
  m.push_back({"xl/_rels/workbook.xml.rels",
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
               "Id=\"rId1\" Type=\"" +
                   rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                   "sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
                   "styles\" Target=\"styles.xml\"/></Relationships>"});
  // A cell's s attribute is an index into cellXfs: 0 is a plain number, 1 the built-in date format
  // 14, 2 the custom date and time format 164, and 3 the built-in elapsed time format 46. The
  // cases rely on this order, so s="3" on 1.5 is a duration and not a date.
  m.push_back({"xl/styles.xml",
               "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts "
               "count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts>"
               "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf "
               "numFmtId=\"46\"/></cellXfs></styleSheet>"});
  // The default table has five entries, numbered from 0: plain text, a single space that must be
  // preserved, rich text in two runs with a phonetic run beside it, an empty string, and text
  // holding an _x0041_ escape. The cases name them by index, so adding or moving an entry changes
  // what they test.
  m.push_back(
      {"xl/sharedStrings.xml",
       shared_xml.empty()
           ? "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>alpha</t></si><si><t "
             "xml:space=\"preserve\"> </t></si>"
             "<si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>ph</t></rPh></si><si><t></t></si><si><t>a_x0041_b</t></si></"
             "sst>"
           : shared_xml});
  m.push_back({"xl/worksheets/sheet1.xml", sheet_xml});
  write_zip(path, m);
}

// Wraps the rows in a complete worksheet part; before and after take markup that stands on either
// side of sheetData. The line end after the declaration is \r\n, so the text outside the root has
// a carriage return as well.
std::string sheet(const std::string& rows, const std::string& before = "", const std::string& after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         before + "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

// An aggregate filled in field order; date1904 comes last with a default so that the cases can
// leave it out.
struct XmlCase {
  const char* name;
  std::string xml;
  bool streams;  // streamed (else collected whole, or refused, with the same outcome either way)
  bool date1904 = false;
};

std::vector<XmlCase> xml_cases() {
  // One cell for each value type the format has, and in row 2 one for each style in raw_xlsx. It
  // is used under both date systems, where the same serial 45292 has to carry a different flag.
  const std::string basic =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>in&amp;line "
      "&#x41;&#66;</t></is></c>"
      "<c r=\"C1\" t=\"str\"><v>fo&lt;rm</v></c><c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" "
      "t=\"e\"><v>#DIV/0!</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45292</v></c><c r=\"B2\" s=\"2\"><v>45292.75</v></c><c r=\"C2\" "
      "s=\"3\"><v>1.5</v></c>"
      "<c r=\"D2\"><v>-0.1</v></c><c r=\"E2\" t=\"d\"><v>2024-01-02T03:04:05</v></c><c r=\"F2\"><v>1e21</v></c></row>";
  // Cells without a number follow what stands before them: after row 5 and D5, the next cell is E5
  // and the next row is 6. The size bound is tried from both sides. "sparse and wide" spans 3,998
  // rows by 16,384 columns, about 65.5 million positions, and is expected to stream; the last case
  // spans 8,998 by 16,383, about 147 million, from two cells and is not.
  return {
      {"basic", sheet(basic), true},
      {"dates in 1904", sheet(basic), true, true},
      {"no row or cell numbers",
       sheet("<row><c><v>1</v></c><c t=\"s\"><v>2</v></c><c/><c><v>4</v></c></row><row><c><v>5</v></c></row>"
             "<row r=\"5\"><c><v>6</v></c><c r=\"D5\"><v>7</v></c><c><v>8</v></c></row><row><c "
             "t=\"b\"><v>0</v></c></row>"),
       true},
      {"sparse and wide",
       sheet("<row r=\"3\"><c r=\"B3\"><v>1</v></c></row><row r=\"9\"><c r=\"XFD9\"><v>2</v></c></row>"
             "<row r=\"40\"><c r=\"C40\" t=\"s\"><v>1</v></c><c r=\"D40\" t=\"s\"><v>3</v></c></row><row "
             "r=\"41\"/><row r=\"4000\"><c r=\"A4000\"><v>3</v></c></row>"),
       true},
      {"empty cells and values at the edges",
       sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"B1\"><v/></c></row><row r=\"2\"><c r=\"B2\"><v>1</v></c><c "
             "r=\"C2\" t=\"s\"><v></v></c>"
             "<c r=\"D2\" t=\"str\"><v></v></c><c r=\"E2\" t=\"inlineStr\"/><c r=\"F2\" "
             "t=\"inlineStr\"><is><t/></is></c></row>"
             "<row r=\"3\"><c r=\"A3\" t=\"e\"><v>#N/A</v></c></row><row r=\"4\"><c r=\"B4\"/></row>"),
       true},
      {"rich text, phonetic runs, escapes and line ends",
       sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>bo</t></r><r><t "
             "xml:space=\"preserve\"> ld\r\nx\ry</t></r>"
             "<rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></is></c><c r=\"B1\" t=\"s\"><v>2</v></c><c r=\"C1\" "
             "t=\"s\"><v>4</v></c>"
             "<c r=\"D1\" t=\"str\"><v>a_x000D_b&#13;c</v></c><c r=\"E1\"><f>SUM(A1)</f><v> 12 </v></c><c "
             "r=\"F1\"><v>0x10</v></c></row>"),
       true},
      {"a prefixed sheet with comments and other parts",
       "<?xml version='1.0'?><x:worksheet "
       "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:dimension ref=\"A1:B2\"/>"
       "<!-- made by hand --><x:sheetData>\n  <x:row r=\"1\" spans=\"1:2\"><x:c r=\"A1\" "
       "t=\"s\"><x:v>0</x:v></x:c><!-- a note --><x:c r=\"B1\"><x:v>2</x:v></x:c></x:row>\n"
       "  <x:row r=\"2\"><x:c r=\"B2\" "
       "t=\"inlineStr\"><x:is><x:t>&quot;q&apos;</x:t></x:is></x:c></x:row>\n</x:sheetData><x:pageMargins "
       "left=\"0.7\"/></x:worksheet>",
       true},
      {"a comment holding a row between rows",
       sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!-- <row r=\"2\"><c r=\"A2\"><v>9</v></c></row> --><row "
             "r=\"3\"><c r=\"A3\"><v>3</v></c></row>"
             "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>x</t></is></c></row>"),
       true},
      {"attributes in other quotes and spacing",
       sheet("<row   r = '1' ><c\tr='A1'\n t = \"s\" s='0'><v>0</v></c><c r=\"B1\" x:r=\"Z9\" "
             "xmlns:x=\"urn:x\"><v>3</v></c></row>"),
       true},
      {"cells out of order", sheet("<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>"), false},
      {"a repeated cell", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>"), false},
      {"rows out of order",
       sheet("<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"), false},
      {"a cell numbered in another row", sheet("<row r=\"1\"><c r=\"A3\"><v>1</v></c></row><row><c><v>2</v></c></row>"),
       false},
      {"CDATA", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v><![CDATA[<x>\r\n&amp;]]></v></c></row>"), true},
      {"a processing instruction", sheet("<row r=\"1\"><?pi x?><c r=\"A1\"><v>1</v></c></row>"), true},
      {"non-ASCII names and text",
       sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Zoë ✓ 𝄞</t></is></c><ü/></row>"), true},
      {"a bad cell reference", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"1A\"><v>2</v></c></row>"), false},
      {"a bad number", sheet("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>"), false},
      {"a shared string past the table", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>"), false},
      {"a cell past the last column", sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"), false},
      {"a mismatched tag", sheet("<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>"), false},
      {"an undefined entity", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&nbsp;</v></c></row>"), false},
      {"a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
       false},
      {"junk after the root", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>") + "x", false},
      {"a control character", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\x01</v></c></row>"), false},
      {"broken UTF-8", sheet("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\xC3(</v></c></row>"), false},
      {"a repeated attribute", sheet("<row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row>"), false},
      {"an unclosed document", sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").substr(0, 150), false},
      {"a row number of zero", sheet("<row r=\"0\"><c><v>1</v></c></row>"), false},
      {"an empty sheet", sheet(""), true},
      {"a sheet of empty cells", sheet("<row r=\"2\"><c r=\"B2\" s=\"1\"/></row>"), true},
      {"a used range too large to read",
       sheet("<row r=\"3\"><c r=\"B3\"><v>1</v></c></row><row r=\"9000\"><c r=\"XFD9000\"><v>2</v></c></row>"), false},
  };
}

TEST(StreamedSheet, HandWrittenXlsxPartsReadAsWhole) {
  TempDir dir;
  for (const auto& c : xml_cases()) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "book.xlsx";
    raw_xlsx(path, c.xml, "", c.date1904);
    // The default head; the calls after it move the header row, once counted from the top of the
    // sheet and once from the used range. The outcome must not depend on where the header lies.
    EXPECT_EQ(same_rows(path, "S"), c.streams);
    EXPECT_EQ(same_rows(path, "S", {5, true}), c.streams);
    // In a case with fewer than 14 rows this header lies below the sheet, so the head has no
    // header row and its rows are all checked in shortened form, unless the sheet was collected
    // whole.
    EXPECT_EQ(same_rows(path, "S", {14, false}), c.streams);
  }
}

// A sheet large enough for many segments, with rows of every kind and width.
FxBook large_book(std::uint32_t rows) {
  FxBook book;
  FxSheet s{"Big", false, {}};
  // The header fills columns 0 to 5. Column 4 gets no value in the rows below, so there is a
  // column with a header and nothing else.
  for (std::uint32_t c = 0; c < 6; ++c) s.cells.push_back({0, c, FxValue::str("h" + std::to_string(c))});
  for (std::uint32_t r = 1; r < rows; ++r) {
    // Gaps at 97, 194 and so on, which share no factor with the chunk sizes used, so they fall at
    // varying places within chunks.
    if (r % 97 == 0) continue;  // rows holding nothing
    s.cells.push_back({r, 0, FxValue::number(r)});
    if (r % 3) s.cells.push_back({r, 1, FxValue::str("text " + std::to_string(r % 50))});
    s.cells.push_back({r, 2, FxValue::datetime(45000 + r / 7.0)});
    // Multiples of 10 get a lone space and the other multiples of 5 get text: row 5 holds "in 5",
    // row 10 holds " ". White space must come through both ways of reading unchanged.
    if (r % 5 == 0) s.cells.push_back({r, 3, FxValue::inline_str(r % 10 ? "in " + std::to_string(r) : " ")});
    if (r % 11 == 0) s.cells.push_back({r, 5, FxValue::boolean(r % 2)});
    // This single cell widens the used range from 6 to 301 columns, but only in books of more than
    // 1,500 rows; large_book(300) stays 6 columns wide.
    if (r == 1500) s.cells.push_back({r, 300, FxValue::error("#N/A")});
  }
  book.sheets.push_back(std::move(s));
  return book;
}

TEST(StreamedSheet, LargeXlsxInSegments) {
  TempDir dir;
  const auto path = dir / "big.xlsx";
  write_xlsx(path, large_book(4000));
  EXPECT_TRUE(same_rows(path, "Big", {}, kLargeChunks));
  // The header is row 2,999 of the range, far below the top rows, so the first pass has to keep a
  // row whole that it meets late in the sheet.
  EXPECT_TRUE(same_rows(path, "Big", {3000, false}, kLargeChunks));
  // Chunks are as large as their bounds allow: the cells bound decides for 301 columns.
  auto wb = open_workbook(path, kv::env::Env::posix());
  auto rows = (*wb)->open_rows("Big", {});
  ASSERT_TRUE(rows);
  std::uint64_t chunks = 0;
  ASSERT_TRUE(streamed_grid(**rows, {}, ChunkLimits{}, &chunks));
  // A rounded-up division for 871 rows a chunk. 871 is the first row count whose 301 columns reach
  // 1 << 18 = 262,144 positions (870 give 261,870, 871 give 262,171). Four chunks take 3,484 rows
  // and a fifth the last 516, so the result is 5. Changing large_book's width or the default
  // limits changes this number.
  EXPECT_EQ(chunks, (4000 + 870) / 871);
}

// ---- xlsb sheet parts written record by record ----
std::string le32(std::uint32_t v) {
  // Lowest byte first, as the format stores integers: 0x0102 becomes 02 01 00 00. Built by
  // shifting, so the result does not depend on the machine's byte order.
  std::string p;
  for (int i = 0; i < 4; ++i) p += static_cast<char>((v >> (8 * i)) & 0xFF);
  return p;
}
// The row number, counted from 0, and then 13 zero bytes for the rest of the header, as the tests
// vary nothing but the number.
std::string row_hdr(std::uint32_t row) { return le32(row) + std::string(13, '\0'); }
// The eight bytes that begin a cell record here, column and then style; rest is the value in the
// layout its record type calls for. The row is not in the record: a cell belongs to the last row
// header before it.
std::string cell(std::uint32_t col, std::uint32_t style, const std::string& rest) {
  return le32(col) + le32(style) + rest;
}
// A count of characters, not bytes, followed by UTF-16 units of two bytes with the low byte first.
// The high byte is fixed at zero, so the input has to be ASCII.
std::string wide(const std::string& ascii) {
  std::string p = le32(static_cast<std::uint32_t>(ascii.size()));
  for (char c : ascii) p += std::string{c, '\0'};
  return p;
}
struct Rec {
  std::uint32_t type;
  std::string payload;
};
// Records 129 and 145 open the part and its data, and 146 and 130 close them in reverse order.
// With end false both closing records are left out, so the bytes stop right after the last record
// given.
std::string records(const std::vector<Rec>& recs, bool end = true) {
  std::string out;
  xlsb_record(out, 129, "");
  xlsb_record(out, 145, "");
  for (const auto& r : recs) xlsb_record(out, r.type, r.payload);
  if (end) {
    xlsb_record(out, 146, "");
    xlsb_record(out, 130, "");
  }
  return out;
}

struct XlsbCase {
  const char* name;
  std::string part;
  bool streams;
};

// The good list, from which the faulty ones are made, has rows 0, 4, 5 and 9 with columns rising
// in each, row 5 being empty. Its record 2 packs a number into 32 bits: the value is shifted left
// by two, bit 1 marks an integer and bit 0 a division by 100. So (7 << 2) | 2 is 7 and (150 << 2)
// | 3 is 1.5.
std::vector<XlsbCase> xlsb_cases() {
  // The sample book's shared strings hold "Name", "Count", ... (indices 0..).
  const std::vector<Rec> good = {{0, row_hdr(0)},
                                 {7, cell(0, 0, le32(0))},
                                 {2, cell(1, 0, le32((7u << 2) | 2))},
                                 {5, cell(2, 1, std::string("\0\0\0\0\0\x10\xE6\x40", 8))},
                                 {4, cell(3, 0, "\x01")},
                                 {3, cell(4, 0, "\x07")},
                                 {6, cell(5, 0, wide("inline"))},
                                 {1, cell(6, 0, "")},
                                 {1000, "other record"},
                                 {0, row_hdr(4)},
                                 {62, cell(2, 0, std::string(1, '\0') + wide("rich"))},
                                 {2, cell(3, 3, le32((150u << 2) | 3))},
                                 {0, row_hdr(5)},
                                 {0, row_hdr(9)},
                                 {9, cell(1, 2, std::string("\0\0\0\0\0\x10\xE6\x40", 8) + "\0\0")}};
  std::vector<Rec> out_of_order = good;
  // Entry 0 is the row header, so this swaps the row's first two cells and column 1 comes before
  // column 0.
  std::swap(out_of_order[1], out_of_order[2]);
  std::vector<Rec> rows_back = good;
  // Row 2 after row 9: sound records in an order that can't be streamed from top to bottom.
  rows_back.push_back({0, row_hdr(2)});
  rows_back.push_back({2, cell(0, 0, le32(4u << 2 | 2))});
  std::vector<Rec> before_row = good;
  // Placed ahead of the first row header, so there is no row the cell could belong to.
  before_row.insert(before_row.begin(), {2, cell(3, 0, le32(4u << 2 | 2))});
  std::vector<Rec> bad_shared = good;
  bad_shared.push_back({7, cell(7, 0, le32(999))});
  std::vector<Rec> short_cell = good;
  // Two bytes of value where the good list's record of this type has eight; the record's own
  // length is right, so the fault shows only when the value is read.
  short_cell.push_back({5, cell(8, 0, "\x01\x02")});
  std::string cut = records(good, false);
  xlsb_record(cut, 2, cell(9, 0, le32(8)));
  // Takes three bytes off the last record, whose header still states the full length, so the part
  // ends inside a payload. This differs from the short cell above, where the length matches the
  // bytes.
  cut.resize(cut.size() - 3);
  return {
      {"every kind of cell", records(good), true},
      {"no end of the sheet data", records(good, false), true},
      {"cells out of order", records(out_of_order), false},
      {"rows numbered backwards", records(rows_back), false},
      {"a cell before any row", records(before_row), false},
      {"a shared string past the table", records(bad_shared), false},
      {"a damaged cell record", records(short_cell), false},
      {"a record cut short", cut, false},
      {"no rows", records({}), true},
  };
}

TEST(StreamedSheet, XlsbPartsReadAsWhole) {
  TempDir dir;
  for (const auto& c : xlsb_cases()) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "book.xlsb";
    // The hand-built part stands in for the sample book's own sheet data, while the shared strings
    // still come from sample_book(). The indices used in the cases depend on that book.
    const std::vector<std::string> parts = {c.part};
    write_xlsb(path, sample_book(), &parts);
    EXPECT_EQ(same_rows(path, "Data"), c.streams);
    EXPECT_EQ(same_rows(path, "Data", {3, true}), c.streams);
  }
}

TEST(StreamedSheet, LargeXlsbInSegments) {
  TempDir dir;
  const auto path = dir / "big.xlsb";
  write_xlsb(path, large_book(4000));
  EXPECT_TRUE(same_rows(path, "Big", {}, kLargeChunks));
}

// An xls of a few thousand rows (xlwt, which the set-up installs for the fixtures).
TEST(StreamedSheet, LargeXlsInSegments) {
  TempDir dir;
  const auto path = dir / "big.xls";
  // Rows with r % 97 == 5 are left out, column 3 is never written, and every eleventh row that is
  // written puts an empty string with a date format in column 5, a cell with a style but no value.
  const std::string script =
      "import datetime, sys, xlwt\n"
      "wb = xlwt.Workbook(encoding='utf-8')\n"
      "ws = wb.add_sheet('Big')\n"
      "d = xlwt.easyxf(num_format_str='yyyy-mm-dd')\n"
      "for r in range(3000):\n"
      "  if r % 97 == 5: continue\n"
      "  ws.write(r, 0, r * 1.5)\n"
      "  if r % 3: ws.write(r, 1, 'text %d' % (r % 40))\n"
      "  ws.write(r, 2, datetime.date(2024, 1, 1) + datetime.timedelta(days=r), d)\n"
      "  if r % 7 == 0: ws.write(r, 4, bool(r % 2))\n"
      "  if r % 11 == 0: ws.write(r, 5, '', d)\n"
      "wb.save(sys.argv[1])\n";
  const auto py = dir / "make.py";
  { std::ofstream(py) << script; }
  // The braces around the stream above close it, so the script is fully on disk before Python
  // reads it. An ASSERT, because without the workbook the checks below would mean nothing.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + path.string()).c_str()), 0);
  EXPECT_TRUE(same_rows(path, "Big", {}, kLargeChunks));
  EXPECT_TRUE(same_rows(path, "Big", {100, true}, kLargeChunks));
}

// Formulas whose text result stands in the STRING record after them, as a row's first cell (the
// sheet's first cell among them, and the rows where the first pass starts a segment: every
// 512th), after a number, and with a shared formula's record between FORMULA and STRING. Read in
// chunks and segments they are the cells read whole, and the cells they are.
TEST(StreamedSheet, XlsFormulaTextsWhereRowsBegin) {
  TempDir dir;
  std::string shared_formula;
  // Its content is all zeros: what matters is that a record stands between the formula and its
  // text, not what that record says.
  biff_record(shared_formula, 0x04BC, std::string(10, '\0'));
  std::string records;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> want;
  // 1,100 rows reach past two segment starts, 512 and 1024. Neither those nor row 0 has r % 7 ==
  // 6, so all three begin with a formula text. A change to the moduli should keep that true.
  for (std::uint16_t r = 0; r < 1100; ++r) {
    const std::string text = "t" + std::to_string(r);
    // In these rows the formula comes second, after a number: row 6 holds 6 in column 0 and "t6"
    // in column 1.
    if (r % 7 == 6) {
      records += xls_number(r, 0, r) + xls_formula_text(r, 1, text);
      want[{r, 0}] = "float:" + std::to_string(r);
      want[{r, 1}] = "text:" + text;
      continue;
    }
    // Rows 1, 6, 11 and so on would get the extra record, apart from those already handled by the
    // branch above, such as row 6.
    records += xls_formula_text(r, 0, text, r % 5 == 1 ? shared_formula : "");
    want[{r, 0}] = "text:" + text;
    if (r % 2) {
      records += xls_number(r, 2, 0.5);
      want[{r, 2}] = "float:0.5";
    }
  }
  const auto path = dir / "formulas.xls";
  write_compound(path, {{"Workbook", xls_stream(0x0600, "F", "", records)}});
  auto book = open_workbook(path, kv::env::Env::posix());
  ASSERT_TRUE(book) << book.error();
  auto range = kv::test::whole_range(**book, "F");
  ASSERT_TRUE(range) << range.error();
  // Checked against values written down independently, as same_rows only compares two readings
  // with each other and would pass if both lost the same text.
  EXPECT_EQ(whole_grid(*range, {}), want);
  EXPECT_TRUE(same_rows(path, "F", {}, kLargeChunks));
  EXPECT_TRUE(same_rows(path, "F"));
}

// ---- ods content written by hand ----
std::string ods_content(const std::string& tables) {
  // The prefixes the cases use, office, table, text and calcext, are declared here; a case with
  // another prefix needs it added, or the content is no longer namespace-correct.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:calcext=\"urn:x\"><office:body><office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

// (A fault in content.xml's XML stops the workbook from opening: its sheet list reads all of it.)
struct OdsCase {
  const char* name;
  std::string tables;
  bool streams;
};

std::vector<OdsCase> ods_cases() {
  // Twelve columns in all: a number in 0, nothing in 1 and 2, text in 3, a covered boolean in 4, a
  // date, a time, an error and a text given by attribute in 5 to 8, and one currency value
  // repeated over 9 to 11. The text mixes a run of three spaces, a tab, a line break and two
  // paragraphs, with a note beside them that belongs to the annotation and not to the cell.
  const std::string cells =
      "<table:table-cell office:value-type=\"float\" office:value=\"1.5\"><text:p>1.5</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"string\"><text:p>a<text:s "
      "text:c=\"3\"/>b</text:p><text:p>c<text:tab/>d<text:line-break/>e</text:p>"
      "<office:annotation><text:p>note</text:p></office:annotation></table:table-cell>"
      "<table:covered-table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-02T03:04:05\"/>"
      "<table:table-cell office:value-type=\"time\" office:time-value=\"PT01H02M03S\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"0\" "
      "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\" office:string-value=\"given\"/>"
      "<table:table-cell office:value-type=\"currency\" office:value=\"-2\" table:number-columns-repeated=\"3\"/>";
  // A table with another name, put ahead of the wanted one to show that its 9 is not picked up; on
  // its own it serves as the workbook without a sheet S.
  const std::string other =
      "<table:table table:name=\"Before\"><table:table-row><table:table-cell office:value-type=\"float\" "
      "office:value=\"9\"/></table:table-row></table:table>";
  // Repeats are tested for their size. The 1,048,000 rows of 1,024 empty cells must not stretch
  // the used range, 5,000 repeated rows must be split over chunks, and 5,000,000 rows of ten
  // values, 50 million cells, must not stream. A repeat of 16,384 empty cells uses up columns 0 to
  // 16,383, so the value after it lands one past the last.
  return {
      {"every kind of cell",
       other +
           "<table:table table:name=\"S\"><table:table-column table:number-columns-repeated=\"9\"/>"
           "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
           "table:number-columns-repeated=\"5\"/></table:table-row>"
           "<table:table-row>" +
           cells +
           "</table:table-row>"
           "<table:table-row table:number-rows-repeated=\"3\">" +
           cells +
           "</table:table-row>"
           "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
           "table:number-columns-repeated=\"1024\"/></table:table-row>"
           "</table:table>",
       true},
      {"rows in groups",
       "<table:table table:name=\"S\"><table:table-header-rows><table:table-row>" + cells +
           "</table:table-row></table:table-header-rows><table:table-row-group><table:table-row>" + cells +
           "</table:table-row></table:table-row-group><table:table-row>" + cells + "</table:table-row></table:table>",
       true},
      {"a table in a cell",
       "<table:table table:name=\"S\"><table:table-row><table:table-cell><table:table "
       "table:name=\"In\"><table:table-row>"
       "<table:table-cell office:value-type=\"float\" "
       "office:value=\"5\"/></table:table-row></table:table></table:table-cell>" +
           cells + "</table:table-row></table:table>",
       true},
      {"the first of two tables of one name",
       "<table:table table:name=\"S\"><table:table-row>" + cells +
           "</table:table-row></table:table><table:table table:name=\"S\"><table:table-row><table:table-cell "
           "office:value-type=\"float\" office:value=\"7\"/></table:table-row></table:table>",
       true},
      {"a repeated row over several chunks",
       "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"5000\">" + cells +
           "</table:table-row><table:table-row>" + cells + "</table:table-row></table:table>",
       true},
      {"too many repeated cells",
       "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"5000000\">" + cells +
           "</table:table-row></table:table>",
       false},
      {"a cell past the last column",
       "<table:table table:name=\"S\"><table:table-row><table:table-cell table:number-columns-repeated=\"16384\"/>"
       "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>",
       false},
      {"no such table", other, false},
  };
}

TEST(StreamedSheet, OdsContentReadAsWhole) {
  TempDir dir;
  for (const auto& c : ods_cases()) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "book.ods";
    write_zip(path,
              {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", ods_content(c.tables)}});
    EXPECT_EQ(same_rows(path, "S"), c.streams);
    EXPECT_EQ(same_rows(path, "S", {3, true}), c.streams);
  }
}

// Space elements stand for far more text than their bytes: a sink that looks at the first bytes
// of each text only is handed those and one more (the text is never built further), while the
// whole text still counts against a cell's bound.
TEST(StreamedSheet, OdsTextsAreBuiltNoFurtherThanTheSinkLooks) {
  TempDir dir;
  std::string runs;
  for (int i = 0; i < 3; ++i) runs += "<text:s text:c=\"65536\"/>";
  // What the first cell amounts to: 196,608 spaces between a and b, then a line break between the
  // two paragraphs, 196,612 bytes from under 200 bytes of markup.
  const std::string whole = "a" + std::string(3 * 65536, ' ') + "b\nc";
  const std::string row = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a" + runs +
                          "b</text:p><text:p>c</text:p></table:table-cell><table:table-cell "
                          "office:value-type=\"string\"><text:p>short</text:p>"
                          "</table:table-cell></table:table-row>";
  const auto path = dir / "spaces.ods";
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                   {"content.xml", ods_content("<table:table table:name=\"S\">" + row + row + "</table:table>")}});
  // Its text_bytes() tells the reader how many bytes of a text the sink will look at. The texts
  // are copied into strings of their own, so they can be compared after the reading is done.
  struct Looking final : CellSink {
    std::size_t looks = SIZE_MAX;
    std::vector<std::string> texts;
    void cell(std::uint64_t, std::uint64_t, const CellView& v) override { texts.emplace_back(v.text); }
    std::size_t text_bytes() const override { return looks; }
  };
  // The limits fall in different places: none, inside the second run of spaces, inside the first,
  // one byte short of "short", and at nothing at all.
  for (std::size_t looks : {SIZE_MAX, std::size_t{70000}, std::size_t{10}, std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(looks);
    auto book = open_workbook(path, kv::env::Env::posix());
    ASSERT_TRUE(book) << book.error();
    auto rows = (*book)->open_rows("S", {});
    ASSERT_TRUE(rows) << rows.error();
    Looking sink;
    sink.looks = looks;
    ASSERT_TRUE(read_all_chunks(**rows, sink));
    // The one byte more lets a sink tell a text that was cut from one that ends exactly at its
    // limit. With looks at 4, "short" is still handed over complete as its five bytes; with looks
    // at 0 the texts arrive as "a" and "s".
    auto seen = [&](const std::string& t) { return t.size() > looks ? t.substr(0, looks + 1) : t; };
    EXPECT_EQ(sink.texts, (std::vector<std::string>{seen(whole), seen("short"), seen(whole), seen("short")}));
  }
  // 1,025 runs of 65,536 spaces pass the 64 MiB a cell may hold.
  std::string over;
  // 1,024 runs would be exactly 67,108,864 bytes, which is 64 MiB, so the last run is what takes
  // the text over the bound.
  for (int i = 0; i < 1025; ++i) over += "<text:s text:c=\"65536\"/>";
  write_zip(
      path,
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        ods_content(
            "<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\"><text:p>" +
            over + "</text:p></table:table-cell></table:table-row></table:table>")}});
  auto book = open_workbook(path, kv::env::Env::posix());
  // The workbook itself must open: the bound belongs to reading the sheet, so the error is
  // expected from open_rows below.
  ASSERT_TRUE(book) << book.error();
  auto rows = (*book)->open_rows("S", {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "Ods error: content.xml: sheet 'S' holds a cell text longer than 64 MiB");
}

TEST(StreamedSheet, LargeOdsInSegments) {
  TempDir dir;
  const auto path = dir / "big.ods";
  write_ods(path, large_book(3000));
  EXPECT_TRUE(same_rows(path, "Big", {}, kLargeChunks));
}

TEST(StreamedSheet, EveryFormatGivesTheSameRows) {
  TempDir dir;
  for (bool date1904 : {false, true}) {
    for (std::string ext : {"xlsx", "xlsb", "ods", "xls"}) {
      SCOPED_TRACE(ext + (date1904 ? " 1904" : ""));
      auto path = dir / ("book." + ext);
      auto book = sample_book(date1904);
      if (ext == "xlsx")
        write_xlsx(path, book);
      else if (ext == "ods")
        write_ods(path, book);
      else if (ext == "xlsb")
        write_xlsb(path, book);
      else {
        // The path is used again in the second round of date1904, and copy_file without options
        // fails when the target exists.
        std::filesystem::remove(path);
        std::filesystem::copy_file(fixture_dir() / (date1904 ? "dates1904.xls" : "sample.xls"), path);
      }
      for (const char* s : {"Data", "Offset", "Old"}) EXPECT_TRUE(same_rows(path, s)) << s;
      // An unknown sheet has to be refused by both readers with the same message; same_rows checks
      // the texts and returns false.
      EXPECT_FALSE(same_rows(path, "Missing"));
    }
  }
}

TEST(StreamedSheet, DamagedPartGivesTheWholeReadersError) {
  TempDir dir;
  const auto path = dir / "book.xlsx";
  write_xlsx(path, large_book(300));
  // Flip a byte inside the sheet's compressed data: inflating fails or the checksum does not match.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Finds the first place where the part's name stands in the archive, taken to be the entry
  // header that comes right before its data.
  const auto at = bytes.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(at, std::string::npos);
  // 24 is the length of the name, so this lands 400 bytes further on, which relies on the
  // compressed part being longer than that. XOR with a nonzero value is certain to change the
  // byte.
  bytes[at + 24 + 400] ^= 0x55;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  auto whole = kv::test::whole_range(**open_workbook(path, kv::env::Env::posix()), "Big");
  // Makes sure the damage is really noticed; on an intact sheet the call below would pass without
  // testing any error.
  ASSERT_FALSE(whole);
  // The result is not used, as it is false for any refused sheet. The test lies in the comparison
  // of error texts inside.
  same_rows(path, "Big");
}

}  // namespace

namespace {

// A file rewritten in place between the first pass and the rows: the rows stop with an error
// that says so, never with other rows.
TEST(StreamedSheet, FileChangedBetweenThePasses) {
  TempDir dir;
  const auto path = dir / "big.xlsx";
  const auto other = dir / "other.xlsx";
  write_xlsx(path, large_book(4000));
  FxBook changed = large_book(4000);
  // Changes the plain numbers alone, so the other file has the same rows, columns and texts and
  // would parse without complaint. Only a check of the bytes themselves can tell the two apart.
  for (auto& c : changed.sheets[0].cells)
    if (c.value.kind == FxValue::Number) c.value.num += 1;
  write_xlsx(other, changed);
  auto wb = open_workbook(path, kv::env::Env::posix());
  ASSERT_TRUE(wb);
  auto rows = (*wb)->open_rows("Big", {});
  ASSERT_TRUE(rows);
  // The test needs a second pass over the file. Rows collected whole would already be in memory,
  // and the rewrite could not affect them.
  ASSERT_FALSE((*rows)->read_whole());
  {
    std::ifstream in(other, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Opening for both input and output keeps the existing file and does not truncate it, so a
    // reader that holds it open sees the new bytes. Replacing the file by a rename would leave
    // that reader on the old content.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);  // the same file, rewritten
    out << bytes;
  }
  Collect sink;
  SheetChunk chunk;
  std::string error;
  // The change may be noticed when the next chunk is fetched or when it is parsed, so an error
  // from either ends the loop. If the rows run out without one, error stays empty and the check
  // below fails.
  for (;;) {
    auto more = (*rows)->next_chunk(chunk, {});
    if (!more) {
      error = more.error();
      break;
    }
    if (!*more) break;
    sink.chunk = &chunk;
    if (auto r = (*rows)->parse(chunk, sink); !r) {
      error = r.error();
      break;
    }
  }
  EXPECT_EQ(error, "Xlsx error: xl/worksheets/sheet1.xml changed while the sheet was being read");
}

}  // namespace

// Pins down probe_cell: of a text it keeps the first character after leading white space, no-break
// spaces included, and that character whole even when it takes two bytes in UTF-8. White space
// alone becomes an empty text. Errors and ISO dates lose their text but keep their kind, and a
// boolean keeps its value.
TEST(StreamedSheet, HeadRowsOffTheHeaderKeepWhatTheColumnWindowReads) {
  struct Case {
    CellView cell;
    std::string kept;
  };
  const Case cases[] = {
      {{CellKind::Text, false, false, 0, 0, "  \t"}, "text:"},
      {{CellKind::Text, false, false, 0, 0, "  word  "}, "text:w"},
      {{CellKind::Text, false, false, 0, 0, "\u00A0\u00E9t\u00E9"}, "text:\u00E9"},
      {{CellKind::Error, false, false, 0, 0, "#N/A"}, "error:"},
      {{CellKind::DateTimeIso, false, false, 0, 0, "2024-01-02"}, "isodate:"},
      {{CellKind::Bool, false, false, 0, 1, {}}, "bool:true"},
  };
  for (const auto& c : cases) {
    const Cell kept = probe_cell(c.cell);
    EXPECT_EQ(show(kept), c.kept);
    // The rule that makes shortening acceptable: whether a cell counts as having a value must come
    // out the same before and after.
    EXPECT_EQ(cell_has_value(kept), cell_has_value(c.cell.to_cell())) << c.kept;
  }
}

// A long text named by every cell of the top rows is kept whole only in the header row: what the
// head holds follows the header's width, never the copies in the rows under it.
TEST(StreamedSheet, HeadKeepsOneWholeTextPerHeaderCell) {
  TempDir dir;
  const std::string big(std::size_t{1} << 16, 'x');
  FxSheet s{"S", false, {}};
  // Twelve rows of eight long texts, except row 2, which holds the short names h0 to h7. Starting
  // at row 1 or at row 3 thus gives a header that is long or short over the same data.
  for (std::uint32_t r = 0; r < 12; ++r)
    for (std::uint32_t c = 0; c < 8; ++c)
      s.cells.push_back({r, c, r == 2 ? FxValue::str("h" + std::to_string(c)) : FxValue::str(big)});
  FxBook book;
  book.sheets.push_back(s);
  for (std::string ext : {"xlsx", "xlsb", "ods"}) {
    SCOPED_TRACE(ext);
    const auto path = dir / ("long." + ext);
    if (ext == "xlsx")
      write_xlsx(path, book);
    else if (ext == "ods")
      write_ods(path, book);
    else
      write_xlsb(path, book);
    for (std::uint64_t start_row : {1, 3}) {
      // Pieces of 64 bytes cut a single text many times over, while 1 MiB takes in many cells at
      // once; what the head holds must not depend on this.
      for (std::size_t piece : {std::size_t{64}, std::size_t{1} << 20}) {
        auto wb = open_workbook(path, kv::env::Env::posix());
        ASSERT_TRUE(wb);
        SheetOpen head;
        head.start_row = start_row;
        head.piece_bytes = piece;
        auto rows = (*wb)->open_rows("S", head);
        ASSERT_TRUE(rows) << rows.error();
        std::uint64_t text_bytes = 0;
        (*rows)->head().each_stored(
            [&](std::uint64_t, std::uint64_t, const Cell& cell) { text_bytes += cell.text.size(); });
        // The whole header comes to 8 × 65,536 = 524,288 bytes when it starts at row 1, and to 8 ×
        // 2 = 16 bytes at row 3.
        const std::uint64_t header = start_row == 1 ? 8 * big.size() : 8 * 2;
        // Beyond the header, one byte is allowed for each cell of the top rows, as probe_cell
        // keeps a single "x" of a long text. One long text kept by mistake in another row would
        // already break the bound when the header is short.
        EXPECT_LE(text_bytes, header + 8 * SheetOpen::kHeadRows)
            << "start row " << start_row << ", pieces of " << piece;
        // The shortened rows must still serve their purpose: the column window found from this
        // head has all eight columns, and its first header is the complete text.
        const ColumnWindow w = excel_column_window((*rows)->head(), true, start_row, std::nullopt, std::nullopt, false);
        EXPECT_EQ(w.columns.size(), 8u);
        EXPECT_EQ(w.headers[0], start_row == 1 ? big : "h0");
      }
    }
  }
}
