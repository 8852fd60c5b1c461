// Both CSV imports against the TDS stand-in over real sockets: rows that arrive checked against
// the CSV, hostile header names, text beyond any code page, a failing batch, insert workers that
// cannot connect, a cut connection, a stopped pipeline, rolled-back bulk loads, the two ways of
// writing through the one loop, and the three commands through the headless harness.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>

#include "core/json.h"
#include "core/record.h"
#include "core/text.h"
#include "core/utf8.h"
#include "import/csv_import.h"
#include "import/import_columns.h"
#include "import/import_pipeline.h"
#include "support/db_configs.h"
#include "support/patience.h"
#include "support/run_invoke.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "telemetry/log.h"
#include "telemetry/state.h"

using namespace kv;
using namespace kv::import;
namespace tds = kv::test::tds;
using kv::test::col;
using Rows = std::vector<std::vector<std::string>>;

namespace {

records::DatabaseConfig config(const tds::Server& server) {
  records::DatabaseConfig c = test::sqlserver_config(server.port());
  // Five seconds on a busy machine, times the run's factor.
  c.connection_timeout = static_cast<std::uint32_t>(
      std::chrono::ceil<std::chrono::seconds>(test::patience(std::chrono::seconds(5))).count());
  return c;
}

struct Events {
  std::mutex mu;
  std::vector<records::CsvImportProgress> list;
  ProgressSink sink() {
    return [this](const records::CsvImportProgress& p) {
      std::lock_guard lk(mu);
      list.push_back(p);
    };
  }
};

// A file of `n` rows: id, a name with a quote, a comment mark and non-Latin text, a score with blanks.
std::string people_csv(int n) {
  std::string s = "id,full name,score\n";
  for (int i = 1; i <= n; ++i)
    s += std::to_string(i) + ",O'Brien -- ✓ 漢" + std::to_string(i) + "," + (i % 4 == 0 ? "" : std::to_string(i * 10)) +
         "\n";
  return s;
}
const std::vector<records::CsvColumn> kPeople = {col("id", "integer"), col("full name", "string"),
                                                 col("score", "integer")};

Rows people_rows(int from, int to) {
  Rows r;
  for (int i = from; i <= to; ++i)
    r.push_back(
        {std::to_string(i), "O'Brien -- ✓ 漢" + std::to_string(i), i % 4 == 0 ? "NULL" : std::to_string(i * 10)});
  return r;
}

// The table's rows without kw_id, in id order.
Rows stored(tds::Server& server, const std::string& table) {
  Rows rows = server.tables().rows_text(table);
  for (auto& r : rows) r.erase(r.begin());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return std::stoll(a[0]) < std::stoll(b[0]); });
  return rows;
}

records::CsvImportConfig import_config(const tds::Server& server, const std::string& path, std::uint64_t rows,
                                       std::vector<records::CsvColumn> columns = kPeople) {
  records::CsvImportConfig c;
  c.folder_path = "/nowhere";
  c.database_config = config(server);
  c.create_tables = true;
  c.overwrite_existing = true;
  records::CsvFileInfo f;
  f.file_name = std::filesystem::path(path).filename().string();
  f.file_path = path;
  f.estimated_rows = rows;
  f.columns = std::move(columns);
  f.table_name = "people";
  f.detected_delimiter = ",";
  f.delimiter_confidence = 1.0;
  c.csv_files = std::vector{f};
  return c;
}

// The table's rows without kw_id, in insertion order; NULL as "<null>", so that it differs from
// the text "NULL".
Rows stored_values(tds::Server& server, const std::string& table) {
  Rows out;
  for (const auto& row : server.tables().rows(table)) {
    std::vector<std::string> r;
    for (std::size_t j = 1; j < row.size(); ++j) r.push_back(row[j].is_null() ? "<null>" : row[j].str());
    out.push_back(std::move(r));
  }
  return out;
}

records::CsvImportConfig folder_config(const tds::Server& server, const std::filesystem::path& folder) {
  records::CsvImportConfig c;
  c.folder_path = folder.string();
  c.database_config = config(server);
  c.create_tables = true;
  c.overwrite_existing = true;
  c.auto_detect_delimiter = true;
  return c;
}

// Debug lines are written while enhanced logging is on; the test reads them back from app.log.
class DebugLog {
 public:
  DebugLog() {
    telemetry::init_telemetry_log(dir_.path(), telemetry::WallClock::system(), kv::env::Env::posix());
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    s.enhanced_until = s.clock.now_unix_ms() + 3'600'000;
  }
  ~DebugLog() {
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    s.enhanced_until.reset();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(dir_.path() / "app.log"));
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" message=");
      if (line.find("[DEBUG] debug_message") != std::string::npos && at != std::string::npos)
        out.push_back(line.substr(at + 9));
    }
    return out;
  }

 private:
  test::TempDir dir_;
};

