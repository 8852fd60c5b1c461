// The file export bodies on real files: CSV and NDJSON from CSV files, worksheets, and what a
// failure leaves on disk. Key services are stand-ins that hand out fixed keys.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "env/staged_output.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "export/file_export.h"
#include "export/output_cells.h"
#include "export/sheet_source.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "telemetry/fixture.h"
#include "workbook/fixture_book.h"
#include "workbook/whole_range.h"

using namespace kv;
using namespace kv::exporter;

namespace {

const std::vector<std::uint8_t> kKey(32, 9);

void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Fixed keys; `cipher` false hands out a context without a cipher, so that sealing fails mid-loop.
KeyServices fixed_keys(bool cipher = true, std::optional<std::string> pseudonymiser_error = std::nullopt) {
  return fakes::fixed_keys(kKey, cipher, std::move(pseudonymiser_error));
}

using fakes::col;

records::StreamingExportConfig csv_config(const test::TempDir& t, std::string delimiter, bool has_headers,
                                          std::vector<records::ColumnConfig> columns) {
  records::StreamingExportConfig c;
  c.input_file_path = (t / "in.csv").string();
  c.output_file_path = (t / "out.csv").string();
  c.delimiter = std::move(delimiter);
  c.has_headers = has_headers;
  c.include_headers = true;
  c.columns = std::move(columns);
  return c;
}

// "/in/in.csv" (columns id and name) to "/out/out.csv", for files on the in-memory file system.
records::StreamingExportConfig in_memory_config() {
  records::StreamingExportConfig c;
  c.input_file_path = "/in/in.csv";
  c.output_file_path = "/out/out.csv";
  c.delimiter = ",";
  c.has_headers = true;
  c.include_headers = true;
  c.columns = {fakes::col("id"), fakes::col("name")};
  return c;
}

}  // namespace

TEST(CsvFileExport, DelimiterChoiceAndHeaderlessFiles) {
  test::TestServices services;
  struct Case {
    const char* what;
    const char* input;
    const char* delimiter;
    bool has_headers;
    std::vector<const char*> columns;
    const char* output;
  };
  const Case cases[] = {
      {"semicolon honoured, comma written", "a;b\n1;x,y\n", ";", true, {"a", "b"}, "a,b\n1,\"x,y\"\n"},
      {"one-character tab honoured", "a\tb\n1\t2\n", "\t", true, {"b", "a"}, "b,a\n2,1\n"},
      {"escaped tab text means comma", "a\tb,c\n1\t2,3\n", "\\t", true, {"a\tb", "c"}, "a\tb,c\n1\t2,3\n"},
      {"the word tab means comma", "a,b\n1,2\n", "tab", true, {"b"}, "b\n2\n"},
      {"no header line: column_N names",
       "1,2,3\n4,5,6\n",
       ",",
       false,
       {"column_2", "column_0"},
       "column_2,column_0\n3,1\n6,4\n"},
      {"fields trimmed, header names as read", " a , b \n 1 , 2 \n", ",", true, {" a ", " b "}, " a , b \n1,2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    put(t / "in.csv", c.input);
    std::vector<records::ColumnConfig> cols;
    for (auto n : c.columns) cols.push_back(col(n));
    std::vector<records::ExportProgress> events;
    auto r = export_csv_file(
        csv_config(t, c.delimiter, c.has_headers, cols), fixed_keys(),
        [&](const records::ExportProgress& e) { events.push_back(e); }, services.view);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(test::read_file(t / "out.csv"), c.output);
    EXPECT_EQ(r.message, "Successfully exported " + std::to_string(r.total_rows_processed) + " rows");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.front().status, "Starting export...");
    EXPECT_EQ(events.back().status, "Export completed");
    EXPECT_EQ(events.back().percentage, 100.0);
    EXPECT_FALSE(r.encryption_key_info);
    EXPECT_TRUE(r.identifier_report);
  }
}

TEST(CsvFileExport, FailuresLeaveExistingOutputAsItWas) {
  test::TestServices services;
  struct Case {
    const char* what;
    bool append;
    KeyServices keys;
    bool missing_input;
    const char* message;
    const char* after;
  };
  records::ColumnConfig nhs = col("nhs");
  nhs.should_pseudonymize = true;
  nhs.anon_pattern = records::AnonPattern::NhsNumber;
  const Case cases[] = {
      {"missing input", false, fixed_keys(), true, "Input file not found", "earlier\n"},
      {"key request fails", false, fixed_keys(true, "service down"), false,
       "Failed to obtain pseudonymisation key: service down", "earlier\n"},
      {"key request fails, append", true, fixed_keys(true, "service down"), false,
       "Failed to obtain pseudonymisation key: service down", "earlier\n"},
      {"loop fails", false, fixed_keys(false), false,
       "Export failed: Encryption is required but not configured. Cannot generate encrypted value without a valid "
       "encryption key.",
       "earlier\n"},
      {"loop fails, append: cut back", true, fixed_keys(false), false,
       "Export failed: Encryption is required but not configured. Cannot generate encrypted value without a valid "
       "encryption key.",
       "earlier\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    if (!c.missing_input) put(t / "in.csv", "nhs\n9434765919\n");
    put(t / "out.csv", "earlier\n");
    auto config = csv_config(t, ",", true, {nhs});
    config.append = c.append;
    auto r = export_csv_file(config, c.keys, {}, services.view);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.renamed_columns.empty());
    EXPECT_FALSE(r.identifier_report);
    EXPECT_EQ(test::read_file(t / "out.csv"), c.after);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), c.missing_input ? 1 : 2);
  }
}

// A stray quote folds the rest of the file into one field: the export fails naming the line
// instead of answering "Successfully exported 1 rows".
TEST(CsvFileExport, AStrayQuoteFailsTheExport) {
  test::TestServices services;
  test::TempDir t;
  put(t / "in.csv", "id,name\n1,\"alpha\n2,beta\n3,gamma\n");
  auto r = export_csv_file(csv_config(t, ",", true, {col("id"), col("name")}), fixed_keys(), {}, services.view);
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.message.find("in.csv: the quoted field that opens on line 2 is not closed before the end of the file"),
            std::string::npos)
      << r.message;
  EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
}

// A CSV file cut short, grown or written over while it is exported fails the export, as a
// workbook changed during its export does, instead of reporting the rows it happened to read as a
// whole export; nothing is left under the output's name. The file changes when the first progress
// event comes, long before its end has been read.
TEST(CsvFileExport, AFileChangedWhileItIsReadFailsTheExport) {
  test::TestServices services;
  std::string input = "id,name\n";
  for (int i = 0; i < 300'000; ++i) input += std::to_string(i) + ",name " + std::to_string(i * 7) + "\n";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  };
  // A real file cut short under a real reader; the other changes are made on the in-memory file
  // system (CsvFileExport.AnInMemoryFileChangedWhileItIsReadFailsTheExport).
  const Case cases[] = {
      {"cut short", [&](const std::filesystem::path& p) { std::filesystem::resize_file(p, input.size() / 2); }},
  };
  for (const auto& c : cases)
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      test::TempDir t;
      put(t / "in.csv", input);
      // Stamped in the past, so that a write within the same clock tick still moves the stamp.
      std::filesystem::last_write_time(t / "in.csv",
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
      bool changed = false;
      auto progress = [&](const records::ExportProgress& e) {
        if (changed || e.current_row == 0) return;
        changed = true;
        c.change(t / "in.csv");
      };
      auto r = export_csv_file(csv_config(t, ",", true, {col("id"), col("name")}), fixed_keys(), progress,
                               services.view, ExportTuning{.threads = threads});
      ASSERT_TRUE(changed);
      EXPECT_FALSE(r.success);
      EXPECT_TRUE(r.message.starts_with("Export failed: Error reading row ")) << r.message;
      EXPECT_TRUE(r.message.ends_with(": in.csv changed while it was being read")) << r.message;
      EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), std::filesystem::directory_iterator()), 1);
    }
}

