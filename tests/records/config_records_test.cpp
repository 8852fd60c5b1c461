// Export, decryption and archive configurations: object forms with their required keys and
// defaults, and the positional forms with the lengths each record accepts.
#include <gtest/gtest.h>

#include "records/archive_config.h"
#include "records/decode_cases.h"
#include "records/decrypt_config.h"
#include "records/export_config.h"

using namespace kv;
using namespace kv::records;
using kv::test::decoded;
using kv::test::value_result;

namespace {

// A DatabaseConfig in positional form with 14 of its 15 elements, the shortest array that record
// accepts. The host, username and password are empty strings rather than null. The database cases
// below embed this text as it stands, either as slot 0 of an array or as the value of
// `database_config`.
const char* kDb = R"(["sqlite","",0,"d.db","","",null,false,null,null,null,null,null,null])";

// A valid value for every slot of a record's positional form.
const std::vector<std::string> kStreaming = {R"("i")", R"("o")", R"(",")", "true",  "[]",   "true", "null", "null",
                                             "null",   "null",   "null",   "false", "null", "null", "null", "null"};
// 15 slots, one fewer than kStreaming, so the boolean at slot 11 keeps its index but one null
// fewer follows it. The number of entries matters: length_outcome expects the record's error
// message to name exactly this size.
const std::vector<std::string> kNdjson = {R"("i")", R"("o")", R"(",")", "true",  "[]",   "null", "null", "null",
                                          "null",   "null",   "null",   "false", "null", "null", "null"};
// 22 slots counted from 0. Slot 8 carries "a1", which differs from the range origin an object gets
// when it omits the key, so a test can tell a value read from the array from a default.
const std::vector<std::string> kExcel = {R"("i")",  R"("o")", "null", "null", "true", "null", "null", "null",
                                         R"("a1")", R"(",")", "[]",   "true", "null", "null", "null", "null",
                                         "null",    "null",   "null", "null", "null", "null"};
// Slot 0 is itself a complete positional record, so these arrays also exercise one record nested
// in another.
const std::vector<std::string> kDatabase = {kDb,    "null", "null", R"("o")", R"(",")", "[]",   "true", "null",
                                            "null", "null", "null", "null",   "null",   "null", "null", "null"};
// The last slot, the key history, is given as an empty list because null is refused there; an
// array that stops before it is accepted.
const std::vector<std::string> kDecrypt = {R"("i")", R"("o")", R"(",")", "true",   "[]",
                                           "null",   "null",   "null",   R"("k")", "[]"};
// The first slot is the list of files, which takes the place of the two separate paths at the
// start of kDecrypt. That makes it one slot shorter, 9 instead of 10.
const std::vector<std::string> kBatch = {"[]", R"(",")", "true", "[]", "null", "null", "null", R"("k")", "[]"};
const std::vector<std::string> kEntry = {R"("f")", R"("e")", R"("s")", "[]", "null", "null", "null"};
const std::vector<std::string> kArchive = {R"("d")", "[]", R"("a")"};

// Builds a JSON array from the first n slots. Past the end of slots it pads with null, so n =
// slots.size() + 1 gives an array that is exactly one element too long, and n = 0 gives "[]".
std::string prefix(const std::vector<std::string>& slots, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + (i < slots.size() ? slots[i] : std::string("null"));
  return out + "]";
}

// T cannot be deduced from the arguments, so callers name the record explicitly. The text is
// parsed first and then decoded as a value, which is why an overlong array yields the "fewer
// elements" message.
template <class T>
std::string positional(const std::vector<std::string>& slots, std::size_t n) {
  return value_result<T>(prefix(slots, n));
}

// "ok", or the position an "invalid length" message names, or "fewer" for a too long array.
template <class T>
std::string length_outcome(const std::vector<std::string>& slots, std::size_t n) {
  // The message quotes the record's own name and element count, so both are rebuilt here. A slots
  // vector whose size differs from the record's element count would make the tail comparison fail.
  std::string r = positional<T>(slots, n);
  std::string name(rec::RecordTraits<T>::name);
  std::string tail = ", expected struct " + name + " with " + std::to_string(slots.size()) + " elements";
  if (r == "ok") return r;
  // For an array that is too long the message names the full length n, whereas for a short one it
  // names a position, which can differ from n. The two therefore need separate checks.
  if (r == "invalid length " + std::to_string(n) + ", expected fewer elements in array") return "fewer";
  // 15 is the length of "invalid length ". From "invalid length 9, expected struct
  // StreamingExportConfig with 16 elements" the cut leaves "9". Any other message is returned
  // whole below, so a failed expectation shows the real reason.
  if (r.starts_with("invalid length ") && r.ends_with(tail)) return r.substr(15, r.size() - 15 - tail.size());
  return r;
}

// n is the number of elements in the array and outcome is the text length_outcome should return
// for it. The two numbers differ where a missing slot has a default.
struct LengthCase {
  std::size_t n;
  const char* outcome;
};

}  // namespace