// `import` as its command runs it, through a connector made for the call.
records::CsvImportResult through_own_connector(records::CsvImportResult (*import)(const records::CsvImportConfig&,
                                                                                  const services::View&,
                                                                                  const ImportOptions&),
                                               const records::CsvImportConfig& c, ProgressSink progress = {},
                                               std::optional<std::size_t> rows_per_chunk = std::nullopt) {
  return import(c, test::TestServices().view, {std::move(progress), rows_per_chunk});
}

// The two imports, each with its own way of writing, and what its messages add.
struct ImportWay {
  std::string what;
  std::function<records::CsvImportResult(const records::CsvImportConfig&)> import;
  std::string suffix;  // after "... total rows" in its result's message
};
const std::vector<ImportWay>& both_ways() {
  static const std::vector<ImportWay> ways = {
      {"pipeline", [](const auto& c) { return through_own_connector(import_csv_to_sqlserver, c); }, ""},
      {"streamlined", [](const auto& c) { return through_own_connector(streamlined_csv_import, c); },
       " using streamlined process"}};
  return ways;
}

// Each line in turn among the written ones, after the one before it (other lines may come between;
// a line ending in " in " stands for any line it starts).
void expect_in_order(const std::vector<std::string>& written, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found =
        std::find_if(written.begin() + static_cast<std::ptrdiff_t>(at), written.end(),
                     [&](const std::string& w) { return line.ends_with(" in ") ? w.starts_with(line) : w == line; });
    ASSERT_NE(found, written.end()) << "missing, or out of order: " << line << "\nwritten after the line before it:\n"
                                    << text::join(std::vector<std::string>(
                                                      written.begin() + static_cast<std::ptrdiff_t>(at), written.end()),
                                                  "\n");
    at = static_cast<std::size_t>(found - written.begin()) + 1;
  }
}

// UTF-8 text as UTF-16LE bytes (characters of the Basic Multilingual Plane).
std::string utf16le(std::string_view s, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

}  // namespace

// A folder of CSV files whose values a number or date column would change: leading zeros, an
// identifier, integers beyond 64 bits, a number no double holds, dates in several forms (one
// whose day and month could be read either way, one with a fraction of a second), empty fields,
// the text "NULL" and a text with spaces around it. Through both ways of writing, every value
// reads back as it was written; the columns that cannot hold their values exactly are text.
TEST(ImportStandIn, EveryValueOfAFolderReadsBackAsItWasWritten) {
  test::TempDir dir;
  const auto folder = dir.path() / "extracts";
  std::filesystem::create_directories(folder);
  test::write_file(
      folder / "values.csv",
      "mrn,hospital_no,count,big,huge,ratio,admitted,seen,visit,stamp,note\n"
      "000123,123,1,9223372036854775808,1e400,1.5,2024-12-31,05/03/2024 "
      "10:20:30,01/02/2024,2024-03-05T10:20:30.5,NULL\n"
      "000045,456,2,18446744073709551616,2.5,0.25,2024-01-02,14/03/2024 08:00:00,03/04/2024,2024-03-05T10:20:31.0,\n"
      "123,789,,-3,1e3,,2023-07-08,01/01/2000 00:00:00,05/06/2024,2024-03-05T10:20:32.0, plain \n");
  const Rows expected = {
      {"000123", "123", "1", "9223372036854775808", "1e400", "1.5", "2024-12-31", "2024-03-05 10:20:30", "01/02/2024",
       "2024-03-05T10:20:30.5", "NULL"},
      {"000045", "456", "2", "18446744073709551616", "2.5", "0.25", "2024-01-02", "2024-03-14 08:00:00", "03/04/2024",
       "2024-03-05T10:20:31.0", "<null>"},
      {"123", "789", "<null>", "-3", "1e3", "<null>", "2023-07-08", "2000-01-01 00:00:00", "05/06/2024",
       "2024-03-05T10:20:32.0", " plain "},
  };
  const std::string ddl =
      "IF OBJECT_ID('values', 'U') IS NOT NULL DROP TABLE [values];\nCREATE TABLE [values] (\n    [kw_id] BIGINT "
      "IDENTITY(1,1) PRIMARY KEY,\n"
      "    [mrn] NVARCHAR(255) NULL,\n    [hospital_no] NVARCHAR(255) NULL,\n    [count] BIGINT NULL,\n    [big] "
      "NVARCHAR(255) NULL,\n"
      "    [huge] NVARCHAR(255) NULL,\n    [ratio] FLOAT NULL,\n    [admitted] DATE NULL,\n    [seen] DATETIME NULL,\n"
      "    [visit] NVARCHAR(255) NULL,\n    [stamp] NVARCHAR(255) NULL,\n    [note] NVARCHAR(255) NULL\n);";
  for (const auto& way : both_ways()) {
    SCOPED_TRACE(way.what);
    tds::Server server;
    const auto r = way.import(folder_config(server, folder));
    EXPECT_TRUE(r.success) << (r.errors.empty() ? r.message : r.errors[0]);
    EXPECT_EQ(r.total_rows_imported, 3u);
    EXPECT_EQ(stored_values(server, "values"), expected);
    const auto statements = server.statements();
    EXPECT_NE(std::find(statements.begin(), statements.end(), ddl), statements.end());
  }
}

