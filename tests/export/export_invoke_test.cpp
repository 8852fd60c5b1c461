// The export commands end to end through the headless harness, with the key service answered by
// the loopback backend stand-in: encrypted and pseudonymised NDJSON that decrypts back to the
// source, progress events, and the argument error of a malformed request.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "crypto/cell_cipher.h"
#include "support/backend_stand_in.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

using Path = std::filesystem::path;

// Environment for the harness that keeps its data, settings and home inside the test's own
// directory. Runs given the same directory share that state.
std::vector<std::string> xdg(const Path& t) {
  return {"XDG_DATA_HOME=" + (t / "data").string(), "XDG_CONFIG_HOME=" + (t / "config").string(), "HOME=" + t.string()};
}

void configure(const Path& t, const test::BackendStandIn& backend) {
  const auto dir = t / "config" / "com.kestrowvantel.tabulo";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement. The
  // upload address ends in .invalid, a reserved domain that does not resolve, so only the key
  // service can be reached.
  std::ofstream(dir / "config.json")
      << R"({"aws":{"region":"","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
      << R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
      << R"("api":{"uploadEndpoint":"https://upload.invalid","kmsEndpoint":)" << json::quote(backend.base_url())
      << "}}";
  std::ofstream(dir / "network.json") << R"({"caBundlePath":)" << json::quote(backend.ca_file()) << "}";
}

// Two pseudonymised columns with different patterns and one plain integer column, so that a single
// export shows protected objects and a bare number side by side.
std::string columns_json() {
  return R"([{"name":"nhs","should_import":true,"should_pseudonymize":true,"should_anonymize":false,"anon_pattern":"nhs_number","column_type":"string","nullable":true},)"
         R"({"name":"mrn","should_import":true,"should_pseudonymize":true,"should_anonymize":false,"anon_pattern":"patient_id","column_type":"string","nullable":true},)"
         R"({"name":"age","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"integer","nullable":true}])";
}

}  // namespace

