// The one whole-file replace, on the in-memory file system: whichever step fails, the file's name
// holds either the old file or the new one, never a part, and no temporary file stays behind.
#include "env/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/mem_env.h"

using namespace kv::env;

// Arms one failure at a time in a fresh in-memory file system, runs replace_file over an existing
// file and checks the reported step, the error text and what files remain. The second test runs
// successful and failing replaces on one shared file system, so its blocks depend on their order:
// each later one starts from the files and modes left before it.
TEST(ReplaceFile, EveryFailingStepLeavesTheOldFile) {
  struct Case {
    MemEnv::Op op;
    int nth;
    // Write, sync and close all act on the temporary file, so their failures share WriteTemp; only
    // the rename has its own step.
    ReplaceError::Step step;
  };
  const Case cases[] = {
      {MemEnv::Op::Write, 1, ReplaceError::Step::WriteTemp},
      {MemEnv::Op::Sync, 1, ReplaceError::Step::WriteTemp},
      {MemEnv::Op::Close, 1, ReplaceError::Step::WriteTemp},
      {MemEnv::Op::Rename, 1, ReplaceError::Step::Rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    MemEnv env;
    env.put("/cfg/settings.json", "{\"old\":true}");
    env.fail_nth(c.op, c.nth, EIO);
    auto r = replace_file(env, "/cfg/settings.json", "{\"new\":true, \"longer\":1}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, c.step);
    EXPECT_EQ(r.error().text(), "Input/output error (os error 5)");
    EXPECT_EQ(env.contents("/cfg/settings.json"), "{\"old\":true}");
    EXPECT_EQ(env.files(), std::vector<std::string>{"/cfg/settings.json"});
  }
}

TEST(ReplaceFile, NamedTemporaryModesAndKeptTemporary) {
  MemEnv env;
  ASSERT_TRUE(env.create_directories("/cfg"));
  ReplaceOptions secret;
  secret.temp = "/cfg/network.json.tmp";
  secret.new_file_mode = 0600;
  ASSERT_TRUE(replace_file(env, "/cfg/network.json", "a", secret));
  EXPECT_EQ(env.mode("/cfg/network.json"), 0600u);
  // The folder /cfg exists too, but files() lists files only.
  EXPECT_EQ(env.files(), std::vector<std::string>{"/cfg/network.json"});

  env.put("/cfg/open.json", "x", 0644);
  ReplaceOptions forced;
  // The target exists with 0644 here, so 0600 afterwards shows that mode overrides an existing
  // file's permissions.
  forced.mode = 0600;
  ASSERT_TRUE(replace_file(env, "/cfg/open.json", "y", forced));
  EXPECT_EQ(env.mode("/cfg/open.json"), 0600u);

  ReplaceOptions keep;
  keep.temp = "/cfg/open.json.tmp";
  keep.keep_temp_after_failed_rename = true;
  env.fail_nth(MemEnv::Op::Rename, 1);
  auto r = replace_file(env, "/cfg/open.json", "z", keep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().temp, "/cfg/open.json.tmp");
  // "y" comes from the forced replace above.
  EXPECT_EQ(env.contents("/cfg/open.json"), "y");
  EXPECT_EQ(env.contents("/cfg/open.json.tmp"), "z");

  EXPECT_EQ(replace_file(env, "/nowhere/x.json", "1").error().error.code, ENOENT);
  // /cfg was created as a folder at the start, hence EISDIR.
  EXPECT_EQ(replace_file(env, "/cfg", "1").error().error.code, EISDIR);
}
