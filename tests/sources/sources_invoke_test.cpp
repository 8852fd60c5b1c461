// The CSV source commands end to end through the headless harness and the real dispatcher.
#include <gtest/gtest.h>

#include "support/file_fixtures.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;
using test::TempDir;
using test::write_file;

namespace {

// `args` is pasted in as raw JSON, so it must already be a complete value; `id` and `cmd` are not
// escaped either. The reply is looked up later under `id`, so ids within one run must differ.
std::string req(const std::string& id, const std::string& cmd, const std::string& args) {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

// Returns the path with its JSON quotes and escapes, ready to be spliced in as a value.
std::string q(const std::filesystem::path& p) { return json::quote(p.string()); }

}  // namespace

TEST(SourceCommandsThroughHarness, ValidatePreviewCountAndCancel) {
  TempDir t;
  const auto csv = t / "people.csv";
  // Byte C9 is É in windows-1252 and, followed by "m", is not valid UTF-8, so the encoding has to
  // be detected. The three lines take 14, 20 and 18 bytes, the 52 that the preview reports as the
  // file size.
  write_file(csv, "name;age;seen\n\xC9mile;41;2024-01-15\nAda;36;2024-02-01\n");
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          req("v", "validate_csv_file", R"({"filePath":)" + q(csv) + "}"),
          req("p", "preview_csv_data",
              R"({"filePath":)" + q(csv) +
                  R"(,"delimiter":";","filter":{"enabled":true,"root":{"logic":"and","conditions":[{"column":"age","operator":"gt","value":"40"}]}}})"),
          req("c", "count_csv_rows", R"({"countId":"n1","filePath":)" + q(csv) + R"(,"delimiter":";"})"),
          req("x", "cancel_row_count", R"({"countId":"n1"})"),
          req("xbad", "cancel_row_count", R"({"countId":5})"),
          req("pmiss", "preview_csv_data", R"({"filePath":)" + q(t / "missing.csv") + "}"),
          req("cbad", "count_csv_rows", R"({"filePath":)" + q(csv) + "}"),
      },
      {"HOME=" + t.path().string(), "XDG_DATA_HOME=" + (t / "data").string(),
       "XDG_CONFIG_HOME=" + (t / "config").string()},
      t.path());
  EXPECT_EQ(run.exit_code, 0);
  // The `j` delimiter is needed because the text holds `)"` after "detected", which would end a
  // plain raw string early. The estimate of 3 rows includes the header line, unlike the count
  // further down.
  EXPECT_EQ(
      run.by_id.at("v"),
      R"j(ok:{"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"windows-1252 (detected)","estimated_rows":3,"has_header":true})j");
  // The filter keeps ages above 40, so Émile's row stays and `total_rows` is 1, not 2. Columns
  // come in file order while the keys of a row come in alphabetical order, and the name is now the
  // UTF-8 pair C3 89.
  EXPECT_EQ(
      run.by_id.at("p"),
      R"(ok:{"columns":[{"name":"name","type":"string","nullable":true,"format":null,"renamed_from":null,"derived":null},)"
      R"({"name":"age","type":"integer","nullable":true,"format":null,"renamed_from":null,"derived":null},)"
      R"({"name":"seen","type":"date","nullable":true,"format":"%Y-%m-%d","renamed_from":null,"derived":null}],)"
      "\"rows\":[{\"age\":\"41\",\"name\":\"\xC3\x89mile\",\"seen\":\"2024-01-15\"}],"
      R"j("total_rows":1,"file_size":52,"encoding":"windows-1252 (detected)","total_rows_is_estimate":false,"columns_left_out":null})j");
  EXPECT_EQ(run.by_id.at("c"), R"(ok:{"count":2,"cancelled":false})");
  // The count `n1` comes before this cancel in the list, and a cancel answers null whether or not
  // it has anything to stop.
  EXPECT_EQ(run.by_id.at("x"), "ok:null");
  // A refused command gives its bare message, without the "ok:" that starts a successful reply. A
  // value of the wrong type and a missing key, as in `cbad`, are worded differently.
  EXPECT_EQ(run.by_id.at("xbad"),
            "invalid args `countId` for command `cancel_row_count`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run.by_id.at("pmiss"), "Failed to read file metadata: No such file or directory (os error 2)");
  EXPECT_EQ(run.by_id.at("cbad"),
            "invalid args `countId` for command `count_csv_rows`: command count_csv_rows missing required key countId");
}