TEST(ExportCommands, EncryptedNdjsonDecryptsBackToTheSource) {
  test::TempDir dir;
  const Path t = dir.path();
  test::BackendStandIn backend;
  configure(t, backend);
  std::string csv = "nhs,mrn,age\n";
  // The nhs value repeats while mrn and age follow the row number, so each output line can be
  // matched to its source row. Together with the placeholder row this makes 151, which passes the
  // hundred mark once.
  for (int i = 0; i < 150; ++i) csv += "9434765919,M" + std::to_string(i) + "," + std::to_string(i) + "\n";
  // Both identifiers in this row are filler, not real values. The export must mark them as
  // placeholders and give them no hash or encrypted text.
  csv += "0000000000,UNKNOWN,7\n";
  std::ofstream(t / "in.csv") << csv;
  const auto out = t / "out.ndjson";
  const std::string config = R"({"input_file_path":)" + json::quote((t / "in.csv").string()) +
                             R"(,"output_file_path":)" + json::quote(out.string()) +
                             R"(,"delimiter":",","has_headers":true,"columns":)" + columns_json() +
                             R"(,"encryption_enabled":true,"id_token":"token-abc"})";
  // The malformed request shares the session with the good one: it must fail by itself, with the
  // harness still exiting with 0 and the export complete.
  auto run =
      test::run_invoke(test::build_dir() / "invoke",
                       {R"({"id":"nd","cmd":"streaming_ndjson_export","args":{"config":)" + config + "}}",
                        R"({"id":"bad","cmd":"streaming_csv_export","args":{"config":{"input_file_path":"x"}}})"},
                       xdg(t), t);
  ASSERT_EQ(run.exit_code, 0);
  const std::string answer = run.by_id["nd"];
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  // The three characters skipped are the "ok:" checked just above; the rest of the answer is JSON.
  auto result = json::parse(answer.substr(3));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->find("message")->as_string(), "Successfully exported 151 rows to NDJSON");
  // One data key serves the whole export, however many rows and protected columns it has.
  ASSERT_EQ(backend.generated().size(), 1u);
  // The caller gets the key in wrapped form, exactly as the key service gave it.
  EXPECT_EQ(result->find("encryption_key_info")->find("encrypted_key_base64")->as_string(),
            backend.generated()[0].wrapped);
  EXPECT_NE(run.by_id["bad"].find("missing field `output_file_path`"), std::string::npos) << run.by_id["bad"];

  // Gathers the progress of the whole session. Since the comparison is exact, it also shows that
  // the malformed request sent no progress.
  std::vector<std::string> statuses;
  for (const auto& line : run.lines)
    if (line.find("\"export-progress\"") != std::string::npos) {
      auto e = json::parse(line);
      statuses.push_back(e->find("payload")->find("status")->as_string());
    }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Starting NDJSON export...", "Processing row 100 of 151",
                                                "NDJSON export completed"}));

  auto cipher = crypto::new_aes256_cipher(backend.generated()[0].key);
  ASSERT_TRUE(cipher);
  std::istringstream lines(test::read_file(out));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    if (n < 150) {
      EXPECT_EQ(crypto::decrypt_text(*cipher, v->find("nhs")->find("encrypted")->as_string()), "9434765919");
      EXPECT_EQ(crypto::decrypt_text(*cipher, v->find("mrn")->find("encrypted")->as_string()), "M" + std::to_string(n));
      // Looks at the raw text because parsing would hide two things: age is the first key, as keys
      // are sorted, and its value is a number without quotes.
      EXPECT_NE(line.find("{\"age\":" + std::to_string(n) + ","), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, R"({"age":7,"mrn":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true},)"
                      R"("nhs":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true}})");
    }
    ++n;
  }
  // Without this an empty or shortened file would pass, since the loop above checks only the lines
  // it finds.
  EXPECT_EQ(n, 151);
  // Cuts the answer at the report, so that the count is not matched in an earlier part of it.
  const std::string report = answer.substr(answer.find("\"identifier_report\""));
  EXPECT_NE(report.find("\"placeholder\":1"), std::string::npos) << report;
}

