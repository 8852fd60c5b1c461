/*
 * Checks the preview of a CSV file: its column names and types, its first rows, and a row total
 * that is either exact or marked as an estimate. Each test writes a file into a temporary
 * directory, passes a request to preview_csv_data and compares the result, mostly through helpers
 * that flatten columns and rows into short strings. The cases run from tiny files with awkward
 * headers or encodings, through row counting and filters, to files around 50,000,000 bytes where
 * the way of reading changes.
 */
#include "preview/csv_preview.h"

#include <gtest/gtest.h>

#include "core/record.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::preview;
using kv::test::TempDir;
using kv::test::write_file;

namespace {

records::RowFilter filter_of(const std::string& json) {
  auto f = rec::from_value<records::RowFilter>(*json::parse(json));
  EXPECT_TRUE(f) << json;
  return *f;
}

// Object keys come out in byte order, not column order: the header "b,a" still gives a before b,
// and Column3 precedes a.
std::string rows_json(const records::CsvPreviewResult& r) { return json::to_string(json::Value(r.rows)); }

// Writes each column as name:type, then, where set, the format in (), the former name after < and
// the derived kind in [], and a space after every column, the last included. A second column a
// thus reads "a_1:integer<a ".
std::string columns_brief(const records::CsvPreviewResult& r) {
  std::string out;
  for (const auto& c : r.columns) {
    out += c.name + ":" + c.type;
    if (c.format) out += "(" + *c.format + ")";
    if (c.renamed_from) out += "<" + *c.renamed_from;
    if (c.derived) out += "[" + *c.derived + "]";
    out += " ";
  }
  return out;
}

// Row i is "i,name<i>,<i % 7>.5", so any expected row can be worked out: row 4000 has score 3.5,
// as 4000 % 7 is 3. The estimate below relies on the score being three characters long.
std::string numbered_rows(int n) {
  std::string t = "id,name,score\n";
  for (int i = 1; i <= n; ++i)
    t += std::to_string(i) + ",name" + std::to_string(i) + "," + std::to_string(i % 7) + ".5\n";
  return t;
}

}  // namespace

