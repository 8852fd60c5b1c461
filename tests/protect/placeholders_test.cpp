/*
 * Checks the placeholder lists for two identifier patterns, from their cleaned and compiled forms
 * to the rule that a column derives from them and the store that keeps them as JSON. A store is
 * given its folder by load(), after which current() answers with compiled lists or a failure text,
 * get() with the settings view, and set() saves. Failures come from real folders placed where
 * files should go, and from an in-memory environment told to fail a write.
 */
#include "protect/placeholders.h"

#include <gtest/gtest.h>

#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::protect;
using test::TempDir;
using test::write_file;

namespace {

// The text must be a complete, valid column record, because both results are dereferenced
// directly.
records::ColumnConfig column(const std::string& json_text) {
  return *rec::from_value<records::ColumnConfig>(*json::parse(json_text));
}

// A comma follows each value, then comes the rule's name, or "-" when the descriptor has no rule.
// "none" means that there is no descriptor at all.
std::string describe(const std::optional<PlaceholderDescriptor>& d) {
  if (!d) return "none";
  std::string s;
  for (const auto& v : d->values) s += v + ",";
  return s + (d->rule ? *d->rule : "-");
}

}  // namespace

TEST(Placeholders, CompiledBuiltInLists) {
  EXPECT_EQ(rec::to_json(default_identifier_placeholders()),
            R"({"nhs_number":{"values":["0000000000","9999999999"],"rule":true},)"
            R"("patient_id":{"values":["NULL","NONE","N/A","NA","UNKNOWN","NOTKNOWN","-","0"],"rule":true}})");
  records::IdentifierPlaceholderSettings s;
  // Compiling an nhs_number value keeps just its digits, so the first three spellings become the
  // same ten zeros and the blank ones vanish. Compiling a patient_id value removes spaces and
  // uppercases it, so "a b" and "AB" merge.
  s.nhs_number = {{" 0000000000", "0000 000 000", "NHS 0000000000", "", " "}, false};
  s.patient_id = {{"a b", "AB", "x"}, true};
  EXPECT_EQ(rec::to_json(compile_identifier_placeholders(s)),
            R"({"nhs_number":{"values":["0000000000"],"rule":false},"patient_id":{"values":["AB","X"],"rule":true}})");
  // Cleaning keeps patient_id values as typed but still drops those that compile alike. "AB" goes
  // because "a b" came first.
  EXPECT_EQ(rec::to_json(clean_placeholder_settings(s)),
            R"({"nhs_number":{"values":["0000000000"],"repeatedCharacterRule":false},)"
            R"("patient_id":{"values":["a b","x"],"repeatedCharacterRule":true}})");
}