// CSV files shaped as real ones are (header names with white space around them, tabs, names equal
// once trimmed, repeated names), taken the page's default way through the
// commands: the file checked for its delimiter and header row, previewed with them, every column
// the preview lists chosen by the name it shows, and exported to CSV and NDJSON. Every value
// reaches the column of its own header, under the name the preview showed.
TEST(ExportCommands, RealWorldHeadersReachTheirColumnsThroughThePagesDefaultPath) {
  test::TempDir dir;
  const Path t = dir.path();
  // One input file and what must come of it. Each inner list of rows runs parallel to columns: the
  // value at position j belongs under the name at position j.
  struct File {
    const char* name;
    std::string text;
    std::vector<std::string> columns;            // as the preview shows them
    std::vector<std::vector<std::string>> rows;  // each value as the export writes it (trimmed)
  };
  // Each file carries its own trap. whisky.csv has tabs before its postcodes, and spend.csv has
  // quoted amounts with commas. In readings.csv, taking the comma as delimiter would split 12,5 in
  // two. In codes.tsv "name" and " name" differ by a space alone. In pairs.csv the second Date and
  // Value become Date_1 and Value_1, so the header's own Value_1 has to give way and becomes
  // Value_1_1.
  const File files[] = {
      {"whisky.csv",
       "RowID,Distillery,Postcode, Latitude, Longitude\n01,Aberfeldy,\tPH15 2EB,286580,749680\n"
       "02,Aberlour,\tAB38 9PJ,326340,842570\n03,AnCnoc,\tAB5 5LI,352960,839320\n",
       {"RowID", "Distillery", "Postcode", " Latitude", " Longitude"},
       {{"01", "Aberfeldy", "PH15 2EB", "286580", "749680"},
        {"02", "Aberlour", "AB38 9PJ", "326340", "842570"},
        {"03", "AnCnoc", "AB5 5LI", "352960", "839320"}}},
      {"spend.csv",
       "Department Family,Entity,Date,Expense Type,Supplier,Transaction number, Amount ,Description\n"
       "Health,Trust,01/04/2024,Consultancy,Acme Ltd,100234,\" 1,234.56 \",Review\n"
       "Health,Trust,02/04/2024,IT,Bits plc,100235,\" 25,000.00 \",Licences\n",
       {"Department Family", "Entity", "Date", "Expense Type", "Supplier", "Transaction number", " Amount ",
        "Description"},
       {{"Health", "Trust", "01/04/2024", "Consultancy", "Acme Ltd", "100234", "1,234.56", "Review"},
        {"Health", "Trust", "02/04/2024", "IT", "Bits plc", "100235", "25,000.00", "Licences"}}},
      {"readings.csv",
       "Datum ;Wert ;Einheit \n2024-01-01;12,5;mg\n2024-01-02;13,0;mg\n2024-01-03;11,8;mg\n",
       {"Datum ", "Wert ", "Einheit "},
       {{"2024-01-01", "12,5", "mg"}, {"2024-01-02", "13,0", "mg"}, {"2024-01-03", "11,8", "mg"}}},
      {"codes.tsv",
       "code\tname\t name\tnotes\nA1\tAlpha\tALPHA\tfirst\nB2\tBeta\tBETA\tsecond\n",
       {"code", "name", " name", "notes"},
       {{"A1", "Alpha", "ALPHA", "first"}, {"B2", "Beta", "BETA", "second"}}},
      {"pairs.csv",
       "Date,Value,Date,Value,Value_1\n2024-01-01,1,2024-02-01,2,3\n2024-01-02,4,2024-02-02,5,6\n",
       {"Date", "Value", "Date_1", "Value_1", "Value_1_1"},
       {{"2024-01-01", "1", "2024-02-01", "2", "3"}, {"2024-01-02", "4", "2024-02-02", "5", "6"}}},
  };
  // The id and command are put between quotes without escaping, so they must contain nothing JSON
  // would escape. The arguments are JSON already.
  auto request = [](const std::string& id, const std::string& cmd, const std::string& args) {
    return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
  };
  // A failed answer is recorded and gives a null value, so the other files are still checked. The
  // start is capped at the answer's length because substr throws beyond it, as it would for an id
  // with no answer.
  auto ok = [](const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    auto v = json::parse(answer.substr(std::min<std::size_t>(3, answer.size())));
    return v ? *v : json::Value();
  };
  // The page's first step: the file checked for its delimiter and header row.
  std::vector<std::string> checks;
  for (const auto& f : files) {
    // Written in binary so that line ends and tabs reach the file unchanged, and closed at once by
    // the end of the temporary's life.
    std::ofstream(t / f.name, std::ios::binary) << f.text;
    checks.push_back(
        request(f.name, "validate_csv_file", R"({"filePath":)" + json::quote((t / f.name).string()) + "}"));
  }
  auto checked = test::run_invoke(test::build_dir() / "invoke", checks, xdg(t), t);
  ASSERT_EQ(checked.exit_code, 0);
  // Then previewed with them.
  std::vector<std::string> previews;
  // What was detected for each file, in the order of files: the export step below looks it up by
  // the same index.
  std::vector<std::pair<std::string, bool>> layout;
  for (const auto& f : files) {
    const json::Value v = ok(checked.by_id[f.name]);
    const json::Value* d = v.find("detected_delimiter");
    const json::Value* h = v.find("has_header");
    // Falls back to a comma and a header row where the check gives no answer. A file with another
    // delimiter then fails at the preview comparison.
    const std::string delimiter = d && d->is_string() ? d->as_string() : ",";
    const bool headers = h && h->is_bool() ? h->as_bool() : true;
    layout.emplace_back(delimiter, headers);
    previews.push_back(request(f.name, "preview_csv_data",
                               R"({"filePath":)" + json::quote((t / f.name).string()) + R"(,"delimiter":)" +
                                   json::quote(delimiter) + R"(,"hasHeaders":)" + (headers ? "true" : "false") + "}"));
  }
  auto previewed = test::run_invoke(test::build_dir() / "invoke", previews, xdg(t), t);
  ASSERT_EQ(previewed.exit_code, 0);
  // Then every listed column exported, by the name the preview shows.
  std::vector<std::string> exports;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.name);
    const json::Value p = ok(previewed.by_id[f.name]);
    std::vector<std::string> shown;
    // Grows into the JSON array of columns. A length above 1 means that an entry already follows
    // the bracket, so the next one needs a comma first.
    std::string columns = "[";
    if (const json::Value* cols = p.find("columns"); cols && cols->is_array())
      for (const auto& c : cols->as_array()) {
        // The name goes into the export exactly as shown, spaces included. Trimming it would make
        // "name" and " name" of codes.tsv the same column.
        shown.push_back(c.find("name")->as_string());
        columns += std::string(columns.size() > 1 ? "," : "") + R"({"name":)" + json::quote(shown.back()) +
                   R"(,"should_import":true,"should_pseudonymize":false,"should_anonymize":false,)"
                   R"("column_type":"string","nullable":true})";
      }
    columns += "]";
    EXPECT_EQ(shown, f.columns);
    // The format is added after the full file name, as in whisky.csv.csv, so the export does not
    // overwrite its own input.
    for (const char* format : {"csv", "ndjson"}) {
      const std::string config =
          R"({"input_file_path":)" + json::quote((t / f.name).string()) + R"(,"output_file_path":)" +
          json::quote((t / (f.name + std::string(".") + format)).string()) + R"(,"delimiter":)" +
          json::quote(layout[i].first) + R"(,"has_headers":)" + (layout[i].second ? "true" : "false") +
          R"(,"include_headers":true,"columns":)" + columns + R"(,"encryption_enabled":false})";
      // The id carries the format as well, which keeps the two answers for one file apart. The
      // format is compared as a std::string because == on two char pointers compares addresses.
      exports.push_back(request(f.name + std::string(".") + format,
                                format == std::string("csv") ? "streaming_csv_export" : "streaming_ndjson_export",
                                R"({"config":)" + config + "}"));
    }
  }
  auto exported = test::run_invoke(test::build_dir() / "invoke", exports, xdg(t), t);
  ASSERT_EQ(exported.exit_code, 0);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    for (const char* format : {"csv", "ndjson"}) {
      const json::Value r = ok(exported.by_id[f.name + std::string(".") + format]);
      ASSERT_TRUE(r.find("success") && r.find("success")->as_bool()) << json::to_string(r);
      // The key must be present and null: an export that succeeded with a warning does not pass.
      EXPECT_TRUE(r.find("warning")->is_null()) << json::to_string(r);
    }
    // The CSV file: the header the preview showed, every value under it.
    std::string csv;
    // Quotes a value only where CSV needs it: 12,5 becomes "12,5" even though its source used
    // semicolons, as the export writes commas. Quotes inside a value are not doubled, which is
    // enough because none of the expected values has one.
    auto field = [](const std::string& v) {
      return v.find_first_of(",\"\r\n") == std::string::npos ? v : "\"" + v + "\"";
    };
    for (std::size_t j = 0; j < f.columns.size(); ++j) csv += (j ? "," : "") + field(f.columns[j]);
    csv += "\n";
    for (const auto& row : f.rows) {
      for (std::size_t j = 0; j < row.size(); ++j) csv += (j ? "," : "") + field(row[j]);
      csv += "\n";
    }
    // Comparing the whole file also catches extra rows, changed order and a different line end.
    EXPECT_EQ(test::read_file(t / (f.name + std::string(".csv"))), csv);
    // The NDJSON lines: each value under its column's name.
    std::istringstream lines(test::read_file(t / (f.name + std::string(".ndjson"))));
    // Declared outside the loop so that the number of lines can be compared with the expected rows
    // once the file is read.
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      auto v = json::parse(line);
      // The bound is asserted first because n indexes the expected rows below: one line too many
      // fails here instead of reading past the end.
      ASSERT_TRUE(v && n < f.rows.size()) << line;
      // Two columns written under one name would leave fewer keys than columns, so the count
      // catches a value lost to a repeated name.
      ASSERT_EQ(v->as_object().size(), f.columns.size()) << line;
      for (std::size_t j = 0; j < f.columns.size(); ++j) {
        const json::Value* cell = v->find(f.columns[j]);
        ASSERT_NE(cell, nullptr) << f.columns[j] << " in " << line;
        // The columns were exported as strings, so 01 must keep its leading zero.
        EXPECT_EQ(cell->as_string(), f.rows[n][j]) << f.columns[j];
      }
    }
    EXPECT_EQ(n, f.rows.size());
  }
}

