// The placeholder settings and field name commands end to end through the headless harness.
#include <gtest/gtest.h>

#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// Places the child process's configuration under the test's temporary folder, so separate runs in
// one test share their saved file.
std::vector<std::string> xdg(const TempDir& t) { return test::xdg_env(t.path()); }

// The built-in settings as typed, before cleaning. They hold both "NOT KNOWN" and "NOTKNOWN",
// which compile to the same value.
const std::string kDefaults =
    R"({"nhs_number":{"values":["0000000000","9999999999"],"repeatedCharacterRule":true},)"
    R"("patient_id":{"values":["NULL","NONE","N/A","NA","UNKNOWN","NOT KNOWN","NOTKNOWN","-","0"],"repeatedCharacterRule":true}})";

// An answer as the harness reports it: the result's JSON text exactly as written.
std::string ok(const std::string& json_text) { return "ok:" + json_text; }

}  // namespace

TEST(PlaceholderCommands, GetSaveAndReloadThroughTheHarness) {
  TempDir t;
  const auto file = t / "config" / "com.kestrowvantel.tabulo" / "identifier-placeholders.json";
  const std::string path_json = json::quote(file.string());
  // One process answers all four requests, and their order matters: "get" sees the state before
  // the save and "again" the state after it.
  auto first = test::run_invoke(
      test::build_dir() / "invoke",
      {
          test::request_line("get", "get_identifier_placeholder_settings", "{}"),
          test::request_line(
              "set", "set_identifier_placeholder_settings",
              R"({"settings":{"nhs_number":{"values":[" 0000000000","0000 000 000","NHS 0000000000","  ",""]},)"
              R"("patient_id":{"values":["unknown","UNKNOWN"," n/a "],"repeatedCharacterRule":false}}})"),
          test::request_line("again", "get_identifier_placeholder_settings", "{}"),
          test::request_line("bad", "set_identifier_placeholder_settings", R"({"settings":{"nhs_number":null}})"),
      },
      xdg(t), t.path());
  // A command that answers with an error does not make the process fail, since "bad" is among
  // these requests.
  EXPECT_EQ(first.exit_code, 0);
  // The three spellings of ten zeros shrink to one, and the omitted rule becomes true. For
  // patient_id the first spelling wins, so "unknown" stays in lower case and "UNKNOWN" is dropped,
  // while " n/a " is only trimmed.
  const std::string saved = R"({"nhs_number":{"values":["0000000000"],"repeatedCharacterRule":true},)"
                            R"("patient_id":{"values":["unknown","n/a"],"repeatedCharacterRule":false}})";
  // The path is given although nothing has been saved yet.
  EXPECT_EQ(first.by_id["get"], ok("{\"settings\":" + kDefaults + ",\"defaults\":" + kDefaults +
                                   ",\"settingsPath\":" + path_json + ",\"error\":null}"));
  // Saving answers with the cleaned settings alone, without the defaults, path and error that the
  // get command adds.
  EXPECT_EQ(first.by_id["set"], ok(saved));
  EXPECT_EQ(first.by_id["again"], ok("{\"settings\":" + saved + ",\"defaults\":" + kDefaults +
                                     ",\"settingsPath\":" + path_json + ",\"error\":null}"));
  // A refused argument answers with bare text and no "ok:" prefix.
  EXPECT_EQ(first.by_id["bad"],
            "invalid args `settings` for command `set_identifier_placeholder_settings`: invalid type: null, expected "
            "struct PatternPlaceholders");
  // The file holds the cleaned settings, not the compiled lists, indented by two spaces and
  // without a final newline. It is read after the "bad" request, so this also shows that a refused
  // argument leaves the saved file alone.
  EXPECT_EQ(read_file(file),
            "{\n  \"nhs_number\": {\n    \"values\": [\n      \"0000000000\"\n    ],\n    \"repeatedCharacterRule\": "
            "true\n  },\n"
            "  \"patient_id\": {\n    \"values\": [\n      \"unknown\",\n      \"n/a\"\n    ],\n"
            "    \"repeatedCharacterRule\": false\n  }\n}");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // The next start reads the saved file.
  auto second =
      test::run_invoke(test::build_dir() / "invoke",
                       {test::request_line("get", "get_identifier_placeholder_settings", "{}")}, xdg(t), t.path());
  // Comparing whole answers shows that writing and reloading loses nothing.
  EXPECT_EQ(second.by_id["get"], first.by_id["again"]);

  // A broken file is reported, the built-in lists answered, and a save repairs it.
  write_file(file, R"({"nhs_number": {"values": "0000000000"}})");
  // The first request sees the broken file, the second replaces it and the third confirms the
  // repair within the same process.
  auto third = test::run_invoke(test::build_dir() / "invoke",
                                {test::request_line("get", "get_identifier_placeholder_settings", "{}"),
                                 test::request_line("set", "set_identifier_placeholder_settings", R"({"settings":{}})"),
                                 test::request_line("after", "get_identifier_placeholder_settings", "{}")},
                                xdg(t), t.path());
  // The quotes carry backslashes because the message sits inside a JSON string. Column 38 is the
  // closing quote of the value that should have been a list. Unlike the failure text from the
  // store's current(), this one has no leading "Identifier placeholder settings: ".
  const std::string message =
      file.string() +
      " could not be read: invalid type: string \\\"0000000000\\\", expected a sequence at line 1 "
      "column 38. Fix or delete it in Settings.";
  EXPECT_EQ(third.by_id["get"], ok("{\"settings\":" + kDefaults + ",\"defaults\":" + kDefaults +
                                   ",\"settingsPath\":" + path_json + ",\"error\":\"" + message + "\"}"));
  // Empty settings take the built-in lists, which are then cleaned like any others: "NOT KNOWN"
  // comes first, so "NOTKNOWN" is dropped.
  EXPECT_EQ(
      third.by_id["set"],
      ok(R"({"nhs_number":{"values":["0000000000","9999999999"],"repeatedCharacterRule":true},)"
         R"("patient_id":{"values":["NULL","NONE","N/A","NA","UNKNOWN","NOT KNOWN","-","0"],"repeatedCharacterRule":true}})"));
  EXPECT_NE(third.by_id["after"].find("\"error\":null"), std::string::npos);
}

