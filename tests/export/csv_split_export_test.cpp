// CSV file exports whose input is cut into many blocks parsed on several threads write the same
// bytes, report the same progress and end the same way as one block read by one reader: quotes
// spanning a cut, CR LF and lone CR at cuts, byte-order marks, windows-1252 and UTF-16 files, stray
// quotes, blank lines, files smaller than one block, and failures with their row and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "export/export_test_support.h"
#include "export/file_export.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using namespace kv::exporter;
using fakes::col;

namespace {

struct Outcome {
  bool success = false;
  std::string message;
  std::uint64_t written = 0, processed = 0;
  std::vector<std::string> events;
  std::string bytes;
};

// Many rows of the shapes that matter at a cut: quoted fields over several lines (LF and CR LF
// inside), doubled quotes, a literal quote in an unquoted field, text after a closing quote,
// blank lines, and non-ASCII text.
std::string rows_text(std::string_view eol, int rows) {
  std::string s = "id,name,note\n";
  for (int i = 0; i < rows; ++i) {
    s += std::to_string(i) + ",";
    switch (i % 7) {
      case 0:
        s += "\"Ann\nSmith\",plain";
        break;
      case 1:
        s += "Bob,\"a \"\"quoted\"\" word\"";
        break;
      case 2:
        s += "5\" screen,\"x\"after";
        break;
      case 3:
        s += "\"Zo\xC3\xAB\",\"two\r\nlines\"";
        break;
      case 4:
        s += " Eve ,";
        break;
      case 5:
        s += "\"\",\"\r\"";
        break;
      default:
        s += "D\xC3\xA9j\xC3\xA0,\"\n\"";
        break;
    }
    s += eol;
    if (i % 50 == 49) s += eol;  // a blank line now and then
  }
  // The header's line break follows the file's.
  s.replace(12, 1, eol);
  return s;
}

std::string utf16(std::string_view utf8_ascii_or_latin, bool le) {
  // The fixtures' non-ASCII letters are two-byte UTF-8 (U+0080..U+07FF).
  std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
  const auto* p = reinterpret_cast<const unsigned char*>(utf8_ascii_or_latin.data());
  for (std::size_t i = 0; i < utf8_ascii_or_latin.size();) {
    unsigned cp = p[i];
    if (cp >= 0xC0) {
      cp = ((cp & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else {
      ++i;
    }
    const char hi = static_cast<char>(cp >> 8), lo = static_cast<char>(cp & 0xFF);
    out += le ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

// The same text in windows-1252: é, ë and à are one byte each.
std::string windows1252(std::string s) {
  for (auto [from, to] : {std::pair{"\xC3\xA9", "\xE9"}, {"\xC3\xAB", "\xEB"}, {"\xC3\xA0", "\xE0"}})
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, 2, to);
  return s;
}

Outcome run(const test::TempDir& t, bool ndjson, bool has_headers, unsigned threads, std::size_t block_rows,
            std::size_t chunk_bytes) {
  Outcome o;
  test::TestServices services;
  ExportTuning tuning;
  tuning.threads = threads;
  tuning.block_rows = block_rows;
  tuning.csv_block_bytes = chunk_bytes;
  auto progress = [&](const records::ExportProgress& e) {
    o.events.push_back(std::to_string(e.current_row) + "/" + std::to_string(e.total_rows) + " " + e.status);
  };
  const std::vector<records::ColumnConfig> columns =
      has_headers ? std::vector{col("id", records::ColumnType::Integer), col("name"), col("note")}
                  : std::vector{col("column_0"), col("column_2"), col("column_1")};
  records::ExportResult r;
  const auto out = t / (ndjson ? "out.ndjson" : "out.csv");
  if (ndjson) {
    records::NdjsonExportConfig c;
    c.input_file_path = (t / "in.csv").string();
    c.output_file_path = out.string();
    c.delimiter = ",";
    c.has_headers = has_headers;
    c.columns = columns;
    r = export_ndjson_file(c, fakes::fixed_keys(), progress, services.view, tuning);
  } else {
    records::StreamingExportConfig c;
    c.input_file_path = (t / "in.csv").string();
    c.output_file_path = out.string();
    c.delimiter = ",";
    c.has_headers = has_headers;
    c.include_headers = true;
    c.columns = columns;
    r = export_csv_file(c, fakes::fixed_keys(), progress, services.view, tuning);
  }
  o.success = r.success;
  o.message = r.message;
  o.written = r.total_rows_processed;
  o.processed = r.input_rows_processed;
  o.bytes = std::filesystem::exists(out) ? test::read_file(out) : "(none)";
  std::filesystem::remove(out);
  return o;
}

}  // namespace

TEST(CsvSplitExport, ManyBlocksOnManyThreadsMatchOneReader) {
  const std::string lf = rows_text("\n", 230), crlf = rows_text("\r\n", 230);
  struct Case {
    const char* what;
    std::string input;
    bool has_headers = true;
    const char* failure = nullptr;  // the export's message, when it fails
  };
  const Case cases[] = {
      {"LF", lf},
      {"CR LF, also at every cut", crlf},
      {"lone CR", rows_text("\r", 230)},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + lf},
      {"UTF-8 byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + crlf},
      {"windows-1252", windows1252(lf)},
      {"windows-1252 flipped by its last byte", lf + "9,x,\xE9"},
      {"UTF-16LE", utf16(crlf, true)},
      {"UTF-16BE", utf16(lf, false)},
      {"no header line", lf.substr(lf.find('\n') + 1), false},
      {"smaller than one block", "id,name,note\n1,\"a\nb\",c"},
      {"header only", "id,name,note\n"},
      {"a stray quote near the end", lf + "7,\"open,x\n8,y,z\n", true,
       "Export failed: Error reading row 231: in.csv: the quoted field that opens on line 367 is not closed before the "
       "end of the file"},
      {"unclosed quote in the header", "id,\"name\n1,2,3\n", true,
       "Failed to open input file: Failed to read headers: in.csv: the quoted field that opens on line 1 is not closed "
       "before the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    std::ofstream(t / "in.csv", std::ios::binary) << c.input;
    for (bool ndjson : {false, true}) {
      SCOPED_TRACE(ndjson ? "NDJSON" : "CSV");
      // One thread: one reader over the whole stream.
      const Outcome one = run(t, ndjson, c.has_headers, 1, 0, 0);
      EXPECT_EQ(one.success, c.failure == nullptr) << one.message;
      if (c.failure) {
        EXPECT_EQ(one.message, c.failure);
      }
      for (auto [block_rows, chunk_bytes] :
           {std::pair<std::size_t, std::size_t>{1, 1u << 20}, {3, 1u << 20}, {64, 40}, {2048, 1}, {0, 0}}) {
        SCOPED_TRACE(std::to_string(block_rows) + " rows, " + std::to_string(chunk_bytes) + " bytes per block");
        const Outcome many = run(t, ndjson, c.has_headers, 4, block_rows, chunk_bytes);
        EXPECT_EQ(many.success, one.success);
        EXPECT_EQ(many.message, one.message);
        EXPECT_EQ(many.written, one.written);
        EXPECT_EQ(many.processed, one.processed);
        EXPECT_EQ(many.events, one.events);
        EXPECT_EQ(many.bytes, one.bytes);
      }
    }
  }
}

// What the cut rows read as, pinned: the multi-line and quoted fields, trimming, the decoded
// encodings and the totals of the progress events.
TEST(CsvSplitExport, DecodedRowsAndTotals) {
  const std::string text = "id,name,note\r\n1,\"Ann\r\nSmith\",\"a \"\"b\"\"\"\r\n2, Zo\xC3\xAB ,5\" x\r\n";
  const std::pair<const char*, std::string> inputs[] = {{"UTF-8", text},
                                                        {"windows-1252", windows1252(text)},
                                                        {"UTF-16LE", utf16(text, true)},
                                                        {"UTF-16BE", utf16(text, false)},
                                                        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + text}};
  for (const auto& [what, input] : inputs) {
    SCOPED_TRACE(what);
    test::TempDir t;
    std::ofstream(t / "in.csv", std::ios::binary) << input;
    const Outcome o = run(t, false, true, 4, 1, 1);
    EXPECT_TRUE(o.success) << o.message;
    EXPECT_EQ(o.bytes, "id,name,note\n1,\"Ann\r\nSmith\",\"a \"\"b\"\"\"\n2,Zo\xC3\xAB,\"5\"\" x\"\n");
    ASSERT_FALSE(o.events.empty());
    // "Processing row"s total is the file's data records, as the reader reads them (the line break
    // inside the quoted name ends none), less the header.
    EXPECT_EQ(o.events.back(), "2/2 Export completed");
  }
}

// Notes whose quoted text holds line breaks (and blank lines): the progress counts the records the
// reader reads, so it goes up to the file's rows and ends there, however the file is cut.
TEST(CsvSplitExport, ProgressOfQuotedLineBreaksEndsAtTheRecords) {
  std::string text = "id,name,note\n";
  for (int i = 1; i <= 1000; ++i)
    text += std::to_string(i) + ",Ann,\"Seen " + std::to_string(i) + ".\nReview in six weeks.\n\nNo \"\"flags\"\".\"\n";
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    test::TempDir t;
    std::ofstream(t / "in.csv", std::ios::binary) << text;
    const Outcome o = run(t, false, true, threads, 0, 4096);
    ASSERT_TRUE(o.success) << o.message;
    std::vector<std::string> rows;
    for (const auto& e : o.events)
      if (e.find("Processing row") != std::string::npos) rows.push_back(e);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "100/1000 Processing row 100 of 1000");
    EXPECT_EQ(rows.back(), "1000/1000 Processing row 1000 of 1000");
    EXPECT_EQ(o.events.back(), "1000/1000 Export completed");
  }
}