TEST(CsvPreview, SmallFiles) {
  TempDir dir;
  struct Case {
    std::string name, bytes;
    CsvPreviewRequest req;
    std::string columns, rows;
    std::uint64_t total;
  };
  // In "duplicates" the second a becomes a_1, so the real a_1 has to move on to a_1_1. In "ragged"
  // a field missing from a short row has no key at all, whereas the empty field in "plain" is kept
  // as "". The utf-16 literal needs its length of 16 because it contains zero bytes, and it is
  // split so that an escape does not swallow the character after it: \xFE followed by a would read
  // as one longer escape.
  const Case cases[] = {
      {"plain", "b,a\n1,x\n2,\n", {}, "b:integer a:string ", R"([{"a":"x","b":"1"},{"a":"","b":"2"}])", 2},
      {"semi", "a;b\n1;2\n", {.delimiter = ";x"}, "a:integer b:integer ", R"([{"a":"1","b":"2"}])", 1},
      {"empty delimiter", "a,b\n1,2\n", {.delimiter = ""}, "a:integer b:integer ", R"([{"a":"1","b":"2"}])", 1},
      {"duplicates",
       "a,a,b,a_1\n1,2,3,4\n",
       {},
       "a:integer a_1:integer<a b:integer a_1_1:integer<a_1 ",
       R"([{"a":"1","a_1":"2","a_1_1":"4","b":"3"}])",
       1},
      {"ragged",
       "a,b\n1,2,3\n1\n",
       {},
       "a:integer b:integer Column3:integer ",
       R"([{"Column3":"3","a":"1","b":"2"},{"a":"1"}])",
       2},
      {"no headers",
       "1,2\n3,4,5\n",
       {.has_headers = false},
       "Column1:integer Column2:integer Column3:integer ",
       R"([{"Column1":"1","Column2":"2"},{"Column1":"3","Column2":"4","Column3":"5"}])",
       2},
      {"only header", "x,y\n", {}, "x:string y:string ", "[]", 0},
      {"empty", "", {}, "", "[]", 0},
      {"quoted",
       "d,t\n2024-01-15,\"a \"\"b\"\"\nc\"\n",
       {},
       "d:date(%Y-%m-%d) t:string ",
       R"([{"d":"2024-01-15","t":"a \"b\"\nc"}])",
       1},
      {"latin", "n\xE9\n\xE9t\xE9\n", {}, "n\xC3\xA9:string ", "[{\"n\xC3\xA9\":\"\xC3\xA9t\xC3\xA9\"}]", 1},
      // Numbers that are codes stay text, as the import stores them: a leading zero, an identifier.
      {"codes",
       "ref,nhs,n\n000123,9434765919,5\n124,4000000004,6\n",
       {},
       "ref:string nhs:string n:integer ",
       R"([{"n":"5","nhs":"9434765919","ref":"000123"},{"n":"6","nhs":"4000000004","ref":"124"}])",
       2},
      {"utf-16",
       std::string("\xFF\xFE"
                   "a\0,\0b\0\n\0"
                   "1\0,\0"
                   "2\0",
                   16),
       {},
       "a:integer b:integer ",
       R"([{"a":"1","b":"2"}])",
       1},
  };
  for (auto c : cases) {
    c.req.file_path = (dir / c.name).string();
    write_file(c.req.file_path, c.bytes);
    auto r = preview_csv_data(c.req, env::Env::posix());
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(columns_brief(*r), c.columns) << c.name;
    EXPECT_EQ(rows_json(*r), c.rows) << c.name;
    EXPECT_EQ(r->total_rows, c.total) << c.name;
    EXPECT_FALSE(r->total_rows_is_estimate) << c.name;
    // The size is that of the raw bytes on disk, 16 for the utf-16 case, not of the decoded text.
    EXPECT_EQ(r->file_size, c.bytes.size()) << c.name;
  }
}

TEST(CsvPreview, Failures) {
  TempDir dir;
  write_file(dir / "empty.csv", "");
  EXPECT_EQ(preview_csv_data({.file_path = (dir / "missing.csv").string()}, env::Env::posix()).error(),
            "Failed to read file metadata: No such file or directory (os error 2)");
  // With a header row expected, an empty file previews as no columns and no rows; without one, the
  // column count has to come from a first record, so the same file is an error.
  EXPECT_EQ(
      preview_csv_data({.file_path = (dir / "empty.csv").string(), .has_headers = false}, env::Env::posix()).error(),
      "Failed to read first record to determine column count");
  // The euro sign is one character but three bytes in UTF-8. The complaint is about the delimiter
  // even though the file is empty too.
  EXPECT_EQ(
      preview_csv_data({.file_path = (dir / "empty.csv").string(), .delimiter = "\xE2\x82\xAC"}, env::Env::posix())
          .error(),
      "Unsupported delimiter '\xE2\x82\xAC': the delimiter must be a single ASCII character");
}