TEST(Placeholders, ColumnDescriptors) {
  const auto lists = default_identifier_placeholders();
  const std::string base = R"("name":"c","should_import":true,"should_pseudonymize":true)";
  struct Case {
    std::string column;
    std::string expect;
  };
  // A column's own placeholders are compiled and appended to the pattern's list: " n/a" is already
  // there as N/A, so just TBC is added. Switching off the pattern placeholders removes both list
  // and rule, leaving 123. A pattern without a list, or a column that is not protected, gives no
  // descriptor.
  const Case cases[] = {
      {"{" + base + R"(,"anon_pattern":"nhs_number"})", "0000000000,9999999999,same-digit"},
      {"{" + base + R"(,"anon_pattern":"patient_id","anon_options":{"nullPlaceholders":[" n/a","tbc",""]}})",
       "NULL,NONE,N/A,NA,UNKNOWN,NOTKNOWN,-,0,TBC,repeated-character"},
      {"{" + base +
           R"(,"anon_pattern":"nhs_number","anon_options":{"applyPatternPlaceholders":false,"nullPlaceholders":["NHS 123"]}})",
       "123,-"},
      {"{" + base + R"(,"anon_pattern":"token"})", "none"},
      {R"({"name":"c","should_import":true,"should_pseudonymize":false,"anon_pattern":"nhs_number"})", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(identifier_placeholder_rule(column(c.column), lists)), c.expect) << c.column;
  // Absent options fall back to the built-in number list, whereas an explicitly empty list is
  // respected.
  EXPECT_EQ(column_placeholder_values(std::nullopt), (std::vector<std::string>{"0000000000", "9999999999"}));
  records::AnonOptions o;
  o.null_placeholders = std::vector<std::string>{};
  EXPECT_TRUE(column_placeholder_values(o).empty());
}

TEST(PlaceholderStore, LoadStates) {
  TempDir t;
  const auto file = t / "identifier-placeholders.json";
  IdentifierPlaceholderStore fresh;
  EXPECT_EQ(rec::to_json(*fresh.current()), rec::to_json(default_identifier_placeholders()));
  // The searched text is 33 characters long, so finding it at size minus 33 proves that it ends
  // the JSON. A store that was never loaded has neither path nor error.
  EXPECT_EQ(rec::to_json(fresh.get()).find(R"("settingsPath":null,"error":null})"),
            rec::to_json(fresh.get()).size() - 33);

  struct Case {
    std::optional<std::string> content;  // none: no file
    std::string current;                 // compiled lists as JSON, or the failure text
  };
  const std::string builtin = rec::to_json(default_identifier_placeholders());
  // A missing file, a missing key and a missing rule each take the built-in default, but an
  // explicit empty list stays empty and null is an error. Unknown keys are ignored. An array is
  // read by position, with nhs_number first. Bytes that are not UTF-8 are reported as a failure to
  // open, not as a JSON error.
  const Case cases[] = {
      {std::nullopt, builtin},
      {"{}", builtin},
      {R"({"nhs_number":{"values":[]},"other":1})",
       R"({"nhs_number":{"values":[],"rule":true},"patient_id":{"values":["NULL","NONE","N/A","NA","UNKNOWN","NOTKNOWN","-","0"],"rule":true}})"},
      {R"([{"values":["1"]},{"values":["x"],"repeatedCharacterRule":false}])",
       R"({"nhs_number":{"values":["1"],"rule":true},"patient_id":{"values":["X"],"rule":false}})"},
      {R"({"nhs_number":null})",
       "Identifier placeholder settings: " + file.string() +
           " could not be read: invalid type: null, expected struct PatternPlaceholders at line 1 "
           "column 18. Fix or delete it in Settings."},
      {std::string("{\"nhs_number\":{\"values\":[\"\xff\"]}}"),
       "Identifier placeholder settings: " + file.string() +
           " could not be opened: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Each case starts without a file, so earlier content cannot leak into it.
    std::filesystem::remove(file);
    if (c.content) write_file(file, *c.content);
    IdentifierPlaceholderStore s;
    s.load(t.path(), env::Env::posix());
    auto cur = s.current();
    EXPECT_EQ(cur ? rec::to_json(*cur) : cur.error(), c.current) << c.content.value_or("(none)");
    auto got = s.get();
    // The path is reported even when loading failed, and the error is set exactly when current()
    // fails.
    EXPECT_EQ(got.settings_path, file.string());
    EXPECT_EQ(got.error.has_value(), !cur);
  }
  // A folder where the file should be cannot be read.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  IdentifierPlaceholderStore s;
  s.load(t.path(), env::Env::posix());
  EXPECT_EQ(s.current().error(),
            "Identifier placeholder settings: " + file.string() + " could not be opened: Is a directory (os error 21)");
}

TEST(PlaceholderStore, SaveFailuresChangeNothing) {
  TempDir t;
  // A regular file used as a parent folder makes creating the settings folder fail.
  write_file(t / "plain-file", "x");
  records::IdentifierPlaceholderSettings s;
  s.nhs_number.values = {"1111111111"};

  // Without a load() the store has no folder, so set() refuses.
  IdentifierPlaceholderStore nowhere;
  EXPECT_EQ(nowhere.set(s).error(), "Cannot work out where to save settings on this machine.");

  IdentifierPlaceholderStore under_file;
  under_file.load(t / "plain-file" / "cfg", env::Env::posix());
  EXPECT_EQ(under_file.set(s).error(),
            "Could not create " + (t / "plain-file" / "cfg").string() + ": Not a directory (os error 20)");

  const auto dir = t / "cfg";
  // A folder occupies the temporary file's name, so the save fails before it reaches the real
  // file.
  std::filesystem::create_directories(dir / "identifier-placeholders.json.tmp");
  IdentifierPlaceholderStore tmp_blocked;
  tmp_blocked.load(dir, env::Env::posix());
  EXPECT_EQ(tmp_blocked.set(s).error(),
            "Could not save " + (dir / "identifier-placeholders.json.tmp").string() + ": Is a directory (os error 21)");
  // The refused settings must not show up in memory either.
  EXPECT_EQ(rec::to_json(*tmp_blocked.current()), rec::to_json(default_identifier_placeholders()));

  std::filesystem::remove(dir / "identifier-placeholders.json.tmp");
  // The target is now a folder with something in it, which a file cannot be renamed over. The
  // temporary file can be written this time, so the failure comes at the rename.
  std::filesystem::create_directories(dir / "identifier-placeholders.json" / "inside");
  IdentifierPlaceholderStore rename_blocked;
  rename_blocked.load(t / "elsewhere", env::Env::posix());  // a good state, then point the save at the blocked folder
  rename_blocked.load(dir, env::Env::posix());
  auto r = rename_blocked.set(s);
  ASSERT_FALSE(r);
  // Only the start is compared, which leaves the system's own error text open.
  EXPECT_TRUE(r.error().starts_with("Could not save " + (dir / "identifier-placeholders.json").string() + ": "))
      << r.error();
  // The temporary file stays behind after a failed rename. The repairing save further down
  // succeeds with it still there.
  EXPECT_TRUE(std::filesystem::exists(dir / "identifier-placeholders.json.tmp"));

  // A good save replaces a failed load.
  std::filesystem::remove_all(dir / "identifier-placeholders.json");
  write_file(dir / "identifier-placeholders.json", "not json");
  IdentifierPlaceholderStore repaired;
  repaired.load(dir, env::Env::posix());
  EXPECT_FALSE(repaired.current());
  ASSERT_TRUE(repaired.set(s));
  EXPECT_EQ(repaired.current()->nhs_number.values, (std::vector<std::string>{"1111111111"}));
  EXPECT_FALSE(repaired.get().error);
}

TEST(PlaceholderViews, SettingsResultKeyOrder) {
  // Checking the start and the end fixes the key order as settings, defaults, settingsPath, error
  // without spelling out the defaults. Emptied lists are written as [], not replaced by built-in
  // values.
  records::PlaceholderSettingsResult r;
  r.settings.nhs_number.values.clear();
  r.settings.patient_id = {{}, false};
  r.error = "broken";
  EXPECT_TRUE(rec::to_json(r).starts_with(
      R"({"settings":{"nhs_number":{"values":[],"repeatedCharacterRule":true},"patient_id":{"values":[],"repeatedCharacterRule":false}},"defaults":{)"))
      << rec::to_json(r);
  EXPECT_TRUE(rec::to_json(r).ends_with(R"(,"settingsPath":null,"error":"broken"})"));
}

TEST(PlaceholderStore, AFailedWriteKeepsTheSavedFile) {
  env::MemEnv env;
  const std::filesystem::path dir = "/home/ann/.config/com.kestrowvantel.tabulo";
  IdentifierPlaceholderStore store;
  store.load(dir, env);
  records::IdentifierPlaceholderSettings s;
  s.nhs_number.values = {"1111111111"};
  ASSERT_TRUE(store.set(s));
  const auto saved = env.contents(dir / "identifier-placeholders.json");
  ASSERT_TRUE(saved);

  s.nhs_number.values = {"2222222222"};
  // Armed after the first save, so it is the second save's write that fails. The message names the
  // temporary file, which is written before the saved one is touched.
  env.fail_nth(env::MemEnv::Op::Write, 1);
  EXPECT_EQ(store.set(s).error(), "Could not save " + (dir / "identifier-placeholders.json.tmp").string() +
                                      ": No space left on device (os error 28)");
  // File and memory both keep the first save's values, and the single remaining file shows that no
  // temporary one is left.
  EXPECT_EQ(env.contents(dir / "identifier-placeholders.json"), saved);
  EXPECT_EQ(store.current()->nhs_number.values, (std::vector<std::string>{"1111111111"}));
  EXPECT_EQ(env.files().size(), 1u);
}