// A workbook saved under a .csv name is listed by the scan with its problem and counted as not
// imported: the import is not reported as a plain success.
TEST(ImportStandIn, AFolderWithAnUnreadableFileSaysSo) {
  test::TempDir dir;
  test::write_file(dir.path() / "visits.csv", "ward,patients\nA,3\nB,4\n");
  test::write_file(dir.path() / "book.csv",
                   std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00!\x00", 14) + std::string(200, 'x'));
  tds::Server server;
  const auto r = through_own_connector(import_csv_to_sqlserver, folder_config(server, dir.path()));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Imported 1 of 2 files with 2 total rows; 1 file was not imported");
  EXPECT_EQ(r.files_processed, 1u);
  EXPECT_EQ(r.tables_created, std::vector<std::string>{"visits"});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with("Failed to import book.csv: ")) << r.errors[0];
  EXPECT_FALSE(server.tables().exists("book"));
}

// Each import's debug lines, as worded, in their order (the streamlined import says which date
// formats it uses before it tells the batch size).
TEST(ImportStandIn, BothImportsWriteTheirDebugLinesInOrder) {
  test::TempDir dir;
  test::write_file(dir.path() / "visits.csv", "ward,beds,seen\nA,3,2024-01-02\nB,4,2024-01-03\nC,5,2024-01-04\n");
  tds::Server server;
  const std::vector<std::string> pipeline = {
      "Starting CSV to SQL Server import",
      "Folder: " + dir.path().string(),
      "Database: 127.0.0.1:" + std::to_string(server.port()) + "/master",
      "Scanning folder for CSV files...",
      "Scanning folder and subfolders for CSV files: " + dir.path().string(),
      "Found CSV: visits.csv -> table: visits",
      "Found 1 CSV files (including subfolders)",
      "Processing file: visits.csv",
      "Using pre-analyzed CSV data from folder scan...",
      "Using delimiter: , (confidence: 80.0%)",
      "Using pre-scanned data: 3 columns, 3 estimated rows",
      "Configuring SQL Server connection...",
      "SQL Server connection established successfully!",
      "Creating table: visits",
      "SQL: IF OBJECT_ID('visits', 'U') IS NOT NULL DROP TABLE [visits];\\nCREATE TABLE [visits] (\\n    [kw_id] "
      "BIGINT IDENTITY(1,1) PRIMARY KEY,\\n"
      "    [ward] NVARCHAR(255) NULL,\\n    [beds] BIGINT NULL,\\n    [seen] DATE NULL\\n);",
      "Starting streaming data import with memory monitoring...",
      "DEBUG: Starting CSV processing...",
      "File detected (3 rows), using adaptive parallel processing",
      "Using pre-analyzed column types from folder scan...",
      "Data type inference completed for 3 columns (using pre-scan data)",
      "Using pre-detected format '%Y-%m-%d' for column 'seen'",
      "JSON+OPENJSON processing: 1 workers, 30000 rows per chunk (3 columns)",
      "Created 1 concurrent insert workers for optimal throughput",
      "Final chunk: 3 rows",
      "Insert worker completed SQL bulk insert: 3 rows × 3 columns in ",
      "Insert worker 0 completed: 3 rows processed",
      "Insert worker 0 processed 3 rows",
      "All 1 insert workers completed: 3 total rows processed",
      "Parallel processing completed: 3 rows imported successfully",
      "Import completed: 3/3 rows imported successfully",
      "Successfully imported 3 rows from visits.csv",
      "Import completed: 1 files processed, 3 rows imported",
  };
  const std::vector<std::string> streamlined = {
      "Processing file with streamlined import: visits.csv (columns already analyzed)",
      "SQL Server connection established successfully!",
      "Creating table with pre-analyzed schema: visits",
      "Starting streamlined bulk import with pre-analyzed columns...",
      "Starting streamlined bulk processing for 3 rows with pre-analyzed columns",
      "Using pre-detected format '%Y-%m-%d' for column 'seen'",
      "Table characteristics: 3 columns, 3 rows - using batch size: 5000",
      "Streamlined bulk processing completed: 3 rows imported",
  };
  const struct {
    std::string what;
    std::function<records::CsvImportResult(const records::CsvImportConfig&)> import;
    const std::vector<std::string>& lines;
  } ways[] = {
      {"pipeline", [](const auto& c) { return through_own_connector(import_csv_to_sqlserver, c); }, pipeline},
      {"streamlined", [](const auto& c) { return through_own_connector(streamlined_csv_import, c); }, streamlined}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    DebugLog log;
    const auto r = way.import(folder_config(server, dir.path()));
    ASSERT_TRUE(r.success) << (r.errors.empty() ? r.message : r.errors[0]);
    expect_in_order(log.messages(), way.lines);
  }
}