TEST(CsvPreview, CountsAndEstimates) {
  TempDir dir;
  const std::string five_k = numbered_rows(5000);
  write_file(dir / "5000.csv", five_k);
  write_file(dir / "500.csv", numbered_rows(500));
  write_file(dir / "999.csv", numbered_rows(999));
  write_file(dir / "1000.csv", numbered_rows(1000));
  auto path = [&](const char* n) { return (dir / n).string(); };

  auto d = preview_csv_data({.file_path = path("5000.csv")}, env::Env::posix());
  ASSERT_TRUE(d);
  // 100 rows is the default when the request names no number.
  EXPECT_EQ(d->rows.size(), 100u);
  EXPECT_TRUE(d->total_rows_is_estimate);
  // Rebuilds the expected estimate: each of the three values counts its length plus 2. Rows 1 to 9
  // give 6 + 1 + 5 + 3 = 15 and row 10 gives 17, in all 152, so the mean is 15 after integer
  // division. With 10 more per row, the 87,800 bytes of the file are divided by 25, which gives
  // 3512. The order of the divisions matters, since each one rounds down.
  std::uint64_t mean = 0;  // mean compact size of the first ten rows' values
  for (int i = 1; i <= 10; ++i) mean += 2 * 3 + std::to_string(i).size() + ("name" + std::to_string(i)).size() + 3;
  EXPECT_EQ(d->total_rows, std::max<std::uint64_t>(five_k.size() / (mean / 10 + 10), 1000));

  auto counted = preview_csv_data({.file_path = path("5000.csv"), .count_rows = true}, env::Env::posix());
  EXPECT_EQ(counted->total_rows, 5000u);
  EXPECT_FALSE(counted->total_rows_is_estimate);

  // Asking for more rows than the file has reads it to the end, so the total is exact without
  // count_rows.
  auto all = preview_csv_data({.file_path = path("5000.csv"), .preview_rows = 100000}, env::Env::posix());
  EXPECT_EQ(all->rows.size(), 5000u);
  EXPECT_EQ(all->total_rows, 5000u);
  EXPECT_FALSE(all->total_rows_is_estimate);

  auto none = preview_csv_data({.file_path = path("5000.csv"), .preview_rows = 0}, env::Env::posix());
  EXPECT_EQ(none->rows.size(), 0u);
  // With no rows to measure, 100 bytes per row are assumed: 87,800 / 100 is 878, which the lower
  // bound lifts to 1000.
  EXPECT_EQ(none->total_rows, std::max<std::uint64_t>(five_k.size() / 100, 1000));

  EXPECT_EQ(preview_csv_data({.file_path = path("500.csv")}, env::Env::posix())->total_rows, 500u);
  // 999 rows are still counted exactly, while at 1000 the total becomes an estimate, which must
  // not fall below the rows the file really has.
  EXPECT_EQ(preview_csv_data({.file_path = path("999.csv")}, env::Env::posix())->total_rows, 999u);
  auto thousand = preview_csv_data({.file_path = path("1000.csv")}, env::Env::posix());
  EXPECT_TRUE(thousand->total_rows_is_estimate);
  EXPECT_GE(thousand->total_rows, 1000u);

  // A filter that is present but not in force changes nothing.
  auto idle =
      preview_csv_data({.file_path = path("5000.csv"),
                        .filter = filter_of(R"({"enabled":true,"root":{"logic":"and"},"period":{"mode":"none"}})"),
                        .count_rows = true},
                       env::Env::posix());
  EXPECT_EQ(idle->total_rows, 5000u);
  EXPECT_EQ(idle->rows.size(), 100u);

  auto filtered = preview_csv_data(
      {.file_path = path("5000.csv"), .filter = filter_of(R"({"enabled":true,"root":{"logic":"or","conditions":[
           {"column":"id","operator":"in","values":["7","4000","4999"]},{"column":"name","operator":"eq","value":"nobody"}]}})")},
      env::Env::posix());
  ASSERT_TRUE(filtered);
  // A filter in force makes the total the exact number of matches without count_rows. The matches
  // at 4000 and 4999 lie far beyond the first 100 rows, so the search cannot stop there.
  EXPECT_EQ(filtered->total_rows, 3u);
  EXPECT_FALSE(filtered->total_rows_is_estimate);
  EXPECT_EQ(
      rows_json(*filtered),
      R"([{"id":"7","name":"name7","score":"0.5"},{"id":"4000","name":"name4000","score":"3.5"},{"id":"4999","name":"name4999","score":"1.5"}])");
}