// The same on the in-memory file system, where the file is cut short, grown or written over
// while the export reads it (its modification time moves with every change).
TEST(CsvFileExport, AnInMemoryFileChangedWhileItIsReadFailsTheExport) {
  std::string input = "id,name\n";
  for (int i = 0; i < 300'000; ++i) input += std::to_string(i) + ",name " + std::to_string(i * 7) + "\n";
  std::string other = input;
  std::replace(other.begin(), other.end(), 'n', 'm');
  struct Case {
    const char* what;
    std::function<void(env::MemEnv&, const std::string&)> change;
  };
  const Case cases[] = {
      {"cut short", [&](env::MemEnv& m, const std::string& p) { ASSERT_TRUE(m.truncate(p, input.size() / 2)); }},
      {"grown", [&](env::MemEnv& m, const std::string& p) { m.put(p, input + "200000,late\n"); }},
      {"written over, same size", [&](env::MemEnv& m, const std::string& p) { m.put(p, other); }},
  };
  for (const auto& c : cases)
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      env::MemEnv mem;
      test::TestServices services(mem);
      mem.put("/in/in.csv", input);
      ASSERT_TRUE(mem.create_directories("/out"));
      const records::StreamingExportConfig config = in_memory_config();
      bool changed = false;
      auto progress = [&](const records::ExportProgress& e) {
        if (changed || e.current_row == 0) return;
        changed = true;
        c.change(mem, "/in/in.csv");
      };
      auto r = export_csv_file(config, fixed_keys(), progress, services.view, ExportTuning{.threads = threads});
      ASSERT_TRUE(changed);
      EXPECT_FALSE(r.success);
      EXPECT_TRUE(r.message.starts_with("Export failed: Error reading row ")) << r.message;
      EXPECT_TRUE(r.message.ends_with(": in.csv changed while it was being read")) << r.message;
      EXPECT_EQ(mem.files(), std::vector<std::string>{"/in/in.csv"});
    }
}

// The input on the in-memory file system, failing to open, read or describe: the export fails
// with the system's reason and leaves the earlier output as it was.
TEST(CsvFileExport, AnInputThatCannotBeReadFailsTheExport) {
  using Op = env::MemEnv::Op;
  std::string input = "id,name\n";
  for (int i = 0; i < 50'000; ++i) input += std::to_string(i) + ",name " + std::to_string(i) + "\n";
  const std::string io = "Input/output error (os error 5)";
  struct Case {
    const char* what;
    Op op;
    int nth;
    const char* starts;  // the message's start
    std::string ends;    // and its end
  };
  const Case cases[] = {
      // The check of the input's first bytes opens, stats and reads it once before the count.
      {"the count's open", Op::Open, 2, "Failed to count rows: ", io},
      {"the count's read", Op::Read, 2, "Failed to count rows: ", io},
      {"the first stat", Op::Stat, 1, "Input file not found", ""},
      {"a read of the rows", Op::Read, 9, "Export failed: Error reading row ", ": " + io},
      {"a stat while the file is opened", Op::Stat, 7, "Failed to count rows: ", io},
  };
  for (const auto& c : cases)
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      env::MemEnv mem;
      test::TestServices services(mem);
      mem.put("/in/in.csv", input);
      mem.put("/out/out.csv", "earlier\n");
      const records::StreamingExportConfig config = in_memory_config();
      mem.fail_nth(c.op, c.nth, 5 /* EIO */);
      auto r = export_csv_file(config, fixed_keys(), {}, services.view, ExportTuning{.threads = threads});
      EXPECT_FALSE(r.success);
      EXPECT_TRUE(r.message.starts_with(c.starts)) << r.message;
      EXPECT_TRUE(r.message.ends_with(c.ends)) << r.message;
      EXPECT_EQ(mem.contents("/out/out.csv"), "earlier\n");
      EXPECT_EQ(mem.files(), (std::vector<std::string>{"/in/in.csv", "/out/out.csv"}));
    }
}

// The output on the in-memory file system, failing one step: whatever fails, the output's name
// holds the earlier file and no staging file stays behind.
TEST(CsvFileExport, NoFailedStepLeavesAPartialOutput) {
  using Op = env::MemEnv::Op;
  struct Case {
    const char* what;
    bool append;
    Op op;
    const char* message;
  };
  // The message says that nothing was kept under the output's name.
  const std::string full = "No space left on device (os error 28). Nothing was written to /out/out.csv.";
  const Case cases[] = {
      {"commit of a new file: sync", false, Op::Sync, "Failed to write output file: "},
      {"commit of a new file: close", false, Op::Close, "Failed to write output file: "},
      {"commit of a new file: rename", false, Op::Rename, "Failed to write output file: "},
      {"append: the last flush", true, Op::Write, "Export failed: Failed to flush output: "},
      {"append: sync", true, Op::Sync, "Failed to write output file: "},
      {"append: close", true, Op::Close, "Failed to write output file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    env::MemEnv env;
    test::TestServices services(env);
    env.put("/in/in.csv", "a\n1\n2\n");
    env.put("/out/out.csv", "earlier\n");
    auto config = csv_config(t, ",", true, {col("a")});
    config.input_file_path = "/in/in.csv";
    config.output_file_path = "/out/out.csv";
    config.append = c.append;
    env.fail_nth(c.op, 1);
    auto r = export_csv_file(config, fixed_keys(), {}, services.view);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, c.message + full);
    EXPECT_EQ(env.contents("/out/out.csv"), "earlier\n");
    EXPECT_EQ(env.files(), (std::vector<std::string>{"/in/in.csv", "/out/out.csv"}));
  }
}

