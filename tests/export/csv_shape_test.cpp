// One shape of a CSV file on every path: its validation, its preview's columns and rows, and the
// CSV and NDJSON exports of every column the preview lists. A first line of blanks is no header
// row, and fields past the header are columns of their own, so no field is lost on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/cancel_registry.h"
#include "core/json.h"
#include "core/record.h"
#include "export/export_test_support.h"
#include "export/file_export.h"
#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "sources/csv/csv_validation.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// The CSV and the NDJSON export of `in` into `dir`, of `columns`.
std::vector<records::ExportResult> export_both(const std::filesystem::path& dir, const std::string& in,
                                               bool has_headers, const std::vector<records::ColumnConfig>& columns,
                                               const std::optional<records::RowFilter>& filter,
                                               const exporter::ExportTuning& tuning) {
  test::TestServices services;
  records::StreamingExportConfig csv;
  csv.input_file_path = in;
  csv.output_file_path = (dir / "out.csv").string();
  csv.delimiter = ",";
  csv.has_headers = has_headers;
  csv.include_headers = true;
  csv.columns = columns;
  csv.filter = filter;
  records::NdjsonExportConfig nd;
  nd.input_file_path = in;
  nd.output_file_path = (dir / "out.ndjson").string();
  nd.delimiter = ",";
  nd.has_headers = has_headers;
  nd.columns = columns;
  nd.filter = filter;
  return {exporter::export_csv_file(csv, exporter::fakes::fixed_keys(), {}, services.view, tuning),
          exporter::export_ndjson_file(nd, exporter::fakes::fixed_keys(), {}, services.view, tuning)};
}

// The preview's column names, and the editor's choice of every one of them.
std::pair<std::vector<std::string>, std::vector<records::ColumnConfig>> chosen(const records::CsvPreviewResult& p) {
  std::pair<std::vector<std::string>, std::vector<records::ColumnConfig>> out;
  for (const auto& col : p.columns) {
    out.first.push_back(col.name);
    out.second.push_back(exporter::fakes::col(col.name));
  }
  return out;
}

records::RowFilter equals(const std::string& column, const std::string& value) {
  records::RowFilter f;
  f.enabled = true;
  f.root = records::FilterGroup{};
  f.root->conditions.push_back({column, records::FilterOperator::Eq, value, std::nullopt});
  return f;
}

}  // namespace