TEST(ImportStandIn, PipelineImportsEveryRowWithQuotedNamesAndWideText) {
  tds::Server server;
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(25));
  Events events;
  auto r = through_own_connector(import_csv_to_sqlserver, import_config(server, path, 25), events.sink(), 4);
  EXPECT_TRUE(r.success) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.message, "Successfully imported 1 files with 25 total rows");
  EXPECT_EQ(r.tables_created, std::vector<std::string>{"people"});
  EXPECT_EQ(stored(server, "people"), people_rows(1, 25));
  const auto statements = server.statements();
  EXPECT_NE(std::find(statements.begin(), statements.end(),
                      "IF OBJECT_ID('people', 'U') IS NOT NULL DROP TABLE [people];\nCREATE TABLE [people] (\n    "
                      "[kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n"
                      "    [id] BIGINT NULL,\n    [full_name] NVARCHAR(255) NULL,\n    [score] BIGINT NULL\n);"),
            statements.end());
  // The rows travel as the parameter of a call of sp_executesql, apart from the statement's text.
  bool inserted = false;
  for (const auto& e : server.log()) {
    if (!e.text.starts_with(
            "INSERT INTO [people] ([id], [full_name], [score]) \n         SELECT [id], [full name], [score] \n"))
      continue;
    inserted = true;
    EXPECT_EQ(e.kind, tds::RequestKind::Rpc);
    EXPECT_NE(
        e.text.find(
            "FROM OPENJSON(@P1) \n         WITH ([id] BIGINT '$.id', [full name] NVARCHAR(500) '$.\"full name\"'"),
        std::string::npos)
        << e.text;
    EXPECT_EQ(e.text.find("O'Brien"), std::string::npos) << e.text;
    ASSERT_EQ(e.params.size(), 1u);
    EXPECT_TRUE(e.params[0].starts_with("@P1=[{")) << e.params[0];
    EXPECT_NE(e.params[0].find("\"full name\":\"O'Brien -- ✓ 漢"), std::string::npos) << e.params[0];
  }
  EXPECT_TRUE(inserted);
  std::lock_guard lk(events.mu);
  ASSERT_FALSE(events.list.empty());
  EXPECT_EQ(events.list.front().status, "Initializing...");
  EXPECT_EQ(events.list.back().status, "Import completed");
  EXPECT_EQ(events.list.back().rows_imported, 25u);
  EXPECT_TRUE(std::any_of(events.list.begin(), events.list.end(),
                          [](const auto& e) { return e.status == "Completed: 25 loaded, 25 converted, 25 imported"; }));
}

TEST(ImportStandIn, AFailingBatchIsCountedAndTheFileIsNotReportedImported) {
  tds::Server server;
  server.on(tds::Match::prefix("INSERT INTO [people]"),
            tds::Answer::error(8152, "String or binary data would be truncated."), tds::When{1, 1});
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(12));
  auto r = through_own_connector(import_csv_to_sqlserver, import_config(server, path, 12), {}, 4);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "No files were successfully imported");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0],
            "Failed to import people.csv: 1 batches failed to insert (first: OPENJSON insert failed: String or binary "
            "data would be truncated.); 4 rows were not imported; table people, created for it, was dropped");
  EXPECT_FALSE(server.tables().exists("people"));
  EXPECT_TRUE(r.tables_created.empty());

  // Into a table of the user's (not created by the import), the rows that arrived stay, counted.
  ASSERT_TRUE(
      server.execute("CREATE TABLE [people] ([kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [id] BIGINT NULL, [full_name] "
                     "NVARCHAR(255) NULL, [score] BIGINT NULL)"));
  server.on(tds::Match::prefix("INSERT INTO [people]"),
            tds::Answer::error(8152, "String or binary data would be truncated."), tds::When{1, 1});
  auto c = import_config(server, path, 12);
  c.create_tables = false;
  r = through_own_connector(import_csv_to_sqlserver, c, {}, 4);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].ends_with("; 4 rows were not imported (8 of 12 rows are in table people)")) << r.errors[0];
  EXPECT_EQ(stored(server, "people").size(), 8u);
}

TEST(ImportStandIn, InsertWorkersThatCannotConnectEndTheFileWithAnError) {
  tds::Server server;
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(40));
  // Connections: 1 the test, 2 the file's own, 3 the only insert worker (40 rows: one worker).
  server.refuse_login(3);
  auto r = through_own_connector(import_csv_to_sqlserver, import_config(server, path, 40), {}, 5);
  EXPECT_FALSE(r.success);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with("Failed to import people.csv: No insert worker could connect to the database"))
      << r.errors[0];
  EXPECT_TRUE(r.errors[0].ends_with("; table people, created for it, was dropped")) << r.errors[0];
  EXPECT_FALSE(server.tables().exists("people"));
}

TEST(ImportStandIn, ACutConnectionLosesOnlyItsBatchAndTheWorkerReconnects) {
  tds::Server server;
  server.on(tds::Match::prefix("INSERT INTO [people]"), tds::Answer::cut_connection(), tds::When{2, 1});
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(20));
  auto r = through_own_connector(import_csv_to_sqlserver, import_config(server, path, 20), {}, 5);
  EXPECT_FALSE(r.success);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].starts_with(
      "Failed to import people.csv: 1 batches failed to insert (first: OPENJSON insert failed: "))
      << r.errors[0];
  EXPECT_TRUE(r.errors[0].ends_with("; 5 rows were not imported; table people, created for it, was dropped"))
      << r.errors[0];
  EXPECT_FALSE(server.tables().exists("people"));
}

