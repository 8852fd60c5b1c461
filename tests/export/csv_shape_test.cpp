// One shape of a CSV file on every path: its validation, its preview's columns and rows, and the
// CSV and NDJSON exports of every column the preview lists. A first line of blanks is no header
// row, and fields past the header are columns of their own, so no field is lost on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/record.h"
#include "export/export_test_support.h"
#include "export/file_export.h"
#include "preview/csv_preview.h"
#include "sources/csv/csv_validation.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

}  // namespace

TEST(CsvShape, EveryFieldReachesTheColumnsAndBothExports) {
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
    const std::string in = (t / "in.csv").string();
    std::ofstream(in, std::ios::binary) << c.input;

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
    std::vector<std::string> names;
    std::vector<records::ColumnConfig> columns;
    for (const auto& col : p->columns) {
      names.push_back(col.name);
      columns.push_back(exporter::fakes::col(col.name));
    }
    EXPECT_EQ(joined(names), c.columns);
    EXPECT_EQ(json::to_string(json::Value(json::Array(p->rows))), c.rows);

    records::StreamingExportConfig csv;
    csv.input_file_path = in;
    csv.output_file_path = (t / "out.csv").string();
    csv.delimiter = c.delimiter;
    csv.has_headers = c.has_headers;
    csv.include_headers = true;
    csv.columns = columns;
    auto r = exporter::export_csv_file(csv, exporter::fakes::fixed_keys(), {});
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(slurp(t / "out.csv"), c.csv);

    records::NdjsonExportConfig nd;
    nd.input_file_path = in;
    nd.output_file_path = (t / "out.ndjson").string();
    nd.delimiter = c.delimiter;
    nd.has_headers = c.has_headers;
    nd.columns = columns;
    r = exporter::export_ndjson_file(nd, exporter::fakes::fixed_keys(), {});
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(slurp(t / "out.ndjson"), c.ndjson);
  }
}

// A filter on a field past the header finds it by the name the preview gave it.
TEST(CsvShape, AFilterOnAFieldPastTheHeaderFindsIt) {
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
  auto r = exporter::export_csv_file(csv, exporter::fakes::fixed_keys(), {});
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(slurp(t / "out.csv"), "a,Column3\n1,9\n");
}
