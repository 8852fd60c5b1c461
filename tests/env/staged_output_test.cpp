// The export's output file: a new file appears only on commit; a failed export leaves the target
// as it was, and an appended file is cut back to its original length.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/mem_env.h"
#include "env/staged_output.h"
#include "support/temp_dir.h"

using namespace kv;
using files::StagedOutput;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(StagedOutput, CommitAndAbandonTable) {
  struct Case {
    const char* what;
    bool existing, append, commit;
    const char* after;  // nullptr: no file
  };
  const Case cases[] = {
      {"new file committed", false, false, true, "new"},
      {"new file abandoned", false, false, false, nullptr},
      {"existing file replaced", true, false, true, "new"},
      {"existing file kept on failure", true, false, false, "old\n"},
      {"append committed", true, true, true, "old\nnew"},
      {"append abandoned: cut back", true, true, false, "old\n"},
      {"append to a missing file abandoned", false, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const auto target = t / "out.csv";
    if (c.existing) put(target, "old\n");
    {
      auto out = StagedOutput::open(target.string(), c.append, 4);
      ASSERT_TRUE(out) << out.error();
      ASSERT_TRUE(out->write("ne"));
      ASSERT_TRUE(out->write("w"));
      ASSERT_TRUE(out->flush());
      if (!c.append) EXPECT_EQ(std::filesystem::exists(target) ? slurp(target) : "", c.existing ? "old\n" : "");
      if (c.commit) ASSERT_TRUE(out->commit());
    }
    if (c.after) {
      EXPECT_EQ(slurp(target), c.after);
      EXPECT_EQ(entries(t.path()), 1u) << "no staging file left behind";
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_EQ(entries(t.path()), 0u);
    }
  }
}

TEST(StagedOutput, UnwritableFolderIsReported) {
  auto out = StagedOutput::open("/nonexistent-folder/out.csv", false);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();
}

// The write-back of what was written is started as the output grows, range after range with no
// gap or overlap, new files and appended ones alike; the bytes stay what was written.
TEST(StagedOutput, WritebackFollowsTheWrites) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "new file");
    files::MemEnv env;
    env.put("/d/out.csv", "0123456789");
    auto out = StagedOutput::open("/d/out.csv", append, 8, env);
    ASSERT_TRUE(out);
    out->set_writeback_interval(20);
    std::string written;
    for (int i = 0; i < 30; ++i) {
      const std::string piece = std::string(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
      ASSERT_TRUE(out->write(piece));
      written += piece;
    }
    // The one file written so far is where the bytes are staged (the file itself when appending).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& f : env.files())
      if (auto r = env.writebacks(f); !r.empty()) ranges = r;
    ASSERT_FALSE(ranges.empty());
    std::uint64_t next = append ? 10 : 0;
    for (const auto& [offset, length] : ranges) {
      EXPECT_EQ(offset, next);
      EXPECT_GE(length, 20u);
      next = offset + length;
    }
    EXPECT_LE(next, out->size());
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(env.contents("/d/out.csv"), (append ? "0123456789" : "") + written);
  }
}