TEST(ImportStandIn, AStoppedPipelineEndsWithWhatItWrote) {
  tds::Server server;
  ASSERT_TRUE(
      server.execute("CREATE TABLE [people] ([kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [id] BIGINT NULL, [full_name] "
                     "NVARCHAR(255) NULL, [score] BIGINT NULL)"));
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(30));
  std::stop_source stop;
  Events events;
  auto sink = events.sink();
  // The stop is asked for at the first progress event of a converter.
  ProgressSink stopping = [&](const records::CsvImportProgress& p) {
    sink(p);
    if (p.status.starts_with("Converting")) stop.request_stop();
  };
  PipelineInput in{env::Env::posix(), path, "people", kPeople, "people.csv", 30, config(server), 1, 1, ',', 5,
                   stop.get_token()};
  const auto connector = test::server_connector();
  const auto out = parallel_openjson_import(in, *connector, stopping);
  EXPECT_FALSE(out.error);
  EXPECT_LT(out.rows_read, 30u);
  EXPECT_EQ(out.rows_imported, out.rows_read);
  EXPECT_EQ(stored(server, "people"), people_rows(1, static_cast<int>(out.rows_read)));
}

// Both imports read a file as the scan's preview decodes it: text that is not UTF-8 throughout is
// windows-1252 there, and so it is stored. A record that cannot be read fails the file; the table
// made for it is dropped again.
TEST(ImportStandIn, BothImportsReadTheFileAsTheScanDecodesIt) {
  test::TempDir dir;
  const auto latin = dir.write("latin.csv", "id,full name,score\n1,\"two\nlines\",10\n2,Ann,20\n3,B\xE9\xE9,30\n");
  const auto broken = dir.write("broken.csv", "id,full name,score\n1,Ann,10\n2,Bob,20\n3,\"unclosed,30\n");
  struct Case {
    std::string what;
    std::function<records::CsvImportResult(const records::CsvImportConfig&)> import;
  } cases[] = {
      {"pipeline", [](const auto& c) { return through_own_connector(import_csv_to_sqlserver, c, {}, 2); }},
      {"streamlined", [](const auto& c) { return through_own_connector(streamlined_csv_import, c); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tds::Server server;
    auto r = k.import(import_config(server, latin, 3));
    EXPECT_TRUE(r.success) << (r.errors.empty() ? r.message : r.errors[0]);
    EXPECT_EQ(stored(server, "people"),
              (Rows{{"1", "two\nlines", "10"}, {"2", "Ann", "20"}, {"3", "B\xC3\xA9\xC3\xA9", "30"}}));
    r = k.import(import_config(server, broken, 3));
    EXPECT_FALSE(r.success);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("Failed to import broken.csv: Error reading row 3: ")) << r.errors[0];
    EXPECT_TRUE(r.errors[0].ends_with("; table people, created for it, was dropped")) << r.errors[0];
    EXPECT_TRUE(r.tables_created.empty());
    EXPECT_FALSE(server.tables().exists("people"));
  }
}

// Fields past a file's header are columns of the table where the scan saw them (Column3); a value
// past every column the scan found (a record wider than any it read) fails the file, saying what
// to do, rather than being left out of the table. A record that only ends in empty fields fits.
TEST(ImportStandIn, FieldsPastTheHeaderAreImportedOrFailTheFile) {
  test::TempDir dir;
  test::write_file(dir.path() / "wider.csv", "ward,beds\nA,3,x\nB,4,\n");
  std::string late = "ward,beds\n";
  for (int i = 1; i <= 1500; ++i) late += "A,3,\n";
  test::write_file(dir.path() / "late.csv", late + "B,4,,lost\n");
  for (const auto& way : both_ways()) {
    SCOPED_TRACE(way.what);
    tds::Server server;
    const auto r = way.import(folder_config(server, dir.path()));
    EXPECT_FALSE(r.success);
    ASSERT_EQ(r.errors.size(), 1u) << text::join(r.errors, "\n");
    EXPECT_TRUE(
        r.errors[0].starts_with("Failed to import late.csv: Error reading row 1501: the record on line 1502 has "
                                "a value in field 4, past the file's 3 columns; give the file a header row "
                                "that names every field, then import it again"))
        << r.errors[0];
    EXPECT_FALSE(server.tables().exists("late"));
    EXPECT_EQ(server.tables().rows_text("wider"), (Rows{{"1", "A", "3", "x"}, {"2", "B", "4", "NULL"}}));
  }
}

// The server refuses the table (two column names that differ only in letter case): the overwrite's
// batch drops the earlier table, its CREATE fails, and the file fails with the server's own
// message at once, not with a later "Invalid object name".
TEST(ImportStandIn, ATableTheServerRefusesFailsTheFileWithItsMessage) {
  test::TempDir dir;
  test::write_file(dir.path() / "names.csv", "First Name,first_name\nAda,Lovelace\n");
  for (const auto& way : both_ways()) {
    SCOPED_TRACE(way.what);
    tds::Server server;
    ASSERT_TRUE(server.execute("CREATE TABLE [names] ([x] INT)"));
    const auto r = way.import(folder_config(server, dir.path()));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.errors,
              std::vector<std::string>{
                  "Failed to import names.csv: Failed to create table names: Column names in each table must be "
                  "unique. Column name 'first_name' in table 'names' is specified more than once."});
    EXPECT_TRUE(r.tables_created.empty());
    EXPECT_FALSE(server.tables().exists("names"));
    for (const auto& statement : server.statements()) EXPECT_FALSE(statement.starts_with("INSERT")) << statement;
  }
}

