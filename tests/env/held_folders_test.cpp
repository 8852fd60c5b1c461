// Removals and copies through folders held open: a sweep of earlier runs' leftovers never follows a
// link that another user swaps in between its check and its removal, and a copy is whole and
// checked or not there at all, whichever step fails.
#include "env/held_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "env/leftovers.h"
#include "env/temp_folder.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// In a base folder others may write (no sticky bit), another user renames a dead run's folder (or
// a folder of staged files) away between the sweep's check and its removal and puts a link to a
// folder of their choosing in its place: the sweep removes only what it checked, and the files of
// the folder the link names stay.
TEST(HeldFolders, ASweepNeverFollowsALinkSwappedInAfterItsCheck) {
  const std::string dead_run = "tabulo-111-0123456789abcdef", staged = ".out.csv.111.0.partial";
  const struct {
    const char* what;
    std::string folder;  // in the base: what the sweep checks
    std::string file;    // in that folder, and a file of that name in the link's target
    std::function<std::size_t(const fs::path& base, const env::SweepOptions&)> sweep;
    std::size_t removed;  // what the sweep answers after the swap
  } cases[] = {
      {"earlier runs' temporary folders", dead_run, "freetds.conf",
       [](const fs::path& base, const env::SweepOptions& o) {
         return env::sweep_leftover_temp_folders(env::Env::posix(), base, o);
       },
       0},
      {"staged files", "out", staged,
       [](const fs::path& base, const env::SweepOptions& o) {
         return env::sweep_leftover_staging(env::Env::posix(), {base / "out"}, o);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    const fs::path base = t / "base", victim = t / "victim", folder = base / c.folder;
    fs::create_directories(folder);
    fs::create_directories(victim);
    ::chmod(base.c_str(), 0777);
    ::chmod(folder.c_str(), 0700);
    ::chmod(victim.c_str(), 0700);
    test::write_file(folder / c.file, "the dead run's");
    test::write_file(victim / c.file, "not the program's");

    env::SweepOptions options;
    options.uid = static_cast<std::uint32_t>(::geteuid());
    options.running = [](std::uint64_t) { return false; };
    int swaps = 0;
    options.checked = [&](const fs::path&) {
      ++swaps;
      fs::rename(folder, base / "moved");
      fs::create_directory_symlink(victim, folder);
    };
    EXPECT_EQ(c.sweep(base, options), c.removed);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(test::read_file(victim / c.file), "not the program's") << "nothing was removed through the link";
    EXPECT_TRUE(fs::is_symlink(folder)) << "the link itself stays";
    EXPECT_EQ(names_in(base / "moved"), std::vector<std::string>{}) << "what was checked is what was removed";
  }
}

// A folder of an earlier run is removed whole, through its own descriptor, and a link inside it is
// removed itself, never followed.
TEST(HeldFolders, ATreeIsRemovedWithoutFollowingTheLinksInIt) {
  test::TempDir t;
  const fs::path tree = t / "tree", elsewhere = t / "elsewhere";
  fs::create_directories(tree / "lib" / "deep");
  fs::create_directories(elsewhere);
  test::write_file(tree / "app", "program");
  test::write_file(tree / "lib" / "deep" / "data", "data");
  test::write_file(elsewhere / "keep", "kept");
  fs::create_directory_symlink(elsewhere, tree / "lib" / "outside");
  fs::create_symlink(elsewhere / "keep", tree / "file-link");

  EXPECT_FALSE(env::remove_tree(env::Env::posix(), tree, {.owner = ::geteuid() + 1})) << "another user's folder stays";
  EXPECT_TRUE(fs::exists(tree / "app"));
  EXPECT_FALSE(env::remove_tree(env::Env::posix(), tree, {.files_only = true})) << "it holds folders";
  EXPECT_TRUE(fs::exists(tree / "app"));
  EXPECT_TRUE(env::remove_tree(env::Env::posix(), tree, {.owner = ::geteuid()}));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"keep"});
  EXPECT_EQ(test::read_file(elsewhere / "keep"), "kept");

  // A link at the tree's own name is not followed either.
  fs::create_directory_symlink(elsewhere, tree);
  EXPECT_FALSE(env::remove_tree(env::Env::posix(), tree, {}));
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"keep"});
}

// Every step of a copy that fails leaves no copy behind and says which step failed; the file
// copied stays as it was.
TEST(HeldFolders, ACopyIsWholeAndCheckedOrNotThereAtAll) {
  std::string text;
  while (text.size() < 300'000)
    text += R"({"api":{"uploadEndpoint":"https://uploads.example"}})"
            "\n";
  constexpr int kIo = 5;  // EIO
  const std::string io = ": Input/output error (os error 5)", full = ": No space left on device (os error 28)";
  using Op = env::MemEnv::Op;
  const struct {
    Op op;
    int nth, err;
    std::string want;
  } cases[] = {
      {Op::Open, 1, kIo, "cannot open config.json" + io},      {Op::Stat, 1, kIo, "cannot read config.json" + io},
      {Op::Create, 1, 28, "cannot create config.json" + full}, {Op::Read, 1, kIo, "cannot read config.json" + io},
      {Op::Read, 3, kIo, "cannot read config.json" + io},      {Op::Write, 1, 28, "cannot write config.json" + full},
      {Op::Write, 4, 28, "cannot write config.json" + full},   {Op::Stat, 2, kIo, "cannot read config.json" + io},
      {Op::Sync, 1, kIo, "cannot write config.json" + io},     {Op::Close, 1, kIo, "cannot write config.json" + io},
      {Op::Open, 2, kIo, "cannot read back config.json" + io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " at call " + std::to_string(c.nth));
    env::MemEnv mem;
    mem.put("/app/config.json", text, 0640);
    ASSERT_TRUE(mem.create_directories("/new"));
    auto from = mem.open_folder("/app", env::LastLink::Follow);
    auto to = mem.open_folder("/new", env::LastLink::Refuse);
    ASSERT_TRUE(from && to);
    mem.fail_nth(c.op, c.nth, c.err);
    auto copied = env::copy_whole_file(**from, "config.json", **to, "config.json");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text, c.want);
    ASSERT_TRUE(copied.error().io);
    EXPECT_EQ(copied.error().io->code, c.err);
    EXPECT_EQ(mem.contents("/new/config.json"), std::nullopt) << "no copy is left";
    EXPECT_EQ(mem.contents("/app/config.json"), text);
  }
  env::MemEnv mem;
  mem.put("/app/config.json", text, 0640);
  ASSERT_TRUE(mem.create_directories("/new"));
  auto from = mem.open_folder("/app", env::LastLink::Follow);
  auto to = mem.open_folder("/new", env::LastLink::Refuse);
  ASSERT_TRUE(env::copy_whole_file(**from, "config.json", **to, "config.json"));
  EXPECT_EQ(mem.contents("/new/config.json"), text);
  EXPECT_EQ(mem.mode("/new/config.json"), 0640u);
  auto again = env::copy_whole_file(**from, "config.json", **to, "config.json");
  ASSERT_FALSE(again) << "a copy never goes over an existing name";
  EXPECT_EQ(again.error().text, "cannot create config.json: File exists (os error 17)");
  EXPECT_EQ(mem.contents("/new/config.json"), text);
}