// A cancel that reaches the program before its count has started stops the count once it starts
// (at its first check, past 65,536 records); the row counts and the database previews keep their
// ids apart, so a preview's cancel under the same id leaves a count alone.
TEST(SourceCommandsThroughHarness, ACancelBeforeItsCountStopsItAndAPreviewCancelDoesNot) {
  TempDir t;
  const auto csv = t / "many.csv";
  std::string text = "n\n";
  // 70,000 records take the count past its first check at 65,536. With a smaller file the count
  // would finish before it looked for a cancel, and the "early" case could not show one.
  for (int i = 0; i < 70'000; ++i) text += "1\n";
  write_file(csv, text);
  const auto count = [&](const std::string& id) {
    return req(id, "count_csv_rows", R"({"countId":")" + id + R"(","filePath":)" + q(csv) + "}");
  };
  // The order of the list matters: each cancel stands before the count it is meant to meet. The
  // cancel for "same" goes to the database previews, the one for "early" to the row counts.
  const auto run = test::run_invoke(test::build_dir() / "invoke",
                                    {
                                        req("xp", "cancel_database_preview", R"({"previewId":"same"})"),
                                        count("same"),
                                        req("xc", "cancel_row_count", R"({"countId":"early"})"),
                                        count("early"),
                                    },
                                    test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.by_id.at("same"), R"(ok:{"count":70000,"cancelled":false})");
  // A stopped count gives null rather than the number of rows reached so far.
  EXPECT_EQ(run.by_id.at("early"), R"(ok:{"count":null,"cancelled":true})");
}

// An export archive or a PDF chosen as a CSV source is named by every command that reads CSV
// (and a text file or Excel's lock file chosen as a workbook by the workbook commands), before any
// reader takes it in.
TEST(SourceCommandsThroughHarness, FilesThatAreNotCsvAreNamedByEveryCommand) {
  TempDir t;
  // The PDF carries a .csv name and the text file an .xlsx name, so the right answers below can't
  // come from the extension.
  const auto tgz = t / "Critical_care_2025.tgz", pdf = t / "report.csv", text = t / "list.xlsx";
  write_file(tgz, test::export_archive());
  write_file(pdf, test::pdf_start());
  write_file(text, "id,name\n1,Ann\n");
  // Excel's lock file beside an open workbook: the user's name, blanks, the name in UTF-16.
  const auto lock = t / "~$Ward returns.xlsx";
  // The first byte is the name's length, 3, and stands in a literal of its own because the "A"
  // after it would be read as another hex digit. The second copy starts with 3 as a two-byte
  // number, then A, n, n as byte pairs; its length of 7 is given because the literal holds NULs.
  // That makes 62 bytes, and the loop adds blank and NUL in turn, which are UTF-16 blanks, up to
  // 165.
  std::string owner =
      "\x03"
      "Ann" +
      std::string(50, ' ') + "\x03" + std::string("\0A\0n\0n\0", 7);
  while (owner.size() < 165) owner += owner.size() % 2 == 0 ? ' ' : '\0';
  write_file(lock, owner);
  const std::string archive = "This is an export archive (.tgz): unpack it and choose the CSV files inside";
  const std::string document = "This is a PDF document, not a CSV file: choose a CSV file";
  // Both exports share this output path, so one check at the end covers the two of them.
  auto export_config = [&](const std::filesystem::path& in) {
    return R"({"config":{"input_file_path":)" + q(in) + R"(,"output_file_path":)" + q(t / "out.csv") +
           R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":[]}})";
  };
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          req("v", "validate_csv_file", R"({"filePath":)" + q(tgz) + "}"),
          req("p", "preview_csv_data", R"({"filePath":)" + q(tgz) + "}"),
          req("c", "count_csv_rows", R"({"countId":"n","filePath":)" + q(tgz) + "}"),
          req("e", "streaming_csv_export", export_config(tgz)),
          req("n", "streaming_ndjson_export", export_config(pdf)),
          req("d", "decrypt_csv",
              R"({"config":{"input_file_path":)" + q(tgz) + R"(,"output_file_path":)" + q(t / "decrypted" / "x.csv") +
                  R"(,"delimiter":",","has_headers":true,"columns_to_decrypt":["a"],"encrypted_data_key":"k"}})"),
          req("pv", "validate_csv_file", R"({"filePath":)" + q(pdf) + "}"),
          req("pp", "preview_csv_data", R"({"filePath":)" + q(pdf) + "}"),
          req("s", "get_excel_sheets", R"({"filePath":)" + q(text) + "}"),
          req("sa", "get_excel_sheets", R"({"filePath":)" + q(tgz) + "}"),
          req("sl", "get_excel_sheets", R"({"filePath":)" + q(lock) + "}"),
      },
      test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  // Drops the three characters of "ok:" and reads one string member of the result. If the reply
  // doesn't parse or lacks that string, the whole reply is returned, so a failed comparison shows
  // what came back.
  auto field = [&](const std::string& id, const std::string& key) {
    auto v = json::parse(run.by_id.at(id).substr(3));
    return v && v->find(key) && v->find(key)->is_string() ? v->find(key)->as_string() : run.by_id.at(id);
  };
  // Validation, the exports and decryption succeed as commands and carry the message in the
  // result's `error`; preview and count fail outright, so their whole reply is the message.
  EXPECT_EQ(field("v", "error"), archive);
  EXPECT_EQ(run.by_id.at("p"), archive);
  EXPECT_EQ(run.by_id.at("c"), archive);
  EXPECT_EQ(field("e", "error"), archive);
  EXPECT_EQ(field("n", "error"), document);
  EXPECT_EQ(field("d", "error"), archive);
  EXPECT_EQ(field("pv", "error"), document);
  EXPECT_EQ(run.by_id.at("pp"), document);
  EXPECT_EQ(run.by_id.at("s"),
            "Failed to open Excel file: Xlsx error: This is a text file (such as a CSV file), not a workbook: add it "
            "as a CSV source");
  EXPECT_EQ(run.by_id.at("sa"),
            "Failed to open Excel file: Cannot detect file format: This is an export archive (.tgz), not a workbook: "
            "unpack it and choose the files inside");
  // The workbook's name is the lock file's own name without the leading "~$".
  EXPECT_EQ(run.by_id.at("sl"),
            "Failed to open Excel file: This is Excel's lock file for Ward returns.xlsx (Excel keeps it beside Ward "
            "returns.xlsx while that file is open in Excel), not a workbook: choose Ward returns.xlsx");
  // The refusal must come before any output is made: no export file, and for decryption not even
  // the folder that would hold its result.
  EXPECT_FALSE(std::filesystem::exists(t / "out.csv"));
  EXPECT_FALSE(std::filesystem::exists(t / "decrypted"));
}