// A folder as a user gathers it: a good file, an empty one, one of blank lines, one whose only line
// is blanks (no column "  ", no table), UTF-16 with and
// without its byte-order mark, and one that fails after its table was made (and its first 1500
// rows written). The scan lists each
// with its problem, the import leaves out what it cannot read and says so, and the stand-in holds
// exactly the tables of the files imported.
TEST(ImportStandIn, AFolderOfEmptyUtf16AndFailingFiles) {
  test::TempDir dir;
  test::write_file(dir.path() / "visits.csv", "ward,beds\nA,3\nB,4\n");
  test::write_file(dir.path() / "empty.csv", "");
  test::write_file(dir.path() / "blank.csv", "\n\n");
  test::write_file(dir.path() / "blanks.csv", "  \n");
  test::write_file(dir.path() / "utf16_names.csv",
                   utf16le("id,name\r\n1,Zo\xC3\xAB\r\n2,\xE6\xBC\xA2\xE5\xAD\x97\r\n3,Ann\r\n", true));
  test::write_file(dir.path() / "utf16_plain.csv", utf16le("id,name\n1,Ann\n2,Bob\n", false));
  // Past the rows the scan's preview reads, a quote that never closes.
  std::string late = "id,name\n";
  for (int i = 1; i <= 1500; ++i) late += std::to_string(i) + ",Ann\n";
  test::write_file(dir.path() / "late.csv", late + "1501,\"Bob\n");
  for (const auto& way : both_ways()) {
    SCOPED_TRACE(way.what);
    tds::Server server;
    const auto r = way.import(folder_config(server, dir.path()));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Imported 2 of 7 files with 5 total rows" + way.suffix + "; 5 files were not imported");
    std::vector<std::string> errors = r.errors;
    std::sort(errors.begin(), errors.end());
    ASSERT_EQ(errors.size(), 5u) << text::join(errors, "\n");
    EXPECT_EQ(errors[0], "Failed to import blank.csv: the file has no header row: it holds only blank lines");
    EXPECT_EQ(errors[1], "Failed to import blanks.csv: the file has no header row: it holds only blank lines");
    EXPECT_EQ(errors[2], "Failed to import empty.csv: the file is empty");
    EXPECT_TRUE(errors[3].starts_with("Failed to import late.csv: Error reading row 1501: ")) << errors[3];
    EXPECT_TRUE(errors[3].ends_with("; table late, created for it, was dropped")) << errors[3];
    EXPECT_TRUE(errors[4].starts_with("Failed to import utf16_plain.csv: ")) << errors[4];
    EXPECT_NE(errors[4].find("UTF-16 text without a byte-order mark"), std::string::npos) << errors[4];
    std::vector<std::string> created = r.tables_created;
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::string>{"utf16_names", "visits"}));
    EXPECT_EQ(server.tables().rows_text("visits"), (Rows{{"1", "A", "3"}, {"2", "B", "4"}}));
    EXPECT_EQ(server.tables().rows_text("utf16_names"),
              (Rows{{"1", "1", "Zo\xC3\xAB"}, {"2", "2", "\xE6\xBC\xA2\xE5\xAD\x97"}, {"3", "3", "Ann"}}));
    EXPECT_EQ(server.tables().names(), (std::vector<std::string>{"utf16_names", "visits"}));
    for (const auto& statement : server.statements()) {
      EXPECT_EQ(statement.find("[empty]"), std::string::npos) << statement;
      EXPECT_EQ(statement.find("[blank]"), std::string::npos) << statement;
    }
  }
}