// Header names as real files write them (white space around them, tabs, names equal once trimmed,
// a name equal to another's made-unique name) name one column on every path: the preview names
// each column by its header text as read, made unique, and the editor's choice of that name finds
// the same column's values in the CSV and NDJSON exports, in a row filter of the preview, of the
// count and of the exports. No column is written empty and no value moves to another column.
TEST(CsvShape, HeaderNamesAsWrittenNameOneColumnOnEveryPath) {
  test::TestServices services;
  struct Case {
    const char* what;
    const char* input;
    std::vector<std::string> columns;  // the preview's names, in order
    const char* csv;                   // every column exported (fields trimmed, names as chosen)
    const char* ndjson;                // keys in byte order
  };
  const Case cases[] = {
      {"leading blanks",
       "id, name, amount\n1, Ann, 3\n2, Bob, 4\n",
       {"id", " name", " amount"},
       "id, name, amount\n1,Ann,3\n2,Bob,4\n",
       "{\" amount\":\"3\",\" name\":\"Ann\",\"id\":\"1\"}\n{\" amount\":\"4\",\" name\":\"Bob\",\"id\":\"2\"}\n"},
      {"trailing blanks",
       "id ,name ,amount \n1,Ann,3\n2,Bob,4\n",
       {"id ", "name ", "amount "},
       "id ,name ,amount \n1,Ann,3\n2,Bob,4\n",
       "{\"amount \":\"3\",\"id \":\"1\",\"name \":\"Ann\"}\n{\"amount \":\"4\",\"id \":\"2\",\"name \":\"Bob\"}\n"},
      {"tabs",
       "id\t,\tname,amount\n1,Ann,3\n2,Bob,4\n",
       {"id\t", "\tname", "amount"},
       "id\t,\tname,amount\n1,Ann,3\n2,Bob,4\n",
       "{\"\\tname\":\"Ann\",\"amount\":\"3\",\"id\\t\":\"1\"}\n{\"\\tname\":\"Bob\",\"amount\":\"4\",\"id\\t\":\"2\"}"
       "\n"},
      {"blanks on both sides",
       " id , Amount \n1, 3\n2, 4\n",
       {" id ", " Amount "},
       " id , Amount \n1,3\n2,4\n",
       "{\" Amount \":\"3\",\" id \":\"1\"}\n{\" Amount \":\"4\",\" id \":\"2\"}\n"},
      {"names equal once trimmed",
       "k,v,\tv,v\n1,2,3,4\n5,6,7,8\n",
       {"k", "v", "\tv", "v_1"},
       "k,v,\tv,v_1\n1,2,3,4\n5,6,7,8\n",
       "{\"\\tv\":\"3\",\"k\":\"1\",\"v\":\"2\",\"v_1\":\"4\"}\n{\"\\tv\":\"7\",\"k\":\"5\",\"v\":\"6\",\"v_1\":\"8\"}"
       "\n"},
      {"a name equal to a made-unique name",
       "a,a,a_1\n1,2,3\n4,5,6\n",
       {"a", "a_1", "a_1_1"},
       "a,a_1,a_1_1\n1,2,3\n4,5,6\n",
       "{\"a\":\"1\",\"a_1\":\"2\",\"a_1_1\":\"3\"}\n{\"a\":\"4\",\"a_1\":\"5\",\"a_1_1\":\"6\"}\n"},
      {"an empty header cell among spaced and repeated names",
       "id, name , amount,id,,note\n1,Ann,3,7,x,n1\n2,Bob,4,8,y,n2\n",
       {"id", " name ", " amount", "id_1", "Column5", "note"},
       "id, name , amount,id_1,Column5,note\n1,Ann,3,7,x,n1\n2,Bob,4,8,y,n2\n",
       "{\" amount\":\"3\",\" name \":\"Ann\",\"Column5\":\"x\",\"id\":\"1\",\"id_1\":\"7\",\"note\":\"n1\"}\n"
       "{\" amount\":\"4\",\" name \":\"Bob\",\"Column5\":\"y\",\"id\":\"2\",\"id_1\":\"8\",\"note\":\"n2\"}\n"},
      {"an index column written without a name, and a header cell of blanks",
       ",mrn,ward, \n0,M1,A,p\n1,M2,B,q\n",
       {"Column1", "mrn", "ward", "Column4"},
       "Column1,mrn,ward,Column4\n0,M1,A,p\n1,M2,B,q\n",
       "{\"Column1\":\"0\",\"Column4\":\"p\",\"mrn\":\"M1\",\"ward\":\"A\"}\n"
       "{\"Column1\":\"1\",\"Column4\":\"q\",\"mrn\":\"M2\",\"ward\":\"B\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const std::string in = t.write("in.csv", c.input);

    preview::CsvPreviewRequest req;
    req.file_path = in;
    auto p = preview::preview_csv_data(req, env::Env::posix());
    ASSERT_TRUE(p) << p.error();
    const auto [names, columns] = chosen(*p);
    ASSERT_EQ(names, c.columns);
    // Every row of the preview holds a value under every name.
    for (const auto& row : p->rows)
      for (const auto& n : names) EXPECT_NE(row.find(n), nullptr) << n;

    auto r = export_both(t.path(), in, true, columns, std::nullopt, {});
    ASSERT_TRUE(r[0].success) << r[0].message;
    ASSERT_TRUE(r[1].success) << r[1].message;
    EXPECT_EQ(test::read_file(t / "out.csv"), c.csv);
    EXPECT_EQ(test::read_file(t / "out.ndjson"), c.ndjson);

    // A filter on each column, by the name the preview gave it, keeps the second row alone on
    // every path.
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const json::Value* second = p->rows.at(1).find(names[i]);
      ASSERT_NE(second, nullptr);
      const auto filter = equals(names[i], second->as_string());
      req.filter = filter;
      auto filtered = preview::preview_csv_data(req, env::Env::posix());
      ASSERT_TRUE(filtered) << filtered.error();
      EXPECT_EQ(filtered->total_rows, 1u);
      CancelRegistry counts;
      auto counted = preview::count_csv_rows(counts, {"n", in, ",", true, std::nullopt, filter}, env::Env::posix());
      ASSERT_TRUE(counted) << counted.error();
      EXPECT_EQ(counted->count, 1u);
      for (const auto& e : export_both(t.path(), in, true, columns, filter, {})) {
        ASSERT_TRUE(e.success) << e.message;
        EXPECT_EQ(e.total_rows_processed, 1u);
      }
      const std::string csv = c.csv;
      EXPECT_EQ(test::read_file(t / "out.csv"),
                csv.substr(0, csv.find('\n') + 1) + csv.substr(csv.rfind('\n', csv.size() - 2) + 1));
    }
    req.filter.reset();
  }
}

