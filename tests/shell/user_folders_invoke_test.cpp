// The user's folders named by relative paths in the environment (HOME=home, XDG_*=data): settled
// once at start, so that the program keeps one folder of its own below the home folder it started
// in, and every command of a batch is answered (the list of folders its staged files were written
// in once waited on itself there, and an export was never answered).
#include <gtest/gtest.h>

#include "shell/plain_export_line.h"
#include "support/temp_dir.h"

using namespace kv;

TEST(UserFoldersThroughHarness, RelativeHomeAndXdgFoldersAreSettledAtStart) {
  test::TempDir t;
  test::write_file(t / "in.csv", test::plain_export_input(500));
  std::vector<std::string> lines;
  for (int i = 0; i < 4; ++i)
    lines.push_back(
        test::plain_export_line("export" + std::to_string(i), t / "in.csv", t / ("out" + std::to_string(i) + ".csv")));
  const auto run = test::run_invoke(test::build_dir() / "invoke", lines,
                                    {"HOME=home", "XDG_DATA_HOME=data", "XDG_CONFIG_HOME=config"}, t.path(), t.path());
  EXPECT_EQ(run.exit_code, 0);
  for (int i = 0; i < 4; ++i) {
    auto it = run.by_id.find("export" + std::to_string(i));
    ASSERT_NE(it, run.by_id.end()) << "export " << i << " was never answered";
    EXPECT_TRUE(it->second.starts_with("ok:")) << it->second;
  }
  // The program's own folder below the home folder; the relative XDG folders are ignored.
  EXPECT_TRUE(std::filesystem::is_directory(t / "home" / ".local" / "share" / "com.kestrowvantel.tabulo"));
  EXPECT_FALSE(std::filesystem::exists(t / "data"));
  EXPECT_FALSE(std::filesystem::exists(t / "config"));
}