TEST(CsvFileExport, AnExportTheDiskCouldNotTakeFailsAndKeepsNothing) {
  // Enough rows to pass the 1 MiB write buffer: the first write to the disk fails, one row is
  // dropped, the rest are written, and the export fails and is thrown away: the message says so,
  // with the output's reason, and no row counts as written.
  test::TempDir t;
  std::string input = "a\n";
  for (int i = 0; i < 120'000; ++i) input += "row-" + std::to_string(i) + "\n";
  env::MemEnv env;
  test::TestServices services(env);
  env.put("/in/in.csv", input);
  env.put("/out/out.csv", "earlier\n");
  auto config = csv_config(t, ",", true, {col("a")});
  config.input_file_path = "/in/in.csv";
  config.output_file_path = "/out/out.csv";
  env.fail_nth(env::MemEnv::Op::Write, 1);
  auto r = export_csv_file(config, fixed_keys(), {}, services.view);
  EXPECT_FALSE(r.success);
  // The texts say why (the page words its advice from them).
  EXPECT_EQ(r.message,
            "Export failed: Failed to write row: No space left on device (os error 28). Nothing was written to "
            "/out/out.csv.");
  EXPECT_EQ(r.error, "Failed to write row: No space left on device (os error 28)");
  EXPECT_EQ(r.total_rows_processed, 0u);
  EXPECT_EQ(r.input_rows_processed, 120'000u);
  EXPECT_EQ(env.contents("/out/out.csv"), "earlier\n");
  EXPECT_EQ(env.files(), (std::vector<std::string>{"/in/in.csv", "/out/out.csv"}));
}

TEST(CsvFileExport, AppendAddsToTheEarlierExport) {
  test::TestServices services;
  test::TempDir t;
  put(t / "in.csv", "a\n1\n");
  put(t / "out.csv", "a\n0\n");
  auto config = csv_config(t, ",", true, {col("a")});
  config.append = true;
  config.include_headers = false;
  auto r = export_csv_file(config, fixed_keys(), {}, services.view);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(test::read_file(t / "out.csv"), "a\n0\n1\n");
}

// A group writes its members into one file, each later member appended. A member that fills a
// column with a constant names that column after a source column it lacks and sends the constant as
// an injected column of the column's output name: the constant then takes the column's place and
// treatment, so every member's rows line up with the header and with each other, whether the file
// has a header or not. The group's file equals one export of a file in which each member holds its
// constant, plus the source column.
TEST(FileExportAppend, GroupMembersWithConstantsLineUp) {
  test::TestServices services;
  test::TempDir t;
  put(t / "a.csv", "id,dob,ref\n1,1961-02-03,R1\n2,,R2\n");
  put(t / "b.csv", "ref,site,id\nR3,York,3\n");
  put(t / "whole.csv", "id,site,dob,ref\n1,Leeds,1961-02-03,R1\n2,Leeds,,R2\n3,York,1950-04-08,R3\n");
  auto column = [](std::string name, std::string output) {
    records::ColumnConfig c = col(std::move(name));
    c.output_name = std::move(output);
    if (*c.output_name == "dob") {
      c.should_anonymize = true;
      c.anon_pattern = records::AnonPattern::Date;
      c.anon_options = records::AnonOptions{.date_granularity = "year"};
    } else if (*c.output_name == "ref") {
      c.should_anonymize = true;
      c.anon_pattern = records::AnonPattern::Token;
    }
    return c;
  };
  using Injected = std::vector<records::InjectedColumn>;
  struct Member {
    const char* file;
    std::vector<records::ColumnConfig> columns;
    Injected injected;
  };
  const Member members[] = {
      {"a.csv",
       {column("id", "id"), column("site (constant)", "site"), column("dob", "dob"), column("ref", "ref")},
       Injected{{"site", "Leeds"}, {"__source", "A"}}},
      {"b.csv",
       {column("id", "id"), column("site", "site"), column("dob (constant)", "dob"), column("ref", "ref")},
       Injected{{"dob", "1950-04-08"}, {"__source", "B"}}},
  };
  const std::vector<records::ColumnConfig> whole = {column("id", "id"), column("site", "site"), column("dob", "dob"),
                                                    column("ref", "ref")};
  const char* labels[] = {"A", "A", "B"};

  for (const char* format : {"csv", "csv without header", "ndjson"}) {
    SCOPED_TRACE(format);
    const bool ndjson = format == std::string("ndjson"), header = format == std::string("csv");
    auto run = [&](const char* input, const std::vector<records::ColumnConfig>& columns,
                   const std::optional<Injected>& injected, const char* output, bool first) {
      records::ExportResult r;
      if (ndjson) {
        records::NdjsonExportConfig c;
        c.input_file_path = (t / input).string();
        c.output_file_path = (t / output).string();
        c.delimiter = ",";
        c.has_headers = true;
        c.columns = columns;
        c.append = !first;
        c.injected_columns = injected;
        r = export_ndjson_file(c, fixed_keys(), {}, services.view);
      } else {
        auto c = csv_config(t, ",", true, columns);
        c.input_file_path = (t / input).string();
        c.output_file_path = (t / output).string();
        c.include_headers = header && first;
        c.append = !first;
        c.injected_columns = injected;
        r = export_csv_file(c, fixed_keys(), {}, services.view);
      }
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_TRUE(r.renamed_columns.empty());
    };
    std::filesystem::remove(t / "group.out");
    for (std::size_t i = 0; i < std::size(members); ++i)
      run(members[i].file, members[i].columns, members[i].injected, "group.out", i == 0);
    run("whole.csv", whole, std::nullopt, "whole.out", true);

    std::istringstream expected_lines(test::read_file(t / "whole.out"));
    std::string expected, line;
    for (std::size_t n = 0; std::getline(expected_lines, line); ++n) {
      if (ndjson)
        expected += R"({"__source":")" + std::string(labels[n]) + "\"," + line.substr(1) + "\n";
      else if (header && n == 0)
        expected += line + ",__source\n";
      else
        expected += line + "," + labels[n - (header ? 1 : 0)] + "\n";
    }
    EXPECT_EQ(test::read_file(t / "group.out"), expected);
    if (header) {
      EXPECT_TRUE(expected.starts_with("id,site,dob_anonymized,ref_hash,ref_anonymized,__source\n1,Leeds,1961,"))
          << expected;
    }
  }
}

TEST(NdjsonFileExport, TypedValuesKeyOrderAndSealedColumns) {
  test::TestServices services;
  test::TempDir t;
  put(t / "in.csv", "id,when,nhs,b\n007,01/02/2024,9434765919,x\n008,,,y\n");
  records::NdjsonExportConfig c;
  c.input_file_path = (t / "in.csv").string();
  c.output_file_path = (t / "out.ndjson").string();
  c.delimiter = ",";
  c.has_headers = true;
  records::ColumnConfig nhs = col("nhs");
  nhs.should_pseudonymize = true;
  nhs.anon_pattern = records::AnonPattern::NhsNumber;
  c.columns = {col("id", records::ColumnType::Integer), col("when", records::ColumnType::Date), nhs, col("b")};
  c.injected_columns = std::vector<records::InjectedColumn>{{"b", "src"}};
  std::vector<std::string> statuses;
  auto r = export_ndjson_file(
      c, fixed_keys(), [&](const records::ExportProgress& e) { statuses.push_back(e.status); }, services.view);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Successfully exported 2 rows to NDJSON");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Starting NDJSON export...", "NDJSON export completed"}));
  ASSERT_TRUE(r.encryption_key_info);
  EXPECT_EQ(r.encryption_key_info->key_id, "key-1");

  std::istringstream lines(test::read_file(t / "out.ndjson"));
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  auto v = json::parse(first);
  ASSERT_TRUE(v) << first;
  EXPECT_TRUE(first.starts_with(R"({"b":"x","b_1":"src","id":7,"nhs":{"anonymized":")")) << first;
  EXPECT_TRUE(first.ends_with(R"(,"valid":true},"when":"2024-02-01T00:00:00Z"})")) << first;
  const auto* sealed = v->find("nhs")->find("encrypted");
  ASSERT_TRUE(sealed);
  auto cipher = crypto::new_aes256_cipher(kKey);
  EXPECT_EQ(crypto::decrypt_text(*cipher, sealed->as_string()), "9434765919");
  EXPECT_EQ(second, R"({"b":"y","b_1":"src","id":8})");
}

// A column marked both pseudonymised and anonymised: each NDJSON line holds its anonymised value,
// and no sealed copy of the source value, from a CSV file and from a worksheet alike.
TEST(NdjsonFileExport, ColumnBothPseudonymisedAndAnonymisedIsAnonymised) {
  test::TestServices services;
  test::TempDir t;
  auto both = [](std::string name) {
    records::ColumnConfig c = col(std::move(name));
    c.should_pseudonymize = c.should_anonymize = true;
    return c;
  };
  put(t / "in.csv", "nhs\n9434765919\n");
  records::NdjsonExportConfig c;
  c.input_file_path = (t / "in.csv").string();
  c.output_file_path = (t / "out.ndjson").string();
  c.delimiter = ",";
  c.has_headers = true;
  c.columns = {both("nhs")};
  c.columns[0].anon_pattern = records::AnonPattern::NhsNumber;
  auto r = export_ndjson_file(c, fixed_keys(), {}, services.view);
  ASSERT_TRUE(r.success) << r.message;
  const std::string line = test::read_file(t / "out.ndjson");
  EXPECT_TRUE(line.starts_with(R"({"nhs":{"anonymized":")")) << line;
  EXPECT_TRUE(line.ends_with(R"(","valid":true}})"
                             "\n"))
      << line;
  EXPECT_EQ(line.find("encrypted"), std::string::npos) << line;

  const auto book = t / "book.xlsx";
  kv::test::write_xlsx(book, kv::test::sample_book());
  records::ExcelStreamingExportConfig x;
  x.input_file_path = book.string();
  x.output_file_path = (t / "sheet.ndjson").string();
  x.has_headers = true;
  x.export_format = "ndjson";
  x.columns = {both("Name")};
  r = export_excel_sheet(x, fixed_keys(), {}, services.view);
  ASSERT_TRUE(r.success) << r.message;
  const std::string rows = test::read_file(t / "sheet.ndjson");
  EXPECT_TRUE(rows.starts_with(R"({"Name":{"anonymized":")")) << rows;
  EXPECT_EQ(rows.find("encrypted"), std::string::npos) << rows;
}