// A NUL byte inside CSV text leaves it CSV text for every command that reads CSV; a picture chosen
// as a CSV file is still named for what it is.
TEST(SourceCommandsThroughHarness, ANulByteInCsvTextIsText) {
  TempDir t;
  const auto csv = t / "nul.csv", png = t / "scan.csv";
  // The length is spelled out because a string built from the bare literal would end at the NUL,
  // leaving just the header line. Six bytes of header and six of data make the 12 that the preview
  // reports.
  write_file(csv, std::string("a,b,c\n\0,2,3\n", 12));
  write_file(png, "\x89PNG\r\n\x1A\n\0\0\0\rIHDR");
  // Lists `a` and `b` but not `c`, so the exports also show that an unlisted column is left out.
  auto export_config = [&](const std::filesystem::path& in, const char* out) {
    return R"({"config":{"input_file_path":)" + q(in) + R"(,"output_file_path":)" + q(t / out) +
           R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":[)"
           R"({"name":"a","should_import":true,"should_pseudonymize":false},{"name":"b","should_import":true,"should_pseudonymize":false}]}})";
  };
  const auto run = test::run_invoke(test::build_dir() / "invoke",
                                    {
                                        req("v", "validate_csv_file", R"({"filePath":)" + q(csv) + "}"),
                                        req("p", "preview_csv_data", R"({"filePath":)" + q(csv) + "}"),
                                        req("c", "count_csv_rows", R"({"countId":"nul","filePath":)" + q(csv) + "}"),
                                        req("e", "streaming_csv_export", export_config(csv, "out.csv")),
                                        req("n", "streaming_ndjson_export", export_config(csv, "out.ndjson")),
                                        req("pp", "preview_csv_data", R"({"filePath":)" + q(png) + "}"),
                                    },
                                    test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(
      run.by_id.at("v"),
      R"(ok:{"is_valid":true,"error":null,"detected_delimiter":",","detected_encoding":"UTF-8","estimated_rows":2,"has_header":true})");
  EXPECT_NE(run.by_id.at("p").find(
                R"("rows":[{"a":"\u0000","b":"2","c":"3"}],"total_rows":1,"file_size":12,"encoding":"UTF-8")"),
            std::string::npos)
      << run.by_id.at("p");
  EXPECT_EQ(run.by_id.at("c"), R"(ok:{"count":1,"cancelled":false})");
  EXPECT_NE(run.by_id.at("e").find(R"("success":true)"), std::string::npos) << run.by_id.at("e") << run.by_id.at("n");
  // CSV output keeps the NUL as a raw byte, so the expected text needs its length of 8: four bytes
  // for the header line and four for the row. NDJSON has to escape it, as JSON strings can't hold
  // raw control characters.
  EXPECT_EQ(test::read_file(t / "out.csv"), std::string("a,b\n\0,2\n", 8));
  EXPECT_EQ(test::read_file(t / "out.ndjson"), "{\"a\":\"\\u0000\",\"b\":\"2\"}\n");
  EXPECT_EQ(run.by_id.at("pp"),
            "This is an image (a PNG, JPEG, GIF, TIFF, BMP or WebP picture), not CSV text: choose a CSV file");
}
