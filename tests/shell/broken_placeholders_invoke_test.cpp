// A broken "identifier-placeholders.json", through the headless harness: only an export that
// consults the placeholder lists fails (naming the file); the others go on as before.
#include <gtest/gtest.h>

#include "shell/plain_export_line.h"
#include "support/temp_dir.h"

using namespace kv;

TEST(BrokenPlaceholderSettings, OnlyTheExportsThatNeedThePlaceholdersFail) {
  test::TempDir t;
  const auto settings = t / "config" / "com.kestrowvantel.tabulo" / "identifier-placeholders.json";
  std::filesystem::create_directories(settings.parent_path());
  test::write_file(settings, "{ not json");
  test::write_file(t / "in.csv", test::plain_export_input(5));
  // The plain export's line with the "id" column anonymised under `pattern`.
  auto anonymised = [&](const std::string& id, const std::string& pattern) {
    std::string line = test::plain_export_line(id, t / "in.csv", t / (id + ".csv"));
    // Has to match the helper's text letter for letter: if the helper writes the column
    // differently, find returns npos and replace throws out_of_range, so the column cannot stay
    // unanonymised unnoticed.
    const std::string plain =
        R"({"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":false,)";
    line.replace(line.find(plain), plain.size(),
                 R"({"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":true,)"
                 R"("anon_pattern":")" +
                     pattern + R"(",)");
    return line;
  };
  struct Case {
    std::string id, line;
    bool fails;
  };
  // The token pattern also anonymises the column but takes nothing from the placeholder lists, so
  // it shows that anonymising alone does not need the file. Each line has its own id and output
  // file, which keeps the four results apart.
  const std::vector<Case> cases = {
      {"plain", test::plain_export_line("plain", t / "in.csv", t / "plain.csv"), false},
      {"token", anonymised("token", "token"), false},
      {"nhs", anonymised("nhs", "nhs_number"), true},
      {"patient", anonymised("patient", "patient_id"), true},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // All lines go to a single run, so the same process has to give both the failures and the
  // successes.
  const auto run = test::run_invoke(test::build_dir() / "invoke", lines, test::xdg_env(t.path()), t.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto it = run.by_id.find(c.id);
    ASSERT_NE(it, run.by_id.end());
    const std::string& answer = it->second;
    if (c.fails) {
      EXPECT_NE(answer.find("identifier-placeholders.json could not be read"), std::string::npos) << answer;
      // A refused export must not leave a file behind that looks like a finished one.
      EXPECT_FALSE(std::filesystem::exists(t / (c.id + ".csv")));
    } else {
      EXPECT_EQ(answer.find("identifier-placeholders.json"), std::string::npos) << answer;
      EXPECT_NE(answer.find(R"("success":true)"), std::string::npos) << answer;
      EXPECT_TRUE(std::filesystem::exists(t / (c.id + ".csv")));
    }
  }
}