TEST(ExcelSheetExport, SheetChoiceFormatsAndWindow) {
  test::TestServices services;
  test::TempDir t;
  const auto book = t / "book.xlsx";
  kv::test::write_xlsx(book, kv::test::sample_book());
  struct Case {
    const char* what;
    std::optional<std::string> sheet_name;
    std::optional<std::uint64_t> sheet_index;
    std::optional<std::string> format;
    std::optional<std::uint64_t> end_row;
    bool success;
    const char* message;
    const char* output;
  };
  const Case cases[] = {
      {"first sheet by default, CSV",
       {},
       {},
       {},
       {},
       true,
       "Successfully exported 3 rows from Excel",
       "Name,Count\nalpha,1\nbeta,2\nalpha,300\n"},
      {"name wins over index",
       "Offset",
       0,
       "NDJSON",
       {},
       true,
       "Successfully exported 2 rows from Excel",
       "h1\n7\n\"\"\n"},
      {"index", {}, 2, "ndjson", {}, true, "Successfully exported 2 rows from Excel", "{\"h1\":\"7\"}\n{}\n"},
      {"end row stops the rows read",
       {},
       {},
       {},
       3,
       true,
       "Successfully exported 2 rows from Excel",
       "Name,Count\nalpha,1\nbeta,2\n"},
      {"index out of range", {}, 3, {}, {}, false, "Sheet index out of range", nullptr},
      {"unknown name", "Nope", {}, {}, {}, false, "Failed to read worksheet 'Nope': ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    records::ExcelStreamingExportConfig config;
    config.input_file_path = book.string();
    config.output_file_path = (t / "sheet.out").string();
    config.sheet_name = c.sheet_name;
    if (c.sheet_index) config.sheet_index = *c.sheet_index;
    config.has_headers = true;
    config.include_headers = true;
    config.delimiter = ";";
    config.export_format = c.format;
    if (c.end_row) config.end_row = *c.end_row;
    config.columns = {col("Name"), col("Count"), col("h1")};
    config.columns[2].should_import = c.sheet_name.has_value() || c.sheet_index;
    config.columns[0].should_import = config.columns[1].should_import = !config.columns[2].should_import;
    std::filesystem::remove(t / "sheet.out");
    auto r = export_excel_sheet(config, fixed_keys(), {}, services.view);
    EXPECT_EQ(r.success, c.success);
    EXPECT_TRUE(r.message.starts_with(c.message)) << r.message;
    if (c.output)
      EXPECT_EQ(test::read_file(t / "sheet.out"), c.output);
    else
      EXPECT_FALSE(std::filesystem::exists(t / "sheet.out"));
  }
}

// The record that opens a file export carries the fields its kind sends, and no others (an Excel
// export's end row among them is not one).
class FileExportRecord : public telemetry::testing::TelemetryTest {};

TEST_F(FileExportRecord, ReadStartedCarriesTheFieldsOfItsKind) {
  test::TestServices services;
  test::TempDir t;
  put(t / "in.csv", "Name,Count\nalpha,1\n");
  const auto book = t / "book.xlsx";
  kv::test::write_xlsx(book, kv::test::sample_book());
  struct Case {
    const char* what;
    std::function<records::ExportResult()> run;
    const char* fields;
  };
  const Case cases[] = {
      {"CSV to CSV",
       [&] { return export_csv_file(csv_config(t, ",", true, {col("Name")}), fixed_keys(), {}, services.view); },
       "columns delimiter filter has_headers rows source_type "},
      {"CSV to NDJSON",
       [&] {
         records::NdjsonExportConfig c;
         c.input_file_path = (t / "in.csv").string();
         c.output_file_path = (t / "out.ndjson").string();
         c.delimiter = ",";
         c.has_headers = true;
         c.columns = {col("Name")};
         return export_ndjson_file(c, fixed_keys(), {}, services.view);
       },
       "columns delimiter filter format has_headers rows source_type "},
      {"worksheet with an end row",
       [&] {
         records::ExcelStreamingExportConfig x;
         x.input_file_path = book.string();
         x.output_file_path = (t / "sheet.csv").string();
         x.has_headers = true;
         x.end_row = 3;
         x.columns = {col("Name")};
         return export_excel_sheet(x, fixed_keys(), {}, services.view);
       },
       "columns filter format has_headers rows sheet_index source_columns source_type start_row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    telemetry::testing::write_file(app_log(), "");
    const auto r = c.run();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(telemetry::testing::record_fields(app_log(), "export_read_started"), c.fields);
  }
}

// The one-core and all-core paths write the same bytes, report the same progress and end the same
// way, on a file of many blocks: plain, typed, anonymised and generalised columns, and a file whose
// sealing fails part-way.
TEST(FileExportThreads, OneCoreAndAllCoresAgree) {
  test::TestServices services;
  test::TempDir t;
  std::string input = "id,when,nhs,postcode,note,late\n";
  for (int i = 0; i < 700; ++i) {
    const std::string nhs = i % 17 == 0 ? "" : i % 23 == 0 ? "0000000000" : std::to_string(9434765000 + i);
    input += std::to_string(i) + "," + (i % 5 ? "01/02/2024" : "") + "," + nhs + ",SW1A " + std::to_string(i % 9) +
             "AA," + (i % 3 ? "\"a, \"\"quoted\"\" note\"" : " plain ") + "," + (i < 450 ? "" : "x") + "\n";
  }
  put(t / "in.csv", input);
  records::ColumnConfig nhs = col("nhs");
  nhs.should_anonymize = true;
  nhs.anon_pattern = records::AnonPattern::NhsNumber;
  records::ColumnConfig postcode = col("postcode");
  postcode.should_anonymize = true;
  postcode.anon_pattern = records::AnonPattern::Postcode;
  const std::vector<records::ColumnConfig> columns = {
      col("id", records::ColumnType::Integer), col("when", records::ColumnType::Date), nhs, postcode, col("note")};
  // Sealing without a cipher fails at the first value, which comes in the eighth block.
  records::ColumnConfig sealed = col("late");
  sealed.should_pseudonymize = true;

  struct Outcome {
    records::ExportResult result;
    std::vector<std::string> statuses;
    std::string bytes;
  };
  auto run = [&](bool ndjson, unsigned threads, bool failing) {
    Outcome o;
    ExportTuning tuning;
    tuning.threads = threads;
    tuning.block_rows = 64;
    auto progress = [&](const records::ExportProgress& e) { o.statuses.push_back(e.status); };
    const auto keys = fixed_keys(!failing);
    auto cols = failing ? std::vector<records::ColumnConfig>{col("id"), sealed} : columns;
    if (ndjson) {
      records::NdjsonExportConfig c;
      c.input_file_path = (t / "in.csv").string();
      c.output_file_path = (t / "out.ndjson").string();
      c.delimiter = ",";
      c.has_headers = true;
      c.columns = cols;
      o.result = export_ndjson_file(c, keys, progress, services.view, tuning);
      o.bytes = test::read_file(t / "out.ndjson");
    } else {
      o.result = export_csv_file(csv_config(t, ",", true, cols), keys, progress, services.view, tuning);
      o.bytes = test::read_file(t / "out.csv");
    }
    std::filesystem::remove(t / "out.ndjson");
    std::filesystem::remove(t / "out.csv");
    return o;
  };
  for (bool failing : {false, true})
    for (bool ndjson : {false, true}) {
      SCOPED_TRACE(std::string(ndjson ? "NDJSON" : "CSV") + (failing ? ", sealing fails" : ""));
      const Outcome one = run(ndjson, 1, failing), all = run(ndjson, 4, failing);
      EXPECT_EQ(one.result.success, !failing) << one.result.message;
      EXPECT_EQ(all.result.success, one.result.success);
      EXPECT_EQ(all.result.message, one.result.message);
      EXPECT_EQ(all.result.total_rows_processed, one.result.total_rows_processed);
      EXPECT_EQ(all.statuses, one.statuses);
      EXPECT_EQ(all.bytes, one.bytes);
      // start, the progress reports (each 100 rows) and, on success, the end
      EXPECT_EQ(one.statuses.size(), failing ? 5u : 9u);
      if (!failing) {
        EXPECT_GT(one.bytes.size(), 700u * 40);
      }
    }
}

// Blocks big enough to be written at their place in the output by the pool give the bytes,
// progress and ends that blocks written in order give, on one thread and on several, new files and
// appended ones. A write that fails is the same write in file order on every thread count (the
// in-memory file system's Nth), and so is the export's end; a program closing mid-way fails the
// export. Neither leaves anything behind.
TEST(FileExportThreads, BlocksWrittenAtTheirPlaceAgreeWithBlocksWrittenInOrder) {
  test::TempDir t;
  std::string input = "id,note\n";
  for (int i = 0; i < 600; ++i)
    input += std::to_string(i) + "," + std::string(900 + i % 200, static_cast<char>('a' + i % 26)) + "\n";
  put(t / "in.csv", input);
  struct Outcome {
    records::ExportResult result;
    std::vector<std::string> statuses;
    std::string bytes;
    std::vector<std::string> files;
  };
  // Blocks of 128 rows hold about 128 KB of lines and are placed; blocks of 16 are written in order.
  auto run = [&](bool ndjson, unsigned threads, std::size_t block_rows, env::MemEnv* mem, bool append,
                 std::function<void(env::StagedOutputs&)> at_first_progress = {}) {
    Outcome o;
    test::TestServices services(mem ? *mem : env::Env::posix());
    env::StagedOutputs& outputs = services.outputs;
    ExportTuning tuning;
    tuning.threads = threads;
    tuning.block_rows = block_rows;
    const std::string out = mem ? "/out/out.data" : (t / "out.data").string();
    if (mem) {
      (void)mem->create_directories("/out");
      mem->put(t / "in.csv", test::read_file(t / "in.csv"));
    }
    if (append) mem ? mem->put(out, "earlier\n") : put(out, "earlier\n");
    auto progress = [&](const records::ExportProgress& e) {
      if (o.statuses.size() == 1 && at_first_progress) at_first_progress(outputs);
      o.statuses.push_back(e.status);
    };
    const std::vector<records::ColumnConfig> cols = {col("id", records::ColumnType::Integer), col("note")};
    if (ndjson) {
      records::NdjsonExportConfig c;
      c.input_file_path = (t / "in.csv").string();
      c.output_file_path = out;
      c.delimiter = ",";
      c.has_headers = true;
      c.columns = cols;
      c.append = append;
      o.result = export_ndjson_file(c, fixed_keys(), progress, services.view, tuning);
    } else {
      auto c = csv_config(t, ",", true, cols);
      c.output_file_path = out;
      c.append = append;
      o.result = export_csv_file(c, fixed_keys(), progress, services.view, tuning);
    }
    if (mem) {
      o.bytes = mem->contents(out).value_or("(none)");
      o.files = mem->files();
      std::erase(o.files, (t / "in.csv").string());
    } else {
      o.bytes = test::read_file(out);
      for (const auto& e : std::filesystem::directory_iterator(t.path()))
        o.files.push_back(e.path().filename().string());
      std::sort(o.files.begin(), o.files.end());
      std::filesystem::remove(out);
    }
    return o;
  };
  for (bool ndjson : {false, true})
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(ndjson ? "NDJSON" : "CSV") + (append ? ", appended" : ""));
      const Outcome in_order = run(ndjson, 1, 16, nullptr, append);
      ASSERT_TRUE(in_order.result.success) << in_order.result.message;
      EXPECT_GT(in_order.bytes.size(), 600u * 900);
      for (unsigned threads : {1u, 4u}) {
        const Outcome placed = run(ndjson, threads, 128, nullptr, append);
        EXPECT_EQ(placed.result.message, in_order.result.message) << threads;
        EXPECT_EQ(placed.statuses, in_order.statuses) << threads;
        EXPECT_TRUE(placed.bytes == in_order.bytes) << threads << " threads: " << placed.bytes.size() << " bytes";
        EXPECT_EQ(placed.files, in_order.files) << threads;
      }
      // The first block's write (after the header line's, where there is one) fails: its first
      // row is dropped, as a row whose write fails, however the blocks were cut.
      const bool header = in_order.bytes.substr(append ? 8 : 0, 8) == "id,note\n";
      std::optional<Outcome> first;
      for (unsigned threads : {1u, 4u}) {
        env::MemEnv mem;
        mem.fail_nth(env::MemEnv::Op::Write, header ? 2 : 1);
        const Outcome failed = run(ndjson, threads, 128, &mem, append);
        EXPECT_TRUE(failed.result.message.starts_with("Export failed: Failed to write row: ")) << failed.result.message;
        EXPECT_TRUE(failed.bytes == (append ? "earlier\n" : "(none)"))
            << threads << " threads: " << failed.bytes.size() << " bytes";
        const std::vector<std::string> left =
            append ? std::vector<std::string>{"/out/out.data"} : std::vector<std::string>{};
        EXPECT_EQ(failed.files, left) << threads;
        if (!first) first = failed;
        EXPECT_EQ(failed.result.message, first->result.message) << threads;
        EXPECT_EQ(failed.statuses, first->statuses) << threads;
      }
      for (unsigned threads : {1u, 4u}) {
        const Outcome closed = run(ndjson, threads, 128, nullptr, append, [](env::StagedOutputs& outputs) {
          outputs.stop("The program was closed before the file was complete");
        });
        EXPECT_FALSE(closed.result.success) << threads;
        EXPECT_TRUE(closed.bytes == (append ? "earlier\n" : ""))
            << threads << " threads: " << closed.bytes.size() << " bytes";
        const std::vector<std::string> left =
            append ? std::vector<std::string>{"in.csv", "out.data"} : std::vector<std::string>{"in.csv"};
        EXPECT_EQ(closed.files, left) << threads;
      }
    }
}

