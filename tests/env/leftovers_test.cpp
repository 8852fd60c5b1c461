// Staged files of killed runs: which names are staging names, which leftovers a sweep removes (and
// the many it must leave alone), and the short list of folders kept between runs.
#include "env/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "env/atomic_write.h"
#include "env/staged_output.h"
#include "support/temp_dir.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

TEST(StagingNames, OnlyTheExactFormCarriesAProcess) {
  const struct {
    std::string name;
    std::optional<std::uint64_t> pid;
  } cases[] = {
      {".export.csv.4242.0.partial", 4242},
      {".a.b.c.7.19.partial", 7},
      {".x.1.2.partial", 1},
      {"..1.2.partial", std::nullopt},              // no name part
      {".export.csv.4242.partial", std::nullopt},   // no counter
      {".export.csv.42a.0.partial", std::nullopt},  // not a number
      {".export.csv.-1.0.partial", std::nullopt},
      {"export.csv.4242.0.partial", std::nullopt},  // not hidden
      {".export.csv.4242.0.partial~", std::nullopt},
      {".export.csv.4242.0.tmp", std::nullopt},
      {".partial", std::nullopt},
      {".export.csv.99999999999999999999.0.partial", std::nullopt},  // beyond any process number
  };
  for (const auto& c : cases) EXPECT_EQ(env::staging_name_pid(c.name), c.pid) << c.name;

  const std::string made = env::staging_name("/out/report.csv");
  EXPECT_EQ(env::staging_name_pid(made), static_cast<std::uint64_t>(::getpid())) << made;
  EXPECT_NE(made, env::staging_name("/out/report.csv"));
  EXPECT_LE(env::staging_name(std::string(255, 'n')).size(), 255u);
}

TEST(StagingSweep, RemovesOnlyLeftoversOfEndedRunsInTheListedFolders) {
  test::TempDir t;
  const fs::path listed = t / "exports", other = t / "elsewhere";
  fs::create_directories(listed / "sub");
  fs::create_directories(other);
  const std::string victim = t.write("victim.txt", "someone's own file");
  auto put = [](const fs::path& p) { test::write_file(p, "part of an export"); };

  const std::vector<std::string> removed = {".admissions.csv.111.0.partial", ".Dataset 2024.tgz.111.7.partial"};
  for (const auto& n : removed) put(listed / n);
  const std::vector<std::string> kept = {
      ".admissions.csv.222.0.partial",  // its run is still going
      "admissions.csv.111.0.partial",   // not the staging form
      ".admissions.csv.111.partial",   ".notes.partial", "admissions.csv",
  };
  for (const auto& n : kept) put(listed / n);
  fs::create_symlink(victim, listed / ".link.111.0.partial");  // a link is never a leftover of ours
  fs::create_directory(listed / ".folder.111.0.partial");
  put(listed / "sub" / ".deeper.csv.111.0.partial");  // nothing below a listed folder
  put(other / ".elsewhere.csv.111.0.partial");        // a folder the program never wrote to

  env::SweepOptions options{[](std::uint64_t pid) { return pid == 222; }, static_cast<std::uint32_t>(::geteuid())};
  EXPECT_EQ(env::sweep_leftover_staging(env::Env::posix(), {listed, t / "gone"}, options), removed.size());
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(listed / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(listed / n)) << n;
  EXPECT_TRUE(fs::is_symlink(listed / ".link.111.0.partial"));
  EXPECT_EQ(test::read_file(victim), "someone's own file");
  EXPECT_TRUE(fs::is_directory(listed / ".folder.111.0.partial"));
  EXPECT_TRUE(fs::exists(listed / "sub" / ".deeper.csv.111.0.partial"));
  EXPECT_TRUE(fs::exists(other / ".elsewhere.csv.111.0.partial"));

  // Another user's file is theirs to remove.
  put(listed / ".theirs.csv.111.0.partial");
  options.uid += 1;
  EXPECT_EQ(env::sweep_leftover_staging(env::Env::posix(), {listed}, options), 0u);

  // This process runs; a number no process has does not.
  const auto running = env::sweep_options().running;
  EXPECT_TRUE(running(static_cast<std::uint64_t>(::getpid())));
  EXPECT_FALSE(running(0));
}

TEST(StagingFolders, AShortListOfFoldersKeptAcrossRuns) {
  test::TempDir t;
  const fs::path list = t / "data" / "staging-folders";
  fs::create_directories(list.parent_path());
  {
    env::StagingFolders folders;
    folders.note(t / "before");  // not kept anywhere yet
    folders.keep_list_in(list, env::Env::posix());
    folders.note(t / "a");
    folders.note(t / "b/");
    folders.note(t / "a");             // already there
    folders.note(list.parent_path());  // the list's own folder is always swept
    EXPECT_EQ(folders.folders(), (std::vector<fs::path>{t / "b", t / "a", list.parent_path()}));
    EXPECT_EQ(::access(list.c_str(), F_OK), 0);
    struct stat st {};
    ::stat(list.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  env::StagingFolders next_run;
  next_run.keep_list_in(list, env::Env::posix());
  EXPECT_EQ(next_run.folders(), (std::vector<fs::path>{t / "b", t / "a", list.parent_path()}));
  for (int i = 0; i < 40; ++i) next_run.note(t / ("f" + std::to_string(i)));
  auto all = next_run.folders();
  ASSERT_EQ(all.size(), env::StagingFolders::kMaxFolders + 1);
  EXPECT_EQ(all.front(), t / "f39");  // most recent first; the oldest went
  EXPECT_EQ(std::count(all.begin(), all.end(), t / "a"), 0);

  test::write_file(list, std::string("/x\0/y", 5));  // a cut last entry is dropped
  env::StagingFolders damaged;
  damaged.keep_list_in(list, env::Env::posix());
  EXPECT_EQ(damaged.folders(), (std::vector<fs::path>{"/x", list.parent_path()}));
}

// A whole-file replace and a staged output note their folder in the list of the file system they
// are made on; on a file system that carries none (the bare real one) they note nothing.
TEST(StagingFolders, NotedInTheListOfTheFileSystemFilesAreStagedOn) {
  test::TempDir t;
  for (const char* folder : {"data", "replaced", "streamed", "elsewhere"}) fs::create_directories(t / folder);
  env::StagingFolders list;
  auto files = env::Env::posix_noting(list);
  ASSERT_EQ(files->staging_folders(), &list);
  list.keep_list_in(t / "data" / "staging-folders", *files);
  env::StagedOutputs outputs;
  auto write_both = [&](env::Env& on, const fs::path& replaced, const fs::path& streamed) {
    ASSERT_TRUE(env::replace_file(on, replaced, "r"));
    auto out = env::StagedOutput::open(outputs, streamed.string(), false, 8192, on);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write("s"));
    ASSERT_TRUE(out->commit());
  };
  write_both(*files, t / "replaced" / "r.txt", t / "streamed" / "s.csv");
  write_both(env::Env::posix(), t / "elsewhere" / "r.txt", t / "elsewhere" / "s.csv");
  EXPECT_EQ(env::Env::posix().staging_folders(), nullptr);
  EXPECT_EQ(list.folders(), (std::vector<fs::path>{t / "streamed", t / "replaced", t / "data"}));
  env::StagingFolders next_run;
  next_run.keep_list_in(t / "data" / "staging-folders", env::Env::posix());
  EXPECT_EQ(next_run.folders(), list.folders());
}

}  // namespace