TEST(CsvPreview, PeriodCoverageColumns) {
  TempDir dir;
  // Row 1 began before the period, so its coverage starts at 2024-01-01. Row 2 has no end;
  // includeWip keeps it and its coverage runs to the end of the period. Row 3 begins in 2025 and
  // drops out.
  write_file(dir / "p.csv", "id,start,end\n1,2023-06-01,2024-03-01\n2,2024-05-01,\n3,2025-02-01,2025-03-01\n");
  auto r = preview_csv_data({.file_path = (dir / "p.csv").string(),
                             .filter = filter_of(R"({"period":{"mode":"range","startColumn":"start","endColumn":"end",
                                 "periodStart":"2024-01-01","periodEnd":"2024-12-31","includeWip":true,
                                 "emitCoverageColumns":true,"expandDaily":true,"dayIndexName":"n"}})")},
                            env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  // expandDaily adds the day columns to the list, but the preview rows stay one per record and
  // carry no day values.
  EXPECT_EQ(
      columns_brief(*r),
      "id:string start:date(%Y-%m-%d) end:string coverage_start:datetime[coverage] coverage_end:datetime[coverage] "
      "day_start:datetime[daily] day_end:datetime[daily] n:integer[daily] ");
  EXPECT_EQ(
      rows_json(*r),
      R"([{"coverage_end":"2024-03-01T00:00:00","coverage_start":"2024-01-01T00:00:00","end":"2024-03-01","id":"1","start":"2023-06-01"},)"
      R"({"coverage_end":"2024-12-31T00:00:00","coverage_start":"2024-05-01T00:00:00","end":"","id":"2","start":"2024-05-01"}])");
  EXPECT_EQ(r->total_rows, 2u);
}

// Files above 50,000,000 bytes stream; they are decoded exactly as smaller ones are.
TEST(CsvPreview, LargeFilesStreamThroughTheSameDecoding) {
  TempDir dir;
  // Builds a file of exactly the wanted size: the rows are equally long and the last one takes up
  // what the division left over. For 50,000,000 bytes and 700 rows, each row has 71,428 bytes and
  // the last 71,819. The size has to be exact because one byte decides between the two ways of
  // reading.
  auto sized = [](std::size_t size, int rows) {
    std::string t = "name,pad\n";
    std::string row_head = "caf\xE9,";
    std::size_t per_row = (size - t.size()) / rows;
    for (int i = 0; i < rows; ++i) {
      std::size_t pad = (i + 1 == rows ? size - t.size() - row_head.size() - 1 : per_row - row_head.size() - 1);
      t += row_head + std::string(pad, 'x') + "\n";
    }
    return t;
  };
  struct Case {
    std::size_t size;
    int rows;
    std::string encoding;
    bool estimate;
  };
  // The first two cases differ by one byte and switch from detected to streaming. The last two
  // differ by one row: when streaming, 1000 rows still give an exact total, while 1001 give an
  // estimate even though count_rows is set.
  const Case cases[] = {
      {50'000'000, 700, "windows-1252 (detected)", false},
      {50'000'001, 700, "windows-1252 (streaming)", false},
      {50'000'001, 1000, "windows-1252 (streaming)", false},
      {50'000'001, 1001, "windows-1252 (streaming)", true},
  };
  for (const auto& c : cases) {
    auto p = dir / "big.csv";
    std::string bytes = sized(c.size, c.rows);
    ASSERT_EQ(bytes.size(), c.size);
    write_file(p, bytes);
    bytes.clear();
    auto r = preview_csv_data({.file_path = p.string(), .preview_rows = 2, .count_rows = true}, env::Env::posix());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->encoding, c.encoding) << c.size << "/" << c.rows;
    EXPECT_EQ(r->total_rows_is_estimate, c.estimate) << c.size << "/" << c.rows;
    if (c.estimate)
      EXPECT_GE(r->total_rows, 1001u);
    else
      EXPECT_EQ(r->total_rows, static_cast<std::uint64_t>(c.rows));
    ASSERT_EQ(r->rows.size(), 2u);
    // The byte E9 has to arrive as the two UTF-8 bytes of é on both paths; 50,000,000 and
    // 50,000,001 must not differ in the text they show.
    EXPECT_EQ(json::to_string(*r->rows[0].find("name")), "\"caf\xC3\xA9\"") << c.size;
  }
}