// A sheet of many chunks exports the same bytes on one core and on several, in every streamed
// format, and the rows are the cells the whole reader gives for the same window: shared and
// inline strings, dates, booleans, errors, rows holding nothing, a wide last column, a start
// row, an end row and a column window.
TEST(ExcelSheetExport, StreamedRowsMatchTheWholeReadOnEveryCore) {
  test::TestServices services;
  test::TempDir t;
  kv::test::FxBook book;
  kv::test::FxSheet s{"Big", false, {}};
  for (std::uint32_t c = 0; c < 6; ++c) s.cells.push_back({1, c + 1, kv::test::FxValue::str("h" + std::to_string(c))});
  for (std::uint32_t r = 2; r < 5000; ++r) {
    if (r % 97 == 0) continue;
    s.cells.push_back({r, 1, kv::test::FxValue::number(r * 1.25)});
    if (r % 3) s.cells.push_back({r, 2, kv::test::FxValue::str("text " + std::to_string(r % 50))});
    s.cells.push_back({r, 3, kv::test::FxValue::datetime(45000 + r / 7.0)});
    if (r % 5 == 0) s.cells.push_back({r, 4, kv::test::FxValue::inline_str("in " + std::to_string(r))});
    if (r % 11 == 0) s.cells.push_back({r, 5, kv::test::FxValue::boolean(r % 2)});
    if (r % 13 == 0) s.cells.push_back({r, 6, kv::test::FxValue::error("#N/A")});
    if (r == 1500) s.cells.push_back({r, 300, kv::test::FxValue::number(7)});
  }
  book.sheets.push_back(std::move(s));
  struct Window {
    std::optional<std::string> first, last;
    std::optional<std::uint64_t> start, end;
  };
  const Window windows[] = {{{}, {}, {}, {}}, {"C", "F", 40, 4321}};
  for (const std::string ext : {"xlsx", "xlsb", "ods"}) {
    const auto path = t / ("big." + ext);
    if (ext == "xlsx")
      kv::test::write_xlsx(path, book);
    else if (ext == "xlsb")
      kv::test::write_xlsb(path, book);
    else
      kv::test::write_ods(path, book);
    for (const auto& w : windows) {
      SCOPED_TRACE(ext + " from " + w.first.value_or("first"));
      // What the whole reader gives for the window, as CSV lines (no field here needs quoting).
      auto whole_book = workbook::open_workbook(path, kv::env::Env::posix());
      ASSERT_TRUE(whole_book);
      auto range = kv::test::whole_range(**whole_book, "Big");
      ASSERT_TRUE(range);
      const auto window = workbook::excel_column_window(*range, true, w.start.value_or(1), w.first, w.last, false);
      const std::uint64_t end = workbook::excel_row_end(*range, w.end, false);
      std::string want;
      for (std::size_t i = 0; i < window.headers.size(); ++i) want += (i ? "," : "") + window.headers[i];
      want += "\n";
      for (std::uint64_t r = window.data_start; r < end; ++r) {
        for (std::size_t i = 0; i < window.columns.size(); ++i) {
          const workbook::Cell* cell = range->at(r, window.columns[i]);
          want += (i ? "," : "") + (cell ? excel_cell_text(*cell) : std::string());
        }
        want += "\n";
      }
      std::map<std::string, std::string> got;
      for (const std::string format : {"csv", "ndjson"}) {
        for (unsigned threads : {1u, 4u}) {
          records::ExcelStreamingExportConfig config;
          config.input_file_path = path.string();
          config.output_file_path = (t / ("out." + format)).string();
          config.sheet_name = "Big";
          config.has_headers = true;
          config.include_headers = true;
          config.export_format = format;
          config.start_column = w.first;
          config.end_column = w.last;
          if (w.start) config.start_row = *w.start;
          if (w.end) config.end_row = *w.end;
          for (const auto& h : window.headers) config.columns.push_back(col(h));
          ExportTuning tuning;
          tuning.threads = threads;
          tuning.block_rows = 300;
          auto r = export_excel_sheet(config, fixed_keys(), {}, services.view, tuning);
          ASSERT_TRUE(r.success) << r.message;
          const std::string bytes = test::read_file(t / ("out." + format));
          if (threads == 1)
            got[format] = bytes;
          else
            EXPECT_EQ(bytes, got[format]) << format;
        }
      }
      EXPECT_EQ(got["csv"], want);
    }
  }
}