// A chosen column the source lacks, or a column the row filter reads that it lacks, stops the
// export before its first row, naming the column and the source's columns: never an empty column
// or a filter that keeps nothing, with success. The output is not left behind.
TEST(CsvShape, AChosenColumnTheSourceLacksStopsTheExport) {
  test::TempDir t;
  const std::string in = (t / "in.csv").string();
  std::ofstream(in, std::ios::binary) << "id, name\n1,Ann\n";
  const std::string tail =
      ", whose columns are \"id\", \" name\". Nothing was exported: open the data source, preview it and save its "
      "column settings again (its file or query may have changed since they were saved), then export again.";
  struct Case {
    const char* what;
    std::vector<std::string> columns;
    std::optional<records::RowFilter> filter;
    std::string error;
  };
  const Case cases[] = {
      {"a name trimmed", {"id", "name"}, std::nullopt, "Column \"name\" is not in the source" + tail},
      {"two names", {"id", "nom", "Name "}, std::nullopt, "Columns \"nom\", \"Name \" are not in the source" + tail},
      {"a filter's column",
       {"id"},
       equals("name", "Ann"),
       "The row filter reads column \"name\", which is not in the source" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<records::ColumnConfig> columns;
    for (const auto& n : c.columns) columns.push_back(exporter::fakes::col(n));
    for (const auto& r : export_both(t.path(), in, true, columns, c.filter, {})) {
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.error.value_or(""), c.error);
      EXPECT_EQ(r.message, "Export failed: " + c.error);
      EXPECT_EQ(r.total_rows_processed, 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
    EXPECT_FALSE(std::filesystem::exists(t / "out.ndjson"));
  }
}

TEST(CsvShape, EveryFieldReachesTheColumnsAndBothExports) {
  test::TestServices services;
  struct Case {
    const char* what;
    const char* input;
    const char* delimiter;
    bool has_headers;
    bool has_header_guess;  // what the validation proposes
    const char* columns;    // the preview's, in order
    const char* rows;       // the preview's rows, as JSON
    const char* csv;        // every listed column exported
    const char* ndjson;     // keys in byte order; an empty field leaves its key out
  };
  const Case cases[] = {
      {"a first line of blanks: no header row", "   \t \n000111,Ward 1,3\n000222,Ward 2,4\n", ",", true, false,
       "Column1 Column2 Column3",
       R"([{"Column1":"000111","Column2":"Ward 1","Column3":"3"},{"Column1":"000222","Column2":"Ward 2","Column3":"4"}])",
       "Column1,Column2,Column3\n000111,Ward 1,3\n000222,Ward 2,4\n",
       "{\"Column1\":\"000111\",\"Column2\":\"Ward 1\",\"Column3\":\"3\"}\n"
       "{\"Column1\":\"000222\",\"Column2\":\"Ward 2\",\"Column3\":\"4\"}\n"},
      {"a first line of one tab under the tab delimiter", "\t\n1\tx\n2\ty\n", "\t", true, false, "Column1 Column2",
       R"([{"Column1":"1","Column2":"x"},{"Column1":"2","Column2":"y"}])", "Column1,Column2\n1,x\n2,y\n",
       "{\"Column1\":\"1\",\"Column2\":\"x\"}\n{\"Column1\":\"2\",\"Column2\":\"y\"}\n"},
      {"a header shorter than every record", "a,b\n1,2,3\n4,5,6\n7,8,9\n", ",", true, true, "a b Column3",
       R"([{"Column3":"3","a":"1","b":"2"},{"Column3":"6","a":"4","b":"5"},{"Column3":"9","a":"7","b":"8"}])",
       "a,b,Column3\n1,2,3\n4,5,6\n7,8,9\n",
       "{\"Column3\":\"3\",\"a\":\"1\",\"b\":\"2\"}\n{\"Column3\":\"6\",\"a\":\"4\",\"b\":\"5\"}\n"
       "{\"Column3\":\"9\",\"a\":\"7\",\"b\":\"8\"}\n"},
      {"a header shorter than some records", "a,b\n1,2\n3,4,5\n6,7\n", ",", true, true, "a b Column3",
       R"([{"a":"1","b":"2"},{"Column3":"5","a":"3","b":"4"},{"a":"6","b":"7"}])", "a,b,Column3\n1,2,\n3,4,5\n6,7,\n",
       "{\"a\":\"1\",\"b\":\"2\"}\n{\"Column3\":\"5\",\"a\":\"3\",\"b\":\"4\"}\n{\"a\":\"6\",\"b\":\"7\"}\n"},
      {"a header longer than the records", "a,b,c\n1,2\n3,4\n", ",", true, true, "a b c",
       R"([{"a":"1","b":"2"},{"a":"3","b":"4"}])", "a,b,c\n1,2,\n3,4,\n",
       "{\"a\":\"1\",\"b\":\"2\"}\n{\"a\":\"3\",\"b\":\"4\"}\n"},
      {"a header that already names Column3", "column3,b\n1,2,3\n", ",", true, true, "column3 b Column3_1",
       R"([{"Column3_1":"3","b":"2","column3":"1"}])", "column3,b,Column3_1\n1,2,3\n",
       "{\"Column3_1\":\"3\",\"b\":\"2\",\"column3\":\"1\"}\n"},
      {"no header row, the records wider than the first", "1,2\n3,4,5\n", ",", false, false, "Column1 Column2 Column3",
       R"([{"Column1":"1","Column2":"2"},{"Column1":"3","Column2":"4","Column3":"5"}])",
       "Column1,Column2,Column3\n1,2,\n3,4,5\n",
       "{\"Column1\":\"1\",\"Column2\":\"2\"}\n{\"Column1\":\"3\",\"Column2\":\"4\",\"Column3\":\"5\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const std::string in = t.write("in.csv", c.input);

    const auto v = sources::validate_csv_file(in, std::nullopt, env::Env::posix());
    EXPECT_TRUE(v.is_valid) << v.error.value_or("");
    EXPECT_EQ(v.detected_delimiter, std::string(c.delimiter));
    EXPECT_EQ(v.has_header, c.has_header_guess);

    preview::CsvPreviewRequest req;
    req.file_path = in;
    req.delimiter = c.delimiter;
    req.has_headers = c.has_headers;
    auto p = preview::preview_csv_data(req, env::Env::posix());
    ASSERT_TRUE(p) << p.error();
    const auto [names, columns] = chosen(*p);
    EXPECT_EQ(joined(names), c.columns);
    EXPECT_EQ(json::to_string(json::Value(json::Array(p->rows))), c.rows);

    records::StreamingExportConfig csv;
    csv.input_file_path = in;
    csv.output_file_path = (t / "out.csv").string();
    csv.delimiter = c.delimiter;
    csv.has_headers = c.has_headers;
    csv.include_headers = true;
    csv.columns = columns;
    auto r = exporter::export_csv_file(csv, exporter::fakes::fixed_keys(), {}, services.view);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(test::read_file(t / "out.csv"), c.csv);

    records::NdjsonExportConfig nd;
    nd.input_file_path = in;
    nd.output_file_path = (t / "out.ndjson").string();
    nd.delimiter = c.delimiter;
    nd.has_headers = c.has_headers;
    nd.columns = columns;
    r = exporter::export_ndjson_file(nd, exporter::fakes::fixed_keys(), {}, services.view);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(test::read_file(t / "out.ndjson"), c.ndjson);
  }
}

// A filter on a field past the header finds it by the name the preview gave it.
TEST(CsvShape, AFilterOnAFieldPastTheHeaderFindsIt) {
  test::TestServices services;
  test::TempDir t;
  const std::string in = (t / "in.csv").string();
  std::ofstream(in, std::ios::binary) << "a,b\n1,2,9\n3,4,8\n";
  records::StreamingExportConfig csv;
  csv.input_file_path = in;
  csv.output_file_path = (t / "out.csv").string();
  csv.delimiter = ",";
  csv.has_headers = true;
  csv.include_headers = true;
  csv.columns = {exporter::fakes::col("a"), exporter::fakes::col("Column3")};
  csv.filter = *rec::from_value<records::RowFilter>(*json::parse(
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"Column3","operator":"eq","value":"9"}]}})"));
  auto r = exporter::export_csv_file(csv, exporter::fakes::fixed_keys(), {}, services.view);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(test::read_file(t / "out.csv"), "a,Column3\n1,9\n");
}