// Probes each record around the lengths where the outcome changes. A missing slot that has a
// default is passed over, and the first missing slot without one is reported, so the reported
// number can be larger than the array length.
TEST(ExportConfigRecords, PositionalLengths) {
  // With 8 elements slot 8 is missing but has a default, so the failure names slot 9. From 11
  // elements on, the slots left out all have defaults; 17 is one more than the record holds.
  const LengthCase streaming[] = {{0, "0"},   {7, "7"},   {8, "9"},   {9, "9"},     {10, "10"},
                                  {11, "ok"}, {12, "ok"}, {16, "ok"}, {17, "fewer"}};
  for (const auto& c : streaming) EXPECT_EQ(length_outcome<StreamingExportConfig>(kStreaming, c.n), c.outcome) << c.n;
  // The slot with a default sits one place earlier than in the streaming record: 7 elements report
  // 8, and 11 are again enough.
  const LengthCase ndjson[] = {{6, "6"}, {7, "8"}, {8, "8"}, {10, "10"}, {11, "ok"}, {15, "ok"}, {16, "fewer"}};
  for (const auto& c : ndjson) EXPECT_EQ(length_outcome<NdjsonExportConfig>(kNdjson, c.n), c.outcome) << c.n;
  // Two gaps show up here. Slots 5 to 8 have defaults, so lengths 5 and 7 both report 9, and slot
  // 14 has one too, so 14 reports 15. The first accepted length is 17.
  const LengthCase excel[] = {{4, "4"},   {5, "9"},   {7, "9"},   {9, "9"},   {10, "10"}, {13, "13"},   {14, "15"},
                              {15, "15"}, {16, "16"}, {17, "ok"}, {21, "ok"}, {22, "ok"}, {23, "fewer"}};
  for (const auto& c : excel) EXPECT_EQ(length_outcome<ExcelStreamingExportConfig>(kExcel, c.n), c.outcome) << c.n;
  // Slot 9 may be missing, so 9 elements report 10. Slots 10, 11 and 12 are each required, which
  // makes 13 the shortest accepted array.
  const LengthCase database[] = {{1, "1"},   {8, "8"},   {9, "10"},  {10, "10"},   {11, "11"},
                                 {12, "12"}, {13, "ok"}, {16, "ok"}, {17, "fewer"}};
  for (const auto& c : database)
    EXPECT_EQ(length_outcome<DatabaseStreamingExportConfig>(kDatabase, c.n), c.outcome) << c.n;
  // Slot 6 is passed over, so 6 elements report 7. With 9 elements just the key history is absent,
  // and that is accepted.
  const LengthCase decrypt[] = {{5, "5"}, {6, "7"}, {7, "7"}, {8, "8"}, {9, "ok"}, {10, "ok"}, {11, "fewer"}};
  for (const auto& c : decrypt) EXPECT_EQ(length_outcome<DecryptCsvConfig>(kDecrypt, c.n), c.outcome) << c.n;
  // The same pattern as the single file form, shifted down by one: 5 elements report 6, and 8 are
  // enough.
  const LengthCase batch[] = {{5, "6"}, {6, "6"}, {8, "ok"}, {9, "ok"}, {10, "fewer"}};
  for (const auto& c : batch) EXPECT_EQ(length_outcome<DecryptCsvBatchConfig>(kBatch, c.n), c.outcome) << c.n;
  // The first four slots are required and the three after them may be left out, so there is no gap
  // and the reported number equals the length.
  const LengthCase entry[] = {{3, "3"}, {4, "ok"}, {7, "ok"}, {8, "fewer"}};
  for (const auto& c : entry) EXPECT_EQ(length_outcome<NdjsonFileEntry>(kEntry, c.n), c.outcome) << c.n;
  // All three slots are required, so a single length is accepted.
  const LengthCase archive[] = {{2, "2"}, {3, "ok"}, {4, "fewer"}};
  for (const auto& c : archive) EXPECT_EQ(length_outcome<DatasetArchiveConfig>(kArchive, c.n), c.outcome) << c.n;

  // a bad element is reported before a too long array
  auto bad = kStreaming;
  // Slot 11 held a boolean. Making it null and adding a 17th element gives the array two faults at
  // once, and the expected message shows which one wins.
  bad[11] = "null";
  bad.push_back("1");
  EXPECT_EQ(value_result<StreamingExportConfig>(prefix(bad, 17)), "invalid type: null, expected a boolean");
  // the positional defaults
  auto e = decoded<ExcelStreamingExportConfig>(prefix(kExcel, 17));
  // The value comes from slot 8 of kExcel, which lies within the 17 elements passed. An object
  // that omits the key gets UsedRange instead, as ObjectForms checks.
  EXPECT_EQ(e.range_origin, RangeOrigin::A1);
}