// Eight exports at once, of every workbook format and of sheets of every visibility (a very
// hidden one among them), on all cores: every one answers, with the bytes it writes alone.
TEST(ExcelSheetExport, ConcurrentExportsOfEveryFormatAllAnswer) {
  test::TestServices services;
  test::TempDir t;
  kv::test::FxBook book;
  for (const char* name : {"Shown", "Secret", "Other"}) {
    kv::test::FxSheet s{name, false, {}};
    s.very_hidden = std::string(name) == "Secret";
    for (std::uint32_t c = 0; c < 4; ++c) s.cells.push_back({0, c, kv::test::FxValue::str("h" + std::to_string(c))});
    for (std::uint32_t r = 1; r < 3000; ++r) {
      s.cells.push_back({r, 0, kv::test::FxValue::number(r)});
      s.cells.push_back({r, 1, kv::test::FxValue::str(std::string(name) + " " + std::to_string(r % 40))});
      if (r % 3 == 0) s.cells.push_back({r, 2, kv::test::FxValue::datetime(45000 + r / 8.0)});
      if (r % 7 == 0) s.cells.push_back({r, 3, kv::test::FxValue::inline_str("in " + std::to_string(r))});
    }
    book.sheets.push_back(std::move(s));
  }
  std::vector<std::filesystem::path> books;
  for (const std::string ext : {"xlsx", "xlsb", "ods"}) {
    books.push_back(t / ("book." + ext));
    if (ext == "xlsx")
      kv::test::write_xlsx(books.back(), book);
    else if (ext == "xlsb")
      kv::test::write_xlsb(books.back(), book);
    else
      kv::test::write_ods(books.back(), book);
  }
  books.push_back(t / "book.xls");
  const std::string script =
      "import sys, xlwt\n"
      "wb = xlwt.Workbook(encoding='utf-8')\n"
      "for name in ['Shown', 'Secret', 'Other']:\n"
      "  ws = wb.add_sheet(name)\n"
      "  if name == 'Secret': ws.visibility = 2\n"
      "  for c in range(4): ws.write(0, c, 'h%d' % c)\n"
      "  for r in range(1, 3000):\n"
      "    ws.write(r, 0, r)\n"
      "    ws.write(r, 1, '%s %d' % (name, r % 40))\n"
      "wb.save(sys.argv[1])\n";
  put(t / "make.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + (t / "make.py").string() + " " + books.back().string()).c_str()), 0);

  auto config = [&](std::size_t job) {
    records::ExcelStreamingExportConfig c;
    c.input_file_path = books[job % books.size()].string();
    c.output_file_path = (t / ("out" + std::to_string(job) + ".csv")).string();
    c.sheet_name = job % 3 == 0 ? "Secret" : job % 3 == 1 ? "Shown" : "Other";
    c.has_headers = true;
    c.include_headers = true;
    c.columns = {col("h0"), col("h1"), col("h2"), col("h3")};
    return c;
  };
  constexpr std::size_t kJobs = 8;
  std::vector<std::string> alone(kJobs);
  for (std::size_t j = 0; j < kJobs; ++j) {
    auto r = export_excel_sheet(config(j), fixed_keys(), {}, services.view);
    ASSERT_TRUE(r.success) << r.message;
    alone[j] = test::read_file(config(j).output_file_path);
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<records::ExportResult> results(kJobs);
    std::vector<std::thread> jobs;
    for (std::size_t j = 0; j < kJobs; ++j)
      jobs.emplace_back([&, j] { results[j] = export_excel_sheet(config(j), fixed_keys(), {}, services.view); });
    for (auto& job : jobs) job.join();
    for (std::size_t j = 0; j < kJobs; ++j) {
      ASSERT_TRUE(results[j].success) << results[j].message;
      EXPECT_EQ(test::read_file(config(j).output_file_path), alone[j]) << "job " << j;
    }
  }
}

// A sheet part failing its CRC-32 is refused before anything is written.
TEST(ExcelSheetExport, APartFailingItsChecksumIsRefused) {
  test::TestServices services;
  test::TempDir t;
  const auto book = t / "book.xlsb";
  kv::test::write_xlsb(book, kv::test::sample_book());
  kv::test::corrupt_stated_crc(book, "xl/worksheets/sheet1.bin");
  records::ExcelStreamingExportConfig config;
  config.input_file_path = book.string();
  config.output_file_path = (t / "out.csv").string();
  config.has_headers = true;
  config.columns = {col("Name")};
  auto r = export_excel_sheet(config, fixed_keys(), {}, services.view);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "Failed to read worksheet 'Data': Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin");
  EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
}