// Fifty exports at once in one session, under an address-space limit of 1 GiB and on two
// processors: every one is written. Each thread at work once kept an arena of the allocator (64 MiB
// of address space, up to sixteen on two processors) and an 8 MiB stack, so that such a session
// reserved more than the limit and its exports were refused threads ("the system refused a
// thread: ...").
TEST(ExportCommands, FiftyExportsAtOnceUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  test::TempDir dir;
  const Path t = dir.path();
  // The values need no quoting and are already in the form the export writes, so each output must
  // equal this text byte for byte.
  std::string csv = "id,name,score\n";
  for (int i = 0; i < 2000; ++i)
    csv += std::to_string(i) + ",name " + std::to_string(i) + "," + std::to_string(i) + ".5\n";
  std::ofstream(t / "in.csv") << csv;
  // The first two processors the test may run on (one where it has one).
  cpu_set_t mine;
  // Process 0 means the caller. The real mask is needed because processors 0 and 1 may be closed
  // to the test, in a container for instance, and taskset could not then use them.
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::string cpus;
  // With processors 4, 5 and 6 allowed this gives "4,5": n counts those taken, puts the comma
  // before the second and stops the loop at two.
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &mine)) cpus += (n++ ? "," : "") + std::to_string(c);
  const Path wrapper = t / "limited-invoke";
  // The shell counts in KiB, so 1048576 is 1 GiB. Exit code 97 tells a refused limit from a
  // failure of the harness. exec replaces the shell, so the limit, the input and output and the
  // exit code all belong to the harness itself.
  std::ofstream(wrapper) << "#!/bin/sh\nulimit -v 1048576 || exit 97\nexec taskset -c " << cpus << " "
                         << (test::build_dir() / "invoke").string() << "\n";
  // A newly written file is not executable, and the harness is started through this script.
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  const std::string columns =
      R"([{"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"integer","nullable":true},)"
      R"({"name":"name","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"string","nullable":true},)"
      R"({"name":"score","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"decimal","nullable":true}])";
  std::vector<std::string> requests;
  // All fifty read the same input and each writes its own file, so a mix-up between exports would
  // show as wrong or missing output.
  for (int i = 0; i < 50; ++i)
    requests.push_back(test::request_line(
        "e" + std::to_string(i), "streaming_csv_export",
        R"({"config":{"input_file_path":)" + json::quote((t / "in.csv").string()) + R"(,"output_file_path":)" +
            json::quote((t / ("out" + std::to_string(i) + ".csv")).string()) +
            R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":)" + columns + "}}"));
  auto run = test::run_invoke(wrapper, requests, xdg(t), t);
  ASSERT_EQ(run.exit_code, 0);
  for (int i = 0; i < 50; ++i) {
    const std::string id = "e" + std::to_string(i);
    // Both parts are needed: "ok:" says that the command answered, the success flag that the
    // export was carried out.
    EXPECT_TRUE(run.by_id[id].starts_with("ok:") && run.by_id[id].find("\"success\":true") != std::string::npos)
        << id << ": " << run.by_id[id];
    // Checks the content too, as a thread refused midway could leave a short file.
    EXPECT_EQ(test::read_file(t / ("out" + std::to_string(i) + ".csv")), csv) << id;
  }
#endif
}