// A table made for a file that then failed, which the server will not drop: it stays listed as
// created, holding the rows that arrived, and the file's error says so.
TEST(ImportStandIn, ATableThatCannotBeDroppedIsListedAsCreated) {
  test::TempDir dir;
  // Past the rows the scan's preview reads, a quote that never closes.
  std::string late = "id,name\n";
  for (int i = 1; i <= 1500; ++i) late += std::to_string(i) + ",Ann\n";
  test::write_file(dir.path() / "late.csv", late + "1501,\"Bob\n");
  const std::string refused = "Cannot drop the table 'late', because it does not exist or you do not have permission.";
  for (const auto& way : both_ways()) {
    SCOPED_TRACE(way.what);
    tds::Server server;
    server.on("DROP TABLE [late]", tds::Answer::error(3701, refused));
    const auto r = way.import(folder_config(server, dir.path()));
    EXPECT_FALSE(r.success);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_TRUE(r.errors[0].starts_with("Failed to import late.csv: Error reading row 1501: ")) << r.errors[0];
    EXPECT_TRUE(r.errors[0].ends_with("; table late was created for it and could not be dropped (" + refused +
                                      "): it may hold some of the file's rows"))
        << r.errors[0];
    EXPECT_EQ(r.tables_created, std::vector<std::string>{"late"});
    EXPECT_EQ(server.tables().rows_text("late").size(), 1500u);
  }
}

TEST(ImportStandIn, StreamlinedImportLoadsTypedBatchesAndRollsBackARefusedOne) {
  tds::Server server;
  test::TempDir dir;
  const std::vector<records::CsvColumn> cols = {col("n", "integer", false),
                                                col("x", "decimal"),
                                                col("ok", "boolean"),
                                                col("born", "date", true, "%d/%m/%Y"),
                                                col("seen", "datetime", true, "%Y-%m-%d %H:%M:%S"),
                                                col("note", "string")};
  const auto good = dir.write("good.csv",
                              "n,x,ok,born,seen,note\n"
                              " 1 ,1.5,YES,31/12/2024,2024-03-05 10:20:30,Zoë ✓ 漢\n"
                              "2,,0,,,\n"
                              ",1e3,true,01/02/2003,2024-03-05T01:02:03,O'Brien\n");
  auto c = import_config(server, good, 3, cols);
  // A NULL in the NOT NULL column: that batch is refused and rolled back as a whole.
  auto r = through_own_connector(streamlined_csv_import, c);
  EXPECT_FALSE(r.success);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0],
            "Failed to import good.csv: Failed to send row 3: column [n] is NOT NULL and the value is NULL; table "
            "people, created for it, was dropped");
  EXPECT_FALSE(server.tables().exists("people"));
  const auto statements = server.statements();
  EXPECT_NE(std::find(statements.begin(), statements.end(), "ROLLBACK TRANSACTION"), statements.end());

  dir.write("good.csv",
            "n,x,ok,born,seen,note\n 1 ,1.5,YES,31/12/2024,2024-03-05 10:20:30,Zoë ✓ "
            "漢\n2,,0,,,\n3,1e3,true,01/02/2003,2024-03-05 01:02:03,O'Brien\n");
  r = through_own_connector(streamlined_csv_import, c);
  EXPECT_TRUE(r.success) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.message, "Successfully imported 1 files with 3 total rows using streamlined process");
  EXPECT_EQ(stored(server, "people"), (Rows{{"1", "1.5", "1", "2024-12-31", "2024-03-05 10:20:30", "Zoë ✓ 漢"},
                                            {"2", "NULL", "0", "NULL", "NULL", "NULL"},
                                            {"3", "1000", "1", "2003-02-01", "2024-03-05 01:02:03", "O'Brien"}}));
  // A value its column's type would change ("maybe?" as a bit, a date-time its format does not
  // read) keeps its text: the column is stored as text, and nothing is refused.
  dir.write("good.csv",
            "n,x,ok,born,seen,note\n1,1.5,YES,31/12/2024,2024-03-05 "
            "10:20:30,a\n2,2.5,maybe?,01/02/2003,2024-03-05T01:02:03,b\n");
  r = through_own_connector(streamlined_csv_import, c);
  EXPECT_TRUE(r.success) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(stored(server, "people"), (Rows{{"1", "1.5", "YES", "2024-12-31", "2024-03-05 10:20:30", "a"},
                                            {"2", "2.5", "maybe?", "2003-02-01", "2024-03-05T01:02:03", "b"}}));
}