// A row may hold 64 MiB of text in the exported columns, however many of its cells name one
// shared string: a row of exactly that is written, one past it ends the export at that row with
// the bound named, and nothing is left under the output's name.
TEST(ExcelSheetExport, ARowPastItsTextBoundEndsTheExportNamingIt) {
  test::TestServices services;
  test::TempDir t;
  struct Case {
    const char* what;
    std::size_t text, cells;  // the row's cells each name one text of this size
    bool exported;
  };
  const Case cases[] = {{"64 MiB in four cells", std::size_t{16} << 20, 4, true},
                        {"just past 64 MiB in five cells", (std::size_t{64} << 20) / 5 + 1, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string big(c.text, 'q');
    kv::test::FxSheet s{"S", false, {}};
    for (std::uint32_t k = 0; k < c.cells; ++k) {
      s.cells.push_back({0, k, kv::test::FxValue::str("h" + std::to_string(k))});
      s.cells.push_back({1, k, kv::test::FxValue::str("small")});
      s.cells.push_back({2, k, kv::test::FxValue::str(big)});
      s.cells.push_back({3, k, kv::test::FxValue::str("after")});
    }
    kv::test::FxBook book;
    book.sheets.push_back(std::move(s));
    kv::test::write_xlsx(t / "in.xlsx", book);
    std::filesystem::remove(t / "out.csv");
    records::ExcelStreamingExportConfig config;
    config.input_file_path = (t / "in.xlsx").string();
    config.output_file_path = (t / "out.csv").string();
    config.has_headers = true;
    config.include_headers = false;
    for (std::uint32_t k = 0; k < c.cells; ++k) config.columns.push_back(col("h" + std::to_string(k)));
    auto r = export_excel_sheet(config, fixed_keys(), {}, services.view);
    if (c.exported) {
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(std::filesystem::file_size(t / "out.csv"),
                3 * c.cells - 3 + 5 * c.cells + c.cells * c.text + 5 * c.cells + 3);
    } else {
      EXPECT_FALSE(r.success);
      EXPECT_NE(r.message.find(
                    "row 2: the row holds more than 64 MiB of text in the exported columns, more than one row of an "
                    "export may hold"),
                std::string::npos)
          << r.message;
      EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
    }
  }
}

// A workbook on a file system of the caller's is found, sniffed, listed, checked, previewed and
// exported there, as a CSV file on it is: nothing of it is looked for on the disk (where the same
// path holds nothing).
TEST(FileExportFiles, AWorkbookIsReadOnTheFileSystemItIsHandedAsACsvFileIs) {
  test::TempDir t;
  kv::test::FxSheet sheet{"S", false, {}};
  const std::vector<std::string> texts = {"id", "name", "1", "Ann", "2", "Bob"};
  for (std::uint32_t i = 0; i < texts.size(); ++i)
    sheet.cells.push_back({i / 2, i % 2, kv::test::FxValue::str(texts[i])});
  kv::test::FxBook book;
  book.sheets.push_back(sheet);
  kv::test::write_xlsx(t / "in.xlsx", book);
  env::MemEnv mem;
  test::TestServices services(mem);
  mem.put("/in/in.xlsx", test::read_file(t / "in.xlsx"));
  mem.put("/in/in.csv", "id,name\n1,Ann\n2,Bob\n");
  ASSERT_TRUE(mem.create_directories("/out"));
  ASSERT_FALSE(std::filesystem::exists("/in/in.xlsx"));

  preview::CsvPreviewRequest csv_req;
  csv_req.file_path = "/in/in.csv";
  csv_req.delimiter = ",";
  csv_req.has_headers = true;
  auto csv_preview = preview::preview_csv_data(csv_req, mem);
  ASSERT_TRUE(csv_preview) << csv_preview.error();
  preview::ExcelPreviewRequest xlsx_req;
  xlsx_req.file_path = "/in/in.xlsx";
  auto xlsx_preview = preview::preview_excel_data(xlsx_req, mem);
  ASSERT_TRUE(xlsx_preview) << xlsx_preview.error();
  EXPECT_EQ(xlsx_preview->columns.size(), csv_preview->columns.size());
  EXPECT_EQ(xlsx_preview->total_rows, 2u);
  EXPECT_EQ(xlsx_preview->file_size, mem.contents("/in/in.xlsx")->size());
  EXPECT_EQ(preview::get_excel_sheets("/in/in.xlsx", mem), std::vector<std::string>{"S"});
  EXPECT_TRUE(preview::validate_excel_file("/in/in.xlsx", mem).is_valid);

  auto csv = export_csv_file(in_memory_config(), fixed_keys(), {}, services.view);
  ASSERT_TRUE(csv.success) << csv.message;
  records::ExcelStreamingExportConfig config;
  config.input_file_path = "/in/in.xlsx";
  config.output_file_path = "/out/sheet.csv";
  config.has_headers = true;
  config.include_headers = true;
  config.columns = {col("id"), col("name")};
  auto xlsx = export_excel_sheet(config, fixed_keys(), {}, services.view);
  ASSERT_TRUE(xlsx.success) << xlsx.message;
  EXPECT_EQ(mem.contents("/out/sheet.csv"), mem.contents("/out/out.csv"));
  EXPECT_EQ(mem.contents("/out/sheet.csv"), "id,name\n1,Ann\n2,Bob\n");
}

// An export whose output is its own input (by name, through a link, a hard link or a path that
// says the same thing another way) is refused before anything is written: the input stays whole
// and no staged file is left. An output that does not exist yet is no input.
// A header longer than a worksheet cell holds (32,767 bytes) names its column as the preview
// shows it, cut and marked: the page names the column by that text, so the export finds the
// column by it (twice, for two such headers alike) and writes its cells, for a CSV file and a
// workbook alike; the workbook's head keeps no more of the header than that.
TEST(FileExportHeaders, AColumnNamedAsThePreviewShowsALongHeader) {
  test::TestServices services;
  test::TempDir t;
  const std::string long_header = "h" + std::string(40'000, 'a');
  put(t / "in.csv", "id," + long_header + "," + long_header + "\n1,x,y\n");
  kv::test::FxSheet sheet{"S", false, {}};
  const std::vector<std::string> texts = {"id", long_header, long_header, "1", "x", "y"};
  for (std::uint32_t i = 0; i < texts.size(); ++i)
    sheet.cells.push_back({i / 3, i % 3, kv::test::FxValue::str(texts[i])});
  kv::test::FxBook book;
  book.sheets.push_back(sheet);
  kv::test::write_xlsx(t / "in.xlsx", book);

  auto names_of = [](const records::CsvPreviewResult& p) {
    std::vector<records::ColumnConfig> columns;
    for (const auto& c : p.columns) columns.push_back(col(c.name));
    return columns;
  };
  preview::CsvPreviewRequest csv_req;
  csv_req.file_path = (t / "in.csv").string();
  csv_req.delimiter = ",";
  csv_req.has_headers = true;
  auto csv_preview = preview::preview_csv_data(csv_req, env::Env::posix());
  ASSERT_TRUE(csv_preview) << csv_preview.error();
  preview::ExcelPreviewRequest xlsx_req;
  xlsx_req.file_path = t / "in.xlsx";
  auto xlsx_preview = preview::preview_excel_data(xlsx_req, kv::env::Env::posix());
  ASSERT_TRUE(xlsx_preview) << xlsx_preview.error();
  const std::string shown = long_header.substr(0, 32'767) + "\u2026";
  for (const auto* p : {&*csv_preview, &*xlsx_preview}) {
    ASSERT_EQ(p->columns.size(), 3u);
    EXPECT_EQ(p->columns[1].name, shown);
    EXPECT_EQ(p->columns[2].name, shown + "_1");
  }
  const std::string want = "id," + shown + "," + shown + "_1\n1,x,y\n";

  auto csv = export_csv_file(csv_config(t, ",", true, names_of(*csv_preview)), fixed_keys(), {}, services.view);
  ASSERT_TRUE(csv.success) << csv.message;
  EXPECT_EQ(test::read_file(t / "out.csv"), want);

  records::ExcelStreamingExportConfig config;
  config.input_file_path = (t / "in.xlsx").string();
  config.output_file_path = (t / "sheet.csv").string();
  config.has_headers = true;
  config.include_headers = true;
  config.columns = names_of(*xlsx_preview);
  auto xlsx = export_excel_sheet(config, fixed_keys(), {}, services.view);
  ASSERT_TRUE(xlsx.success) << xlsx.message;
  EXPECT_EQ(test::read_file(t / "sheet.csv"), want);
}

// A sheet whose columns hold values only below its first rows, under no header (a calculation
// beside a table, a model whose only header is a note in A1), keeps those columns (and leaves out
// the empty ones beside them): the preview lists them by position (Column_D) and the export writes
// their values, in xlsx, ods and xlsb alike. A data set whose settings were saved before they were listed leaves them
// out, and the export's warning counts what it left out, in which columns; nothing is dropped in silence.
TEST(ExcelSheetExport, ColumnsHoldingValuesBelowTheTopRowsAreListedAndExported) {
  test::TestServices services;
  struct Case {
    const char* what;
    std::vector<kv::test::FxCell> cells;
    std::vector<std::string> columns;  // the preview's
    std::string all;                   // every listed column exported
    std::vector<std::string> saved;    // a data set saved by an earlier version
    std::string saved_csv, warning;
  };
  using kv::test::FxValue;
  std::vector<kv::test::FxCell> table = {{0, 0, FxValue::str("id")}, {0, 1, FxValue::str("name")}};
  // Column C holds nothing: it is left out; D holds one value, in row 13.
  std::string listed = "id,name,Column_D\n", named = "id,name\n";
  for (std::uint32_t r = 1; r <= 14; ++r) {
    table.push_back({r, 0, FxValue::number(r)});
    table.push_back({r, 1, FxValue::str("n" + std::to_string(r))});
    if (r == 12) table.push_back({r, 3, FxValue::str("late")});
    listed += std::to_string(r) + ",n" + std::to_string(r) + (r == 12 ? ",late" : ",") + "\n";
    named += std::to_string(r) + ",n" + std::to_string(r) + "\n";
  }
  std::vector<kv::test::FxCell> note = {{0, 0, FxValue::str("Lease calculator: enter the terms below")}};
  for (std::uint32_t r = 11; r <= 13; ++r) {
    note.push_back({r, 1, FxValue::str("term " + std::to_string(r))});
    note.push_back({r, 2, FxValue::number(r * 100)});
  }
  // Ten empty rows, then the three the terms are in; a record of one empty field is written as "".
  std::string note_all = "Lease calculator: enter the terms below,Column_B,Column_C\n";
  std::string note_saved = "Lease calculator: enter the terms below\n";
  for (std::uint32_t r = 1; r <= 13; ++r) {
    note_all += r < 11 ? ",,\n" : ",term " + std::to_string(r) + "," + std::to_string(r * 100) + "\n";
    note_saved += "\"\"\n";
  }
  const std::string advice =
      " not among the exported columns. Earlier versions did not list the columns whose values lie below a "
      "sheet's first rows; the source's editor lists them now: tick them there, then export again.";
  const Case cases[] = {
      {"a value below the top rows, under no header",
       table,
       {"id", "name", "Column_D"},
       listed,
       {"id", "name"},
       named,
       "1 field in 1 record was not exported: it lies past the sheet's first 2 columns, in Column_D, which was" +
           advice},
      {"a note in A1 over values further down",
       note,
       {"Lease calculator: enter the terms below", "Column_B", "Column_C"},
       note_all,
       {"Lease calculator: enter the terms below"},
       note_saved,
       "6 fields in 3 records were not exported: they lie past the sheet's first 1 column, in Column_B to Column_C, "
       "which were" +
           advice},
  };
  for (const auto& c : cases)
    for (const char* kind : {"xlsx", "ods", "xlsb"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      test::TempDir t;
      kv::test::FxBook book;
      book.sheets.push_back({"S", false, c.cells});
      const auto path = t / (std::string("in.") + kind);
      if (std::string(kind) == "xlsx")
        kv::test::write_xlsx(path, book);
      else if (std::string(kind) == "ods")
        kv::test::write_ods(path, book);
      else
        kv::test::write_xlsb(path, book);
      preview::ExcelPreviewRequest req;
      req.file_path = path;
      auto p = preview::preview_excel_data(req, kv::env::Env::posix());
      ASSERT_TRUE(p) << p.error();
      std::vector<std::string> shown;
      for (const auto& col : p->columns) shown.push_back(col.name);
      EXPECT_EQ(shown, c.columns);

      for (const bool saved : {false, true}) {
        records::ExcelStreamingExportConfig config;
        config.input_file_path = path.string();
        config.output_file_path = (t / "sheet.csv").string();
        config.has_headers = true;
        config.include_headers = true;
        for (const auto& n : saved ? c.saved : c.columns) config.columns.push_back(col(n));
        auto r = export_excel_sheet(config, fixed_keys(), {}, services.view);
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(test::read_file(t / "sheet.csv"), saved ? c.saved_csv : c.all);
        EXPECT_EQ(r.warning.value_or("(none)"), saved ? c.warning : "(none)");
      }
    }
}

// A column under a blank header cell whose cells are errors (#NAME?, #VALUE!) is kept as every
// column holding something is, named by its letters: the preview lists it and the export writes
// its cells as "Error", as a sheet read without a header row does; between kept columns, in the
// top rows or below them, in xlsx, ods and xls alike. Asking for it by its name exports it, and a
// refusal lists the source's columns as the preview does, those past the header too.
TEST(ExcelSheetExport, AColumnOfErrorCellsUnderABlankHeaderIsKept) {
  test::TestServices services;
  using kv::test::FxValue;
  struct Case {
    const char* what;
    std::vector<kv::test::FxCell> cells;
    std::vector<std::string> columns;  // the preview's
    std::string all;                   // every listed column exported
    std::string errors;                // the error column's name
    std::string alone;                 // id and the error column exported
  };
  // id and name, then C: errors under a blank header; D: one value below the top rows.
  std::vector<kv::test::FxCell> between = {{0, 0, FxValue::str("id")}, {0, 1, FxValue::str("name")}};
  std::string between_all = "id,name,Column_C,Column_D\n", between_alone = "id,Column_C\n";
  for (std::uint32_t r = 1; r <= 13; ++r) {
    between.push_back({r, 0, FxValue::number(r)});
    between.push_back({r, 1, FxValue::str("n" + std::to_string(r))});
    between.push_back({r, 2, FxValue::error(r % 2 ? "#NAME?" : "#VALUE!")});
    if (r == 12) between.push_back({r, 3, FxValue::str("late")});
    between_all += std::to_string(r) + ",n" + std::to_string(r) + ",Error," + (r == 12 ? "late" : "") + "\n";
    between_alone += std::to_string(r) + ",Error\n";
  }
  // B: a blank header over errors found only below the top rows.
  std::vector<kv::test::FxCell> below = {{0, 0, FxValue::str("id")}};
  std::string below_all = "id,Column_B\n";
  for (std::uint32_t r = 1; r <= 13; ++r) {
    below.push_back({r, 0, FxValue::number(r)});
    if (r >= 12) below.push_back({r, 1, FxValue::error("#NAME?")});
    below_all += std::to_string(r) + (r >= 12 ? ",Error\n" : ",\n");
  }
  const Case cases[] = {
      {"errors between kept columns",
       between,
       {"id", "name", "Column_C", "Column_D"},
       between_all,
       "Column_C",
       between_alone},
      {"errors below the top rows", below, {"id", "Column_B"}, below_all, "Column_B", below_all},
  };
  // An Excel 97 sheet of the same cells: numbers, texts (LABEL) and errors (BOOLERR).
  auto write_xls = [](const std::filesystem::path& path, const std::vector<kv::test::FxCell>& cells) {
    std::string records;
    for (const auto& c : cells) {
      const auto row = static_cast<std::uint16_t>(c.row), column = static_cast<std::uint16_t>(c.col);
      if (c.value.kind == FxValue::Number) {
        records += kv::test::xls_number(row, column, c.value.num);
        continue;
      }
      std::string at(6, '\0');
      std::memcpy(&at[0], &row, 2);
      std::memcpy(&at[2], &column, 2);
      if (c.value.kind == FxValue::Error) {
        const char code = c.value.text == "#NAME?" ? '\x1D' : '\x0F';
        kv::test::biff_record(records, 0x0205, at + code + '\x01');
      } else {
        const auto length = static_cast<std::uint16_t>(c.value.text.size());
        kv::test::biff_record(records, 0x0204,
                              at + std::string(reinterpret_cast<const char*>(&length), 2) + '\0' + c.value.text);
      }
    }
    kv::test::write_compound(path, {{"Workbook", kv::test::xls_stream(0x0600, "S", "", records)}});
  };
  for (const auto& c : cases)
    for (const std::string kind : {"xlsx", "ods", "xls"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind);
      test::TempDir t;
      kv::test::FxBook book;
      book.sheets.push_back({"S", false, c.cells});
      const auto path = t / ("in." + kind);
      if (kind == "xlsx")
        kv::test::write_xlsx(path, book);
      else if (kind == "ods")
        kv::test::write_ods(path, book);
      else
        write_xls(path, c.cells);
      preview::ExcelPreviewRequest req;
      req.file_path = path;
      auto p = preview::preview_excel_data(req, kv::env::Env::posix());
      ASSERT_TRUE(p) << p.error();
      std::vector<std::string> shown;
      for (const auto& column : p->columns) shown.push_back(column.name);
      EXPECT_EQ(shown, c.columns);

      auto run = [&](const std::vector<std::string>& columns) {
        records::ExcelStreamingExportConfig config;
        config.input_file_path = path.string();
        config.output_file_path = (t / "sheet.csv").string();
        config.has_headers = true;
        config.include_headers = true;
        for (const auto& n : columns) config.columns.push_back(col(n));
        return export_excel_sheet(config, fixed_keys(), {}, services.view);
      };
      auto all = run(c.columns);
      ASSERT_TRUE(all.success) << all.message;
      EXPECT_EQ(test::read_file(t / "sheet.csv"), c.all);
      EXPECT_EQ(all.warning.value_or("(none)"), "(none)");
      // The error column alone, by its name.
      auto alone = run({"id", c.errors});
      ASSERT_TRUE(alone.success) << alone.message;
      EXPECT_EQ(test::read_file(t / "sheet.csv"), c.alone);
      std::string listed;
      for (const auto& n : c.columns) listed += (listed.empty() ? "\"" : ", \"") + n + "\"";
      auto refused = run({"id", "nope"});
      EXPECT_FALSE(refused.success);
      EXPECT_NE(refused.message.find("Column \"nope\" is not in the source, whose columns are " + listed + "."),
                std::string::npos)
          << refused.message;
    }
}

TEST(FileExportRefusals, OutputThatIsTheInput) {
  test::TestServices services;
  test::TempDir t;
  const std::string source = "id,name\n1,Ann\n2,Bob\n";
  put(t / "in.csv", source);
  kv::test::write_xlsx(t / "book.xlsx", kv::test::sample_book());
  const std::string book = test::read_file(t / "book.xlsx");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((t / "lite.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (id integer); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string lite = test::read_file(t / "lite.db");
  std::filesystem::create_symlink(t / "in.csv", t / "link.csv");
  std::filesystem::create_hard_link(t / "in.csv", t / "hard.csv");
  std::filesystem::create_directory(t / "sub");

  const std::string why = "The output file is the input file; choose another output path";
  auto csv = [&](std::string out, bool append = false) {
    auto c = csv_config(t, ",", true, {col("id"), col("name")});
    c.output_file_path = std::move(out);
    c.append = append;
    return export_csv_file(c, fixed_keys(), {}, services.view);
  };
  const std::pair<std::string, records::ExportResult> refused[] = {
      {"same name", csv((t / "in.csv").string())},
      {"through a link", csv((t / "link.csv").string())},
      {"a hard link", csv((t / "hard.csv").string())},
      {"another spelling", csv((t / "sub" / ".." / "in.csv").string())},
      {"appending to itself", csv((t / "in.csv").string(), true)},
      {"NDJSON",
       [&] {
         records::NdjsonExportConfig c;
         c.input_file_path = (t / "in.csv").string();
         c.output_file_path = (t / "link.csv").string();
         c.delimiter = ",";
         c.has_headers = true;
         c.columns = {col("id")};
         return export_ndjson_file(c, fixed_keys(), {}, services.view);
       }()},
      {"worksheet",
       [&] {
         records::ExcelStreamingExportConfig c;
         c.input_file_path = (t / "book.xlsx").string();
         c.output_file_path = c.input_file_path;
         c.has_headers = true;
         c.columns = {col("Name")};
         return export_excel_sheet(c, fixed_keys(), {}, services.view);
       }()},
      {"SQLite database",
       [&] {
         records::DatabaseStreamingExportConfig c;
         c.database_config.db_type = "sqlite";
         c.database_config.database = (t / "lite.db").string();
         c.table_name = "t";
         c.output_file_path = (t / "lite.db").string();
         c.export_format = "csv";
         c.columns = {col("id")};
         return export_database(c, fixed_keys(), {}, services.view);
       }()},
  };
  for (const auto& [what, r] : refused) {
    EXPECT_FALSE(r.success) << what;
    EXPECT_EQ(r.message, why) << what;
    EXPECT_EQ(r.error, why) << what;
  }
  EXPECT_EQ(test::read_file(t / "in.csv"), source);
  EXPECT_EQ(test::read_file(t / "book.xlsx"), book);
  EXPECT_EQ(test::read_file(t / "lite.db"), lite);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 6);  // nothing staged was left

  auto fresh = csv((t / "sub" / "new.csv").string());
  EXPECT_TRUE(fresh.success) << fresh.message;
  EXPECT_EQ(test::read_file(t / "sub" / "new.csv"), source);
}
