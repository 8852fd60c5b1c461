// Written forms of command results and progress payloads, and the import records that the page
// sends back (scanned files and their columns, the upload folder).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/csv_import_records.h"
#include "records/database_results.h"
#include "records/decode_cases.h"
#include "records/file_results.h"
#include "records/progress_events.h"
#include "records/task_results.h"

using namespace kv;
using namespace kv::records;
using kv::test::Case;
using kv::test::decoded;
using kv::test::value_result;

// Each case compares the exact text from rec::to_json, so key order, spacing and number form are
// all pinned. An optional that is not set is written as null, not dropped, and an empty list as
// [], so the page finds the same keys whatever the outcome.
TEST(ResultRecords, WrittenForms) {
  QueryResult q;
  q.columns = {{"id", "int4", false}, {"name", "text", true}};
  // The text parsed here has name before id while the expected output has id first, so the case
  // fails if a row merely kept the order it was given.
  q.rows.push_back(*json::parse(R"({"name":"Zoë","id":1})"));  // keys of a row in ascending byte order
  q.total_rows = 1;
  q.query_used = "SELECT 1";

  ExportResult e;
  e.success = true;
  e.message = "done";
  // The two counts differ by one on purpose of the check: writing one field in place of the other
  // would change the text.
  e.total_rows_processed = 50;
  e.input_rows_processed = 51;
  e.output_file_path = "/o.ndjson";
  // The copy shares the fields set so far. What follows must change only renamed, because e is
  // written too, as the case with an empty rename list and null for both key info and report.
  ExportResult renamed = e;
  renamed.renamed_columns.push_back({"a", "a_2", "another column already writes this name"});
  renamed.encryption_key_info = EncryptionKeyInfo{"d3JhcA==", "key-1", true, "aws-kms"};
  // A report that is present but empty is still an object: counts is [], and both nhs_number and
  // patient_id appear with no values and rule false. Only an unset report is written as null.
  renamed.identifier_report = IdentifierReport{};

  UploadResult paused;
  paused.upload_id = "u1";
  // This is 5 * 2^30, above the 32-bit limit of 4294967295, so a narrowed byte count would show up
  // in the text.
  paused.total_bytes = 5368709120;
  // The state is a string that happens to hold JSON. It must be written as a string with its inner
  // quotes escaped, not as a nested object. The fields left alone here come out as success false,
  // an empty location and a null error.
  paused.paused_state = R"({"upload_id":"u1"})";

  // Only the error is set, so the expected false for is_valid comes from the record's default and
  // the remaining fields become null.
  FileValidationResult unreadable;
  unreadable.error = "cannot open";
  // The delimiter is one real tab character. The expected text is a raw string, so its \t is the
  // two-character JSON escape.
  FileValidationResult valid{true, std::nullopt, "\t", "UTF-8", 10, true};

  // The column gives name, type, nullable, format, renamed_from and derived in that order, and the
  // trailing space of "X " must survive. The file's error is left off the initialiser and is
  // written as null. A confidence of 1.0 keeps its decimal point instead of becoming 1.
  CsvFileInfo file{"a.csv", "/d/a.csv", 3, {{"x", "integer", false, std::nullopt, "X ", std::nullopt}}, "a", ";", 1.0};
  CsvPreviewResult preview;
  // One column sets only format and the other only derived, so a writer that mixed up the optional
  // members would fail on one of them. The counts and the file size are not set and come out as 0.
  preview.columns = {{"d", "date", true, "%Y-%m-%d", std::nullopt, std::nullopt},
                     {"coverage_start", "date", true, std::nullopt, std::nullopt, "coverage"}};
  preview.encoding = "UTF-8";

  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {rec::to_json(ConnectionTestResult{false, "Connection failed", "timeout", 12}),
       R"({"success":false,"message":"Connection failed","error_details":"timeout","connection_time_ms":12})"},
      {rec::to_json(TableListResult{
           true, {{"t", std::nullopt, "BASE TABLE", std::nullopt}, {"v", "dbo", "VIEW", -1}}, std::nullopt}),
       R"({"success":true,"tables":[{"name":"t","schema":null,"table_type":"BASE TABLE","row_count":null},)"
       R"({"name":"v","schema":"dbo","table_type":"VIEW","row_count":-1}],"error_details":null})"},
      {rec::to_json(DatabasePreviewResult{false, std::nullopt, "bad query"}),
       R"({"success":false,"data":null,"error_details":"bad query"})"},
      {rec::to_json(DatabasePreviewResult{true, q, std::nullopt}),
       R"({"success":true,"data":{"columns":[{"name":"id","type":"int4","nullable":false},{"name":"name","type":"text","nullable":true}],)"
       R"("rows":[{"id":1,"name":"Zoë"}],"total_rows":1,"query_used":"SELECT 1"},"error_details":null})"},
      {rec::to_json(RowCountResult{std::nullopt, true}), R"({"count":null,"cancelled":true})"},
      {rec::to_json(RowCountResult{50, false}), R"({"count":50,"cancelled":false})"},
      {rec::to_json(ConnectionTestResult{true, "line\nquote\"é\x1f", std::nullopt, 0}),
       R"({"success":true,"message":"line\nquote\"é\u001f","error_details":null,"connection_time_ms":0})"},
      {rec::to_json(unreadable),
       R"({"is_valid":false,"error":"cannot open","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})"},
      {rec::to_json(valid),
       R"({"is_valid":true,"error":null,"detected_delimiter":"\t","detected_encoding":"UTF-8","estimated_rows":10,"has_header":true})"},
      {rec::to_json(file),
       R"({"file_name":"a.csv","file_path":"/d/a.csv","estimated_rows":3,"columns":[{"name":"x","type":"integer","nullable":false,)"
       R"("format":null,"renamed_from":"X ","derived":null}],"table_name":"a","detected_delimiter":";","delimiter_confidence":1.0,"error":null})"},
      {rec::to_json(preview),
       R"({"columns":[{"name":"d","type":"date","nullable":true,"format":"%Y-%m-%d","renamed_from":null,"derived":null},)"
       R"({"name":"coverage_start","type":"date","nullable":true,"format":null,"renamed_from":null,"derived":"coverage"}],)"
       R"("rows":[],"total_rows":0,"file_size":0,"encoding":"UTF-8","total_rows_is_estimate":false,"columns_left_out":null})"},
      {rec::to_json(e),
       R"({"renamed_columns":[],"success":true,"message":"done","total_rows_processed":50,"input_rows_processed":51,)"
       R"("output_file_path":"/o.ndjson","error":null,"encryption_key_info":null,"identifier_report":null,"warning":null})"},
      {rec::to_json(renamed),
       R"({"renamed_columns":[{"from":"a","to":"a_2","reason":"another column already writes this name"}],"success":true,)"
       R"("message":"done","total_rows_processed":50,"input_rows_processed":51,"output_file_path":"/o.ndjson","error":null,)"
       R"("encryption_key_info":{"encrypted_key_base64":"d3JhcA==","key_id":"key-1","encryption_enabled":true,"provider":"aws-kms"},)"
       R"("identifier_report":{"counts":[],"placeholders":{"nhs_number":{"values":[],"rule":false},"patient_id":{"values":[],"rule":false}}},)"
       R"("warning":null})"},
      {rec::to_json(DecryptResult{false, "failed", 0, "/o.csv", "no key"}),
       R"({"success":false,"message":"failed","total_rows_processed":0,"output_file_path":"/o.csv","error":"no key"})"},
      {rec::to_json(DecryptBatchResult{
           false, 2, 1, 7, {{"/a", "/a.out", true, 7, std::nullopt}, {"/b", "/b.out", false, 0, "bad"}}}),
       R"({"success":false,"total_files":2,"succeeded_files":1,"total_rows_processed":7,"files":[{"input_file_path":"/a",)"
       R"("output_file_path":"/a.out","success":true,"total_rows_processed":7,"error":null,"unchanged_columns":[]},{"input_file_path":"/b",)"
       R"("output_file_path":"/b.out","success":false,"total_rows_processed":0,"error":"bad","unchanged_columns":[]}]})"},
      {rec::to_json(DatasetArchiveResult{true, "/x.tar.gz", std::nullopt, 3}),
       R"({"success":true,"archive_path":"/x.tar.gz","error":null,"files_included":3})"},
      {rec::to_json(CsvImportResult{true, "ok", 2, 10, {"t1"}, {}}),
       R"({"success":true,"message":"ok","files_processed":2,"total_rows_imported":10,"tables_created":["t1"],"errors":[]})"},
      {rec::to_json(paused),
       R"({"success":false,"upload_id":"u1","location":"","total_bytes":5368709120,"error":null,"paused_state":"{\"upload_id\":\"u1\"}"})"},
  };
  // EXPECT_EQ keeps the loop going after a mismatch, so one run reports all the cases that differ.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Percentages keep a floating form: 100 is written as 100.0, 1.5e-7 and 1e21 use an exponent