TEST(ExportConfigRecords, ObjectForms) {
  // Holds the keys up to `columns`, without braces. `include_headers` is kept apart because the
  // streaming record requires it and the NDJSON record does not, which the second case shows.
  const std::string six =
      R"("input_file_path":"i","output_file_path":"o","delimiter":",","has_headers":true,"columns":[])";
  // The closing brace is left off so that cases can append keys. Appending a key that is already
  // there, as with `columns`, creates a duplicate, and the expected error shows that the later
  // value is the one judged.
  const std::string csv = "{" + six + R"(,"include_headers":true)";
  const struct {
    std::string in;
    std::string streaming;
    std::string ndjson;
  } cases[] = {
      {csv + "}", "ok", "ok"},
      {"{" + six + "}", "missing field `include_headers`", "ok"},
      {R"({"input_file_path":"i","output_file_path":"o","has_headers":true,"include_headers":true})",
       "missing field `delimiter`", "missing field `delimiter`"},
      {csv + R"(,"append":null})", "invalid type: null, expected a boolean", "invalid type: null, expected a boolean"},
      {csv + R"(,"encryption_enabled":null,"filter":null,"injected_columns":null,"anonymise_key":null})", "ok", "ok"},
      {R"({"INPUT_FILE_PATH":"i","output_file_path":"o","delimiter":",","has_headers":true,"columns":[],"include_headers":true})",
       "missing field `input_file_path`", "missing field `input_file_path`"},
      {csv + R"(,"injected_columns":[{"name":"n","value":5}]})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {csv + R"(,"injected_columns":[["n"]]})", "invalid length 1, expected struct InjectedColumn with 2 elements",
       "invalid length 1, expected struct InjectedColumn with 2 elements"},
      {csv + R"(,"injected_columns":[["n","v","x"]]})", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected fewer elements in array"},
      {csv + R"(,"injected_columns":[{"name":"n"}]})", "missing field `value`", "missing field `value`"},
      {csv + R"(,"filter":{"root":{"logic":"and","conditions":[{"column":"c","operator":"like"}]}}})",
       "unknown variant `like`, expected one of `eq`, `neq`, `contains`, `notContains`, `gt`, `gte`, `lt`, `lte`, "
       "`in`, `notIn`, `isNull`, `isNotNull`",
       "unknown variant `like`, expected one of `eq`, `neq`, `contains`, `notContains`, `gt`, `gte`, `lt`, `lte`, "
       "`in`, `notIn`, `isNull`, `isNotNull`"},
      {csv + R"(,"columns":[{"name":"a","should_import":true}]})", "missing field `should_pseudonymize`",
       "missing field `should_pseudonymize`"},
      {R"(5)", "invalid type: integer `5`, expected struct StreamingExportConfig",
       "invalid type: integer `5`, expected struct NdjsonExportConfig"},
  };
  // Each input is decoded as both records, so a rule they share is checked twice and a difference
  // shows up within a single case.
  for (const auto& c : cases) {
    EXPECT_EQ(value_result<StreamingExportConfig>(c.in), c.streaming) << c.in;
    EXPECT_EQ(value_result<NdjsonExportConfig>(c.in), c.ndjson) << c.in;
  }
  // An object with just the required keys must leave the optional parts unset, not merely decode
  // without error.
  auto s = decoded<StreamingExportConfig>(csv + "}");
  EXPECT_FALSE(s.append);
  EXPECT_FALSE(s.encryption_enabled);
  EXPECT_FALSE(s.filter);
  EXPECT_FALSE(s.injected_columns);
  auto n = decoded<NdjsonExportConfig>(
      csv + R"(,"encryption_enabled":false,"append":true,"injected_columns":[["site","A"]]})");
  // An explicit false is compared by value here, since a plain EXPECT_FALSE could not tell a
  // stored false from an absent setting.
  EXPECT_EQ(n.encryption_enabled, false);
  EXPECT_TRUE(n.append);
  // Asserted rather than expected, because the next line dereferences the optional and the test
  // must stop if it is empty.
  ASSERT_TRUE(n.injected_columns);
  EXPECT_EQ(n.injected_columns->at(0).value, "A");

  // The cases cover three kinds of optional key: `range_origin` may be left out but not null, the
  // sheet and row bounds may be either, and `sheet_index` takes neither a negative number, a
  // string nor 1.0, although 1.0 is whole.
  const std::string excel_req =
      R"("input_file_path":"i","output_file_path":"o","has_headers":true,"delimiter":",","columns":[],"include_headers":true)";
  const struct {
    std::string in;
    std::string out;
  } excel_cases[] = {
      {"{" + excel_req + "}", "ok"},
      {"{" + excel_req + R"(,"range_origin":null})", "invalid type: null, expected string or map"},
      {"{" + excel_req + R"(,"range_origin":"used_range"})",
       "unknown variant `used_range`, expected `a1` or `usedRange`"},
      {"{" + excel_req +
           R"(,"sheet_name":null,"sheet_index":null,"start_row":null,"end_row":null,"start_column":null,"end_column":null,"export_format":null})",
       "ok"},
      {"{" + excel_req + R"(,"sheet_index":-1})", "invalid value: integer `-1`, expected usize"},
      {"{" + excel_req + R"(,"sheet_index":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {"{" + excel_req + R"(,"sheet_index":"0"})", "invalid type: string \"0\", expected usize"},
      {R"({"input_file_path":"i","output_file_path":"o","columns":[],"include_headers":true})",
       "missing field `has_headers`"},
  };
  for (const auto& c : excel_cases) EXPECT_EQ(value_result<ExcelStreamingExportConfig>(c.in), c.out) << c.in;
  auto x = decoded<ExcelStreamingExportConfig>("{" + excel_req + R"(,"sheet_index":2,"start_row":0})");
  // The object default when `range_origin` is missing.
  EXPECT_EQ(x.range_origin, RangeOrigin::UsedRange);
  EXPECT_EQ(x.sheet_index, rec::Usize{2});
  // Zero is a real row value and has to stay distinct from an absent one.
  EXPECT_EQ(x.start_row, rec::Usize{0});
  EXPECT_FALSE(x.end_row.has_value());  // records written before the end row existed
  EXPECT_EQ(decoded<ExcelStreamingExportConfig>("{" + excel_req + R"(,"end_row":12})").end_row, rec::Usize{12});

  // Starts at `output_file_path` so that each case can put its own `database_config` in front. The
  // port case also lacks several required keys, yet the range error is reported: values that are
  // present are judged before missing keys.
  const std::string db_req = R"("output_file_path":"o","delimiter":";","columns":[],"include_headers":false)";
  const struct {
    std::string in;
    std::string out;
  } db_cases[] = {
      {R"({"database_config":)" + std::string(kDb) + "," + db_req + "}", "ok"},
      {R"({"database_config":"x",)" + db_req + "}", "invalid type: string \"x\", expected struct DatabaseConfig"},
      {R"({"database_config":null,)" + db_req + "}", "invalid type: null, expected struct DatabaseConfig"},
      {R"({"database_config":{"db_type":"sqlite","host":"","port":0,"database":"d","username":"","password":"","use_connection_string":false,"dbType":1},)" +
           db_req + "}",
       "ok"},
      {R"({"database_config":{"db_type":"sqlite","port":70000},)" + db_req + "}",
       "invalid value: integer `70000`, expected u16"},
      {R"({"output_file_path":"o","delimiter":";","include_headers":false})", "missing field `database_config`"},
  };
  for (const auto& c : db_cases) EXPECT_EQ(value_result<DatabaseStreamingExportConfig>(c.in), c.out) << c.in;
  // Mixes the two forms, a positional connection inside an object record, and checks that the
  // nested values end up in the right fields.
  auto d = decoded<DatabaseStreamingExportConfig>(R"({"database_config":)" + std::string(kDb) + "," + db_req +
                                                  R"(,"query":"SELECT 1","table_name":"t"})");
  EXPECT_EQ(d.database_config.database, "d.db");
  EXPECT_EQ(d.query, "SELECT 1");
  EXPECT_FALSE(d.export_format);
}