TEST(PlaceholderCommands, NoConfigurationFolder) {
  TempDir t;
  // The empty environment gives the process no configuration folder. Reading still answers the
  // built-in lists with a null path and no error, and only saving fails.
  auto run = test::run_invoke(test::build_dir() / "invoke",
                              {test::request_line("get", "get_identifier_placeholder_settings", "{}"),
                               test::request_line("set", "set_identifier_placeholder_settings", R"({"settings":{}})")},
                              {}, t.path());
  EXPECT_EQ(run.by_id["get"],
            ok("{\"settings\":" + kDefaults + ",\"defaults\":" + kDefaults + ",\"settingsPath\":null,\"error\":null}"));
  EXPECT_EQ(run.by_id["set"], "Cannot work out where to save settings on this machine.");
}

TEST(FieldNameCommand, AnswersEachColumnsFieldsUnplanned) {
  TempDir t;
  const std::string nhs =
      R"({"name":"nhs","should_import":true,"should_pseudonymize":true,"anon_pattern":"nhs_number"})";
  const std::string dob =
      R"({"name":"dob","output_name":"dob_year","should_import":true,"should_pseudonymize":false,"should_anonymize":true,"anon_pattern":"date"})";
  const std::string plain = R"({"name":"name","should_import":false,"should_pseudonymize":false})";
  // The two identical plain columns both answer "name" with no suffix, because this command does
  // not resolve clashes between columns. A column that is not imported still gets its name. An
  // empty list is a valid request, while a column without should_import is refused.
  auto run =
      test::run_invoke(test::build_dir() / "invoke",
                       {test::request_line("mixed", "export_field_names",
                                           "{\"columns\":[" + nhs + "," + dob + "," + plain + "," + plain + "]}"),
                        test::request_line("empty", "export_field_names", R"({"columns":[]})"),
                        test::request_line("bad", "export_field_names", R"({"columns":[{"name":"x"}]})")},
                       xdg(t), t.path());
  EXPECT_EQ(
      run.by_id["mixed"],
      R"(ok:[["nhs_hash","nhs_encrypted","nhs_anonymized","nhs_valid","nhs_placeholder"],["dob_year_anonymized"],["name"],["name"]])");
  EXPECT_EQ(run.by_id["empty"], "ok:[]");
  EXPECT_EQ(run.by_id["bad"], "invalid args `columns` for command `export_field_names`: missing field `should_import`");
}