// Both commands are one file loop over one row loop; what differs is the way of writing. The same
// two files (one gone before the import reaches it) through each way: the rows in the table, the
// result, the failure text and the events that frame each file.
TEST(ImportStandIn, TheTwoWaysOfWritingThroughOneLoop) {
  test::TempDir dir;
  const auto path = dir.write("people.csv", people_csv(25));
  struct Case {
    std::string what;
    std::function<records::CsvImportResult(const records::CsvImportConfig&, const services::View&,
                                           const ImportOptions&)>
        import;
    std::string message, error;
    std::vector<std::string> statuses;  // in this order, among the events
  };
  const Case cases[] = {
      {"OPENJSON pipeline",
       import_csv_to_sqlserver,
       "Imported 1 of 2 files with 25 total rows; 1 file was not imported",
       "Failed to import gone.csv: Failed to open CSV file: No such file or directory (os error 2); table gone, "
       "created for it, was dropped",
       {"Initializing...", "Processing file 1 of 2", "Starting import of 5 rows",
        "Completed: 0 loaded, 0 converted, 0 imported", "Processing file 2 of 2", "Starting import of 25 rows",
        "Loading: 8 loaded", "Completed: 25 loaded, 25 converted, 25 imported",
        "Import completed: 25 rows processed successfully", "Import completed"}},
      {"bulk loads",
       streamlined_csv_import,
       "Imported 1 of 2 files with 25 total rows using streamlined process; 1 file was not imported",
       "Failed to import gone.csv: Failed to open CSV file: No such file or directory (os error 2); table gone, "
       "created for it, was dropped",
       {"Initializing unified import process...", "Processing file 1 of 2 with streamlined import",
        "Processing file 2 of 2 with streamlined import", "Reading and processing data with direct conversion...",
        "Streamlined import completed: 25 rows imported", "Streamlined import completed"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tds::Server server;
    auto c = import_config(server, path, 25);
    auto gone = c.csv_files->front();
    gone.file_name = "gone.csv", gone.file_path = (dir.path() / "gone.csv").string(), gone.table_name = "gone",
    gone.estimated_rows = 5;
    c.csv_files->insert(c.csv_files->begin(), gone);
    Events events;
    auto r = k.import(c, test::TestServices().view, {events.sink(), 4});
    EXPECT_FALSE(r.success);  // a file was not imported: no plain success
    EXPECT_EQ(r.message, k.message);
    EXPECT_EQ(r.files_processed, 1u);
    EXPECT_EQ(r.total_rows_imported, 25u);
    EXPECT_EQ(r.tables_created, std::vector<std::string>{"people"});
    EXPECT_EQ(r.errors, std::vector<std::string>{k.error});
    EXPECT_EQ(stored(server, "people"), people_rows(1, 25));
    EXPECT_FALSE(server.tables().exists("gone"));
    std::lock_guard lk(events.mu);
    std::size_t next = 0;
    for (const auto& e : events.list)
      if (next < k.statuses.size() && e.status.starts_with(k.statuses[next])) ++next;
    EXPECT_EQ(next, k.statuses.size()) << "missing: " << (next < k.statuses.size() ? k.statuses[next] : "");
    EXPECT_EQ(events.list.back().rows_imported, 25u);
    EXPECT_EQ(events.list.back().percentage, 100.0);
  }
}

TEST(ImportStandIn, TheThreeCommandsThroughTheHarness) {
  tds::Server server;
  test::TempDir t;
  std::filesystem::create_directories(t.path() / "csv" / "sub");
  test::write_file(t.path() / "csv" / "visits.csv", "ward;patients\nA;3\nB;4\n");
  test::write_file(t.path() / "csv" / "sub" / "Order.CSV", "id,total\n1,2.5\n");
  const std::string folder = (t.path() / "csv").string();
  // The harness runs the commands at once: each import gets tables of its own.
  auto cfg_with = [&](const char* prefix) {
    return R"({"config":{"folder_path":)" + json::quote(folder) + R"(,"database_config":)" +
           rec::to_json(config(server)) + R"(,"create_tables":true,"overwrite_existing":true,"table_prefix":")" +
           prefix + R"(","auto_detect_delimiter":true}})";
  };
  const auto run =
      test::run_invoke(test::build_dir() / "invoke",
                       {test::request_line("scan", "scan_csv_folder", R"({"folderPath":)" + json::quote(folder) + "}"),
                        test::request_line("missing", "scan_csv_folder", R"({"folderPath":"/no/such/folder"})"),
                        test::request_line("import", "import_csv_to_sqlserver", cfg_with("x")),
                        test::request_line("streamlined", "streamlined_csv_import", cfg_with("y"))},
                       test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  auto answer = [&](const std::string& id) { return run.by_id.contains(id) ? run.by_id.at(id) : "(no answer)"; };
  EXPECT_NE(answer("scan").find(R"("file_name":"visits.csv")"), std::string::npos) << answer("scan");
  EXPECT_NE(answer("scan").find(R"("table_name":"tbl_Order","detected_delimiter":",","delimiter_confidence":0.8)"),
            std::string::npos)
      << answer("scan");
  EXPECT_EQ(answer("missing"), "Folder does not exist");
  // The folder's listing order decides the order of the tables.
  const std::string imported = answer("import");
  EXPECT_TRUE(imported.starts_with(
      R"(ok:{"success":true,"message":"Successfully imported 2 files with 3 total rows","files_processed":2,)"))
      << imported;
  EXPECT_NE(imported.find(R"("x_tbl_Order")"), std::string::npos);
  EXPECT_NE(imported.find(R"("x_visits")"), std::string::npos);
  // The streamlined walk reads every file with the configured delimiter (none: ","), so the
  // semicolon file has one column holding "A;3".
  EXPECT_TRUE(
      answer("streamlined")
          .starts_with(
              R"(ok:{"success":true,"message":"Successfully imported 2 files with 3 total rows using streamlined process")"))
      << answer("streamlined");
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(),
                          [](const std::string& l) { return l.find("csv-import-progress") != std::string::npos; }));
}