// without a plus sign, and NaN or infinity becomes null because JSON has no number for them.
TEST(ProgressPayloads, WrittenFormsAndFloats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The writer does not work out percentages. The upload case has 10485760 of 20971520 bytes,
  // which is half, yet the 1.5e-7 passed in is what gets written.
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {rec::to_json(ExportProgress{100, 100, "Export completed", 100}),
       R"({"current_row":100,"total_rows":100,"status":"Export completed","percentage":100.0})"},
      {rec::to_json(ExportProgress{0, 0, "Starting export...", nan}),
       R"({"current_row":0,"total_rows":0,"status":"Starting export...","percentage":null})"},
      {rec::to_json(DecryptProgress{5, 10, "s", 50, 1, 2}),
       R"({"current_row":5,"total_rows":10,"status":"s","percentage":50.0,"current_file":1,"total_files":2})"},
      {rec::to_json(CsvImportProgress{"a.csv", 1, 3, 10, 9, 8, 30, "Importing", 12.5}),
       R"({"current_file":"a.csv","files_processed":1,"total_files":3,"rows_loaded":10,"rows_converted":9,)"
       R"("rows_imported":8,"total_rows":30,"status":"Importing","percentage":12.5})"},
      {rec::to_json(UploadProgress{"u", 20971520, 10485760, 2, 2, "Uploading", 1.5e-7, 1000, 7}),
       R"({"upload_id":"u","total_bytes":20971520,"uploaded_bytes":10485760,"current_part":2,"total_parts":2,)"
       R"("status":"Uploading","percentage":1.5e-7,"speed_bytes_per_sec":1000,"eta_seconds":7})"},
      {rec::to_json(ExportProgress{1, 1, "", 1e21}),
       R"({"current_row":1,"total_rows":1,"status":"","percentage":1e21})"},
      {rec::to_json(ExportProgress{1, 1, "", -inf}),
       R"({"current_row":1,"total_rows":1,"status":"","percentage":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// value_result gives "ok" or the decoder's message. These messages carry no line and column,
// unlike those that text_result gives for replies read from text.
TEST(CsvImportRecords, AcceptedAndRefusedForms) {
  // The connection is given by position, as an array of 14 elements, and is spliced unquoted into
  // the configs below.
  const std::string db = R"(["sqlserver","h",1433,"d","u","p",null,false,null,null,null,null,null,null])";
  // The file is an object, but its column is an array cut after nullable, which is allowed because
  // format, renamed_from and derived may be left off. The confidence is the integer 1, to show
  // that a floating field accepts it.
  const std::string file =
      R"({"file_name":"a.csv","file_path":"/d/a.csv","estimated_rows":3,"columns":[["x","integer",false]],)"
      R"("table_name":"a","detected_delimiter":",","delimiter_confidence":1})";
  // The extra text goes after the last required key and before the closing brace, so it must bring
  // its own leading comma. An empty extra gives the smallest config that is accepted.
  auto cfg = [&](const std::string& extra) {
    return R"({"folder_path":"/d","database_config":)" + db +
           R"(,"create_tables":true,"overwrite_existing":false,"auto_detect_delimiter":true)" + extra + "}";
  };
  // In a length refusal the first number is what was found and the second is the full size of the
  // struct, even where fewer would pass: a column of two elements is told 6, though three are
  // enough. A nested record fails while it is being read, so the config with only db_type reports
  // host before its own missing overwrite_existing. Given as an array, the config needs all nine
  // elements, with null for the optional ones.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {cfg(""), "ok"},
      {cfg(R"(,"csv_files":null,"table_prefix":null,"preview_rows":null)"), "ok"},
      {cfg(R"(,"csv_files":[)" + file + "]"), "ok"},
      {cfg(R"(,"preview_rows":-1)"), "invalid value: integer `-1`, expected usize"},
      {cfg(R"(,"csv_files":{})"), "invalid type: map, expected a sequence"},
      {cfg(R"(,"csv_files":[{"file_name":"a.csv"}])"), "missing field `file_path`"},
      {cfg(R"(,"csv_files":[["a","/a",-3,[],"a",",",0.5]])"), "invalid value: integer `-3`, expected u64"},
      {cfg(R"(,"csv_files":[["a","/a",3,[["x","t"]],"a",",",0.5]])"),
       "invalid length 2, expected struct CsvColumn with 6 elements"},
      {cfg(R"(,"csv_files":[["a","/a",3,[],"a",","]])"),
       "invalid length 6, expected struct CsvFileInfo with 8 elements"},
      // The scan's problem with a file is the one element that may be left off.
      {cfg(R"(,"csv_files":[["a","/a",3,[],"a",",",0.5]])"), "ok"},
      {cfg(R"(,"csv_files":[["a","/a",0,[],"a",",",0.8,"This is an Excel workbook"]])"), "ok"},
      {R"({"folder_path":"/d","database_config":{"db_type":"sqlserver"},"create_tables":true})",
       "missing field `host`"},
      {R"({"folder_path":"/d","create_tables":true})", "missing field `database_config`"},
      {R"(["/d",)" + db + R"(,true,false,null,null,true,null,null])", "ok"},
      {R"(["/d",)" + db + R"(,true,false,null,null,true,null])",
       "invalid length 8, expected struct CsvImportConfig with 9 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct CsvImportConfig"},
  };
  // The input is added to the failure message because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(value_result<CsvImportConfig>(c.in), c.out) << c.in;

  // The raw literal opens the csv_files array and the ordinary one closes it and adds
  // preview_rows. The closing brace of the object comes from cfg.
  auto with_files = decoded<CsvImportConfig>(cfg(R"(,"csv_files":[)" + file + "],\"preview_rows\":20"));
  // ASSERT stops the test here if the list is absent, since the next line reads through the
  // optional.
  ASSERT_TRUE(with_files.csv_files);
  const auto& f = with_files.csv_files->at(0);
  EXPECT_EQ(f.delimiter_confidence, 1.0);
  ASSERT_EQ(f.columns.size(), 1u);
  EXPECT_FALSE(f.columns[0].format);
  EXPECT_FALSE(f.columns[0].derived);
  EXPECT_EQ(with_files.preview_rows, rec::Usize{20});
  EXPECT_FALSE(with_files.table_prefix);

  // financial_year only has to fit a signed 32-bit integer, so -1 passes. 2147483648 and
  // -2147483649 are each one step outside the range and are an invalid value, while 2024.5 is an
  // invalid type.
  const Case folders[] = {
      {R"({"name":"ds","financial_year":2024})", "ok"},
      {R"({"name":"ds","financial_year":-1})", "ok"},
      {R"(["ds",2024])", "ok"},
      {R"({"name":"ds","financial_year":2024.5})", "invalid type: floating point `2024.5`, expected i32"},
      {R"({"name":"ds","financial_year":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"ds","financial_year":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({})", "missing field `name`"},
      {R"(["ds"])", "invalid length 1, expected struct DatasetFolder with 2 elements"},
  };
  for (const auto& c : folders) EXPECT_EQ(value_result<DatasetFolder>(c.in), c.out) << c.in;
}