// A record wider than every record the preview read (it reads the first thousand) has fields in
// columns the editor never offered. The CSV and NDJSON exports of such a file say in their result
// how many fields of how many exported records they left out, and what to do; a file whose
// records fit its columns, or whose wide fields are exported or filtered out, gets no warning.
// A column past the header that a record the preview read reaches (a field of it, empty or not,
// in any record, exported or filtered out) is one the editor offered and the user left unticked:
// the warning names it to tick.
TEST(CsvShape, FieldsLeftOutOfAnExportAreCountedInItsResult) {
  std::string narrow = "id,ward\n", bare;
  for (int i = 1; i <= 1200; ++i) {
    narrow += std::to_string(i) + ",Ward " + std::to_string(i) + "\n";
    bare += std::to_string(i) + ",a\n";
  }
  const std::string wide = narrow + "1201,Ward X,3a,4a\n1202,Ward Y,,4b\n1203,Ward Z\n";
  bare += "1201,b,c\n";
  const auto records = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += std::to_string(i) + ",Ward " + std::to_string(i) + "\n";
    return out;
  };
  const std::string second = "id,ward\n1,Ward 1\n2,Ward 2,3a,4a\n3,Ward 3\n";
  // Column4 exported between two columns left out.
  const std::string gap = narrow + "1201,Ward X,3a,4a,5a\n1202,Ward Y,3b,4b,5b,,7b\n";
  const std::string second_gap = "id,ward\n1,Ward 1\n2,Ward 2,3a,4a,5a,6a\n3,Ward 3\n";
  const std::string bare_second = "1,a\n2,b,c\n3,d\n";
  const std::string last_read = "id,ward\n" + records(1, 999) + "1000,Ward W,3w\n";
  const std::string first_unread = "id,ward\n" + records(1, 1000) + "1001,Ward W,3w\n";
  const std::string reached_empty = "id,ward\n1,Ward 1\n2,Ward 2,\n" + records(3, 1100) + "1101,Ward X,3x\n";
  const std::string mixed = "id,ward\n1,Ward 1,3a\n" + records(2, 1100) + "1101,Ward X,3x,4x\n";
  const std::string advice =
      " not among the exported columns. The source's editor lists only the columns of the records its preview read, "
      "and these fields lie in records past them: give the file a header row that names every field (its editor then "
      "lists each of them to export), then export again.";
  struct Case {
    const char* what;
    const std::string& input;
    bool has_headers;
    std::vector<const char*> columns;
    const char* filter;            // the id a filter keeps, or none
    std::string warning;           // empty: the result has none
    const char* listed = nullptr;  // the columns the preview lists, where the case rests on them
  };
  const std::string both =
      "3 fields in 2 records were not exported: they lie past the file's first 2 columns, in "
      "Column3 to Column4, which were" +
      advice;
  const std::string fourth =
      "2 fields in 2 records were not exported: they lie past the file's first 2 columns, in "
      "Column4, which was" +
      advice;
  const std::string one = "1 field in 1 record was not exported: it lies past the file's first 2 columns, in ";
  const std::string tick = " not among the exported columns. The source's editor lists ";
  const std::string unlisted_fourth =
      ". It does not list Column4, which lies only in records past those its preview read: give the file a header "
      "row that names every field (its editor then lists each of them to export), then export again.";
  const Case cases[] = {
      {"the columns the preview listed", wide, true, {"id", "ward"}, nullptr, both, "id ward"},
      {"one of the two fields past the header exported",
       wide,
       true,
       {"id", "ward", "Column3"},
       nullptr,
       fourth,
       "id ward"},
      {"every field exported", wide, true, {"id", "ward", "Column3", "Column4"}, nullptr, "", "id ward"},
      {"an exported column between columns left out",
       gap,
       true,
       {"id", "ward", "Column4"},
       nullptr,
       "5 fields in 2 records were not exported: they lie past the file's first 2 columns, in Column3, Column5 and "
       "Column7, which were" +
           advice,
       "id ward"},
      {"an exported column between listed columns left unticked",
       second_gap,
       true,
       {"id", "ward", "Column4"},
       nullptr,
       "3 fields in 1 record were not exported: they lie past the file's first 2 columns, in Column3 and Column5 to "
       "Column6, which were" +
           tick + "Column3 and Column5 to Column6: tick them there, then export again.",
       "id ward Column3 Column4 Column5 Column6"},
      {"the wide records filtered out", wide, true, {"id", "ward"}, "5", "", "id ward"},
      {"one wide record kept by the filter",
       wide,
       true,
       {"id"},
       "1202",
       one + "Column4, which was" + advice,
       "id ward"},
      {"every record fits the header", narrow, true, {"id", "ward"}, nullptr, ""},
      {"no header row, a record wider than the first",
       bare,
       false,
       {"Column1", "Column2"},
       nullptr,
       one + "Column3, which was" + advice,
       "Column1 Column2"},
      {"the second record wider, its columns unticked",
       second,
       true,
       {"id", "ward"},
       nullptr,
       "2 fields in 1 record were not exported: they lie past the file's first 2 columns, in Column3 to Column4, "
       "which were" +
           tick + "Column3 to Column4: tick them there, then export again.",
       "id ward Column3 Column4"},
      {"the second record wider, one of its columns unticked",
       second,
       true,
       {"id", "ward", "Column3"},
       nullptr,
       one + "Column4, which was" + tick + "Column4: tick it there, then export again."},
      {"no header row, the second record wider",
       bare_second,
       false,
       {"Column1", "Column2"},
       nullptr,
       one + "Column3, which was" + tick + "Column3: tick it there, then export again.",
       "Column1 Column2 Column3"},
      {"the last record the preview reads wider",
       last_read,
       true,
       {"id", "ward"},
       nullptr,
       one + "Column3, which was" + tick + "Column3: tick it there, then export again.",
       "id ward Column3"},
      {"the first record the preview does not read wider",
       first_unread,
       true,
       {"id", "ward"},
       nullptr,
       one + "Column3, which was" + advice,
       "id ward"},
      {"a column the preview reached with an empty field",
       reached_empty,
       true,
       {"id", "ward"},
       nullptr,
       one + "Column3, which was" + tick + "Column3: tick it there, then export again.",
       "id ward Column3"},
      {"a listed column and one past the records the preview read",
       mixed,
       true,
       {"id", "ward"},
       nullptr,
       "3 fields in 2 records were not exported: they lie past the file's first 2 columns, in Column3 to Column4, "
       "which were" +
           tick + "Column3: tick it there" + unlisted_fourth,
       "id ward Column3"},
      {"the record that reached the listed column filtered out",
       mixed,
       true,
       {"id", "ward"},
       "1101",
       "2 fields in 1 record were not exported: they lie past the file's first 2 columns, in Column3 to Column4, "
       "which were" +
           tick + "Column3: tick it there" + unlisted_fourth},
  };
  for (const auto& c : cases)
    for (const unsigned threads : {1u, 0u}) {
      SCOPED_TRACE(std::string(c.what) + (threads == 1 ? ", one thread" : ", every core"));
      test::TempDir t;
      const std::string in = (t / "in.csv").string();
      std::ofstream(in, std::ios::binary) << c.input;
      if (c.listed) {  // the columns the source's editor offers
        preview::CsvPreviewRequest req;
        req.file_path = in;
        req.delimiter = ",";
        req.has_headers = c.has_headers;
        auto p = preview::preview_csv_data(req, env::Env::posix());
        ASSERT_TRUE(p) << p.error();
        std::vector<std::string> names;
        for (const auto& col : p->columns) names.push_back(col.name);
        ASSERT_EQ(joined(names), c.listed);
      }
      std::vector<records::ColumnConfig> columns;
      for (const char* n : c.columns) columns.push_back(exporter::fakes::col(n));
      std::optional<records::RowFilter> filter;
      if (c.filter)
        filter = *rec::from_value<records::RowFilter>(*json::parse(
            std::string(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":")") +
            (c.has_headers ? "id" : "Column1") + R"(","operator":"eq","value":")" + c.filter + R"("}]}})"));
      exporter::ExportTuning tuning;
      tuning.threads = threads;
      tuning.csv_block_bytes = 4096;  // many blocks, the wide records in the last
      for (const auto& r : export_both(t.path(), in, c.has_headers, columns, filter, tuning)) {
        ASSERT_TRUE(r.success) << r.message;
        // As the command answers it: the key is there, null when nothing was left out.
        auto answer = json::parse(rec::to_json(r));
        ASSERT_TRUE(answer);
        const json::Value* warning = answer->find("warning");
        ASSERT_NE(warning, nullptr);
        if (c.warning.empty())
          EXPECT_TRUE(warning->is_null()) << rec::to_json(r);
        else
          EXPECT_EQ(warning->is_string() ? warning->as_string() : rec::to_json(r), c.warning);
      }
    }
}