// Tab, semicolon, pipe and comma are recognised when they are the whole text. The other inputs
// fall back to a comma: empty text, the word "tab", a doubled ";;" and the single character ":".
TEST(ExportConfigRecords, SourceDelimiter) {
  const struct {
    const char* text;
    char sep;
  } cases[] = {{"\t", '\t'}, {";", ';'}, {"|", '|'}, {",", ','}, {"", ','}, {"tab", ','}, {";;", ','}, {":", ','}};
  for (const auto& c : cases) EXPECT_EQ(source_delimiter(c.text), c.sep) << c.text;
}

TEST(DecryptAndArchiveConfigs, ObjectForms) {
  // The keys shared by the single and batch records, without braces. The batch cases put `files`
  // in front of them where the single form has its two paths.
  const std::string base = R"("delimiter":",","has_headers":true,"columns_to_decrypt":["a"],"encrypted_data_key":"k")";
  const std::string one = R"({"input_file_path":"i","output_file_path":"o",)" + base;
  const struct {
    // The token, client and password entries accept null, while the key history refuses it
    // although it may be left out. The string "true" is not converted to a boolean.
    std::string in;
    std::string out;
  } single[] = {
      {one + "}", "ok"},
      {one + R"(,"encrypted_data_key_history":null})", "invalid type: null, expected a sequence"},
      {one + R"(,"id_token":null,"client_id":null,"password_hash":null})", "ok"},
      {one + R"(,"has_headers":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"input_file_path":"i","output_file_path":"o"})", "missing field `delimiter`"},
      {"null", "invalid type: null, expected struct DecryptCsvConfig"},
  };
  for (const auto& c : single) EXPECT_EQ(value_result<DecryptCsvConfig>(c.in), c.out) << c.in;
  auto d = decoded<DecryptCsvConfig>(one + R"(,"encrypted_data_key_history":["old"]})");
  // The history must keep its one entry, while the token that was not given stays unset.
  EXPECT_EQ(d.encrypted_data_key_history, std::vector<std::string>{"old"});
  EXPECT_FALSE(d.id_token);

  // Errors inside a file pair surface with the inner record's own message and no mention of
  // `files` or an index. Pairs accept the positional form too, so ["i"] fails on its length.
  const struct {
    std::string in;
    std::string out;
  } batch[] = {
      {R"({"files":[],)" + base + "}", "ok"},
      {R"({"files":[{"input_file_path":"i"}],)" + base + "}", "missing field `output_file_path`"},
      {R"({"files":[["i"]],)" + base + "}", "invalid length 1, expected struct DecryptFilePair with 2 elements"},
      {R"({"files":null,)" + base + "}", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : batch) EXPECT_EQ(value_result<DecryptCsvBatchConfig>(c.in), c.out) << c.in;

  // An archive entry with its required keys and no closing brace. The case that appends a second
  // `columns` relies on the later value being judged.
  const std::string entry = R"({"file_path":"/x.ndjson","entry_name":"x.ndjson","source_name":"X","columns":[])";
  const struct {
    std::string in;
    std::string out;
  } archive[] = {
      {R"({"dataset_name":"d","archive_path":"/a.tar.gz","ndjson_files":[]})", "ok"},
      {R"({"dataset_name":"d","archive_path":"/a","ndjson_files":[)" + entry + "}]}", "ok"},
      {R"({"dataset_name":"d","archive_path":"/a","ndjson_files":[)" + entry +
           R"(,"filter":null,"injected_columns":null,"identifier_report":null}]})",
       "ok"},
      {R"({"dataset_name":"d","archive_path":"/a","ndjson_files":[)" + entry +
           R"(,"columns":[{"name":"a","should_import":1}]}]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"dataset_name":"d","archive_path":"/a","ndjson_files":[)" + entry +
           R"(,"identifier_report":{"counts":[]}}]})",
       "missing field `placeholders`"},
      {R"({"dataset_name":null,"archive_path":"/a","ndjson_files":[]})", "invalid type: null, expected a string"},
      {R"({"dataset_name":"d","ndjson_files":[]})", "missing field `archive_path`"},
  };
  // An unfinished `identifier_report` fails the whole archive record, whereas a null one is
  // accepted as absent.
  for (const auto& c : archive) EXPECT_EQ(value_result<DatasetArchiveConfig>(c.in), c.out) << c.in;
}