// A source's editor lists a file's first 16,384 columns at most: the fields of a wider file past
// them, under the header's names or past it, cannot be chosen, so an export counts them as left out.
TEST(CsvShape, FieldsPastTheColumnsAnEditorListsAreCountedInItsResult) {
  constexpr int kWide = 16'390, kListed = 16'384;
  const auto line = [](const std::string& prefix, int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + prefix + std::to_string(i);
    return out + "\n";
  };
  const std::string tail =
      ", which were not among the exported columns. The source's editor lists a file's first 16,384 columns at "
      "most: split a wider file into files of fewer columns, then export each.";
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> columns;  // the editor's: every column it lists
    std::string warning;
  };
  std::vector<std::string> named, past = {"a", "b"};
  for (int i = 1; i <= kListed; ++i) named.push_back("h" + std::to_string(i));
  for (int i = 3; i <= kListed; ++i) past.push_back("Column" + std::to_string(i));
  const Case cases[] = {
      {"a header wider than the editor lists", line("h", kWide) + line("v", kWide) + line("w", kListed), named,
       "6 fields in 1 record were not exported: they lie past the first 16,384 columns, in h16385 to h16390" + tail},
      {"a narrow header over a record wider than the editor lists", "a,b\n" + line("v", kWide) + "1,2\n", past,
       "6 fields in 1 record were not exported: they lie past the file's first 2 columns, in Column16385 to "
       "Column16390" +
           tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const std::string in = t.write("in.csv", c.input);
    std::vector<records::ColumnConfig> columns;
    for (const auto& n : c.columns) columns.push_back(exporter::fakes::col(n));
    for (const auto& r : export_both(t.path(), in, true, columns, std::nullopt, {})) {
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(r.warning.value_or("(none)"), c.warning);
    }
  }
}
