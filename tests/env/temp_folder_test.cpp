// The program's own temporary folder: made for the user alone on first use, its files for the user
// alone, gone once removed (and never made again after that), left to its parent by a forked
// child; where it is made; and which folders of killed runs the next start removes (and the many
// it must leave alone).
#include "env/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the twelve
// permission bits, so the 0xFFFF of a failed call can equal no real mode and the comparison fails.
std::uint32_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Sorted, because a directory iterator gives no fixed order and the tests compare whole lists. A
// missing folder throws here instead of giving an empty list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An environment variable set (or unset) while it lives.
class SetEnv {
 public:
  SetEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, since the pointer from getenv may not
    // outlive the setenv or unsetenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset at the start is unset again, not left as an empty string, which
  // getenv would report as present.
  ~SetEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  SetEnv(const SetEnv&) = delete;
  SetEnv& operator=(const SetEnv&) = delete;

 private:
  // Held as a pointer and read again in the destructor, so the name must outlive the object; the
  // tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TempFolder, MadeOnFirstUseForTheUserAloneAndGoneOnceRemoved) {
  test::TempDir base;
  ::umask(022);
  env::TempFolder folder(env::Env::posix(), base.path());
  EXPECT_FALSE(folder.path()) << "nothing is made before a file is written";
  EXPECT_TRUE(names_in(base.path()).empty());

  auto conf = folder.write("freetds.conf", "[a]\n");
  ASSERT_TRUE(conf) << conf.error();
  ASSERT_TRUE(folder.path());
  // Copied now, because path() is empty once the folder is removed and later checks still need the
  // name.
  const fs::path made = *folder.path();
  EXPECT_EQ(made.parent_path(), base.path());
  EXPECT_EQ(env::temp_folder_pid(made.filename().string()), static_cast<std::uint64_t>(::getpid())) << made;
  // Under the umask of 022 set above, a plain 0777 folder would come out as 0755 and a plain 0666
  // file as 0644, so 0700 and 0600 show modes that were narrowed on purpose.
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(*conf, made / "freetds.conf");
  EXPECT_EQ(mode_of(*conf), 0600u);
  // A file written again is replaced whole; another goes beside it.
  ASSERT_TRUE(folder.write("freetds.conf", "[a]\n[b]\n"));
  ASSERT_TRUE(folder.write("roots-1.pem", "-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(test::read_file(*conf), "[a]\n[b]\n");
  // The exact list also shows that replacing the file left no helper file beside it.
  EXPECT_EQ(names_in(made), (std::vector<std::string>{"freetds.conf", "roots-1.pem"}));

  // Two folders in one base never share a name.
  env::TempFolder other(env::Env::posix(), base.path());
  ASSERT_TRUE(other.write("x", "y"));
  // Both names carry this process's id, so the difference has to come from the hex digits after
  // it.
  EXPECT_NE(*other.path(), made);
  // Removed by hand, so that the empty base checked below depends on the first folder alone.
  other.remove();

  folder.remove();
  EXPECT_TRUE(names_in(base.path()).empty());
  EXPECT_FALSE(folder.path());
  auto late = folder.write("freetds.conf", "[c]\n");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the program's temporary folder is already removed: the program is ending");
  EXPECT_TRUE(names_in(base.path()).empty()) << "a write after the removal makes nothing again";
}

TEST(TempFolder, TheObjectGoingRemovesItsFolder) {
  test::TempDir base;
  {
    env::TempFolder folder(env::Env::posix(), base.path());
    ASSERT_TRUE(folder.write("freetds.conf", "[a]\n"));
  }
  EXPECT_TRUE(names_in(base.path()).empty());
}

// A child forked from the process (the opener, an update's readiness probe) may end through exit
// and its handlers: its parent's folder stays.
TEST(TempFolder, AForkedChildLeavesItsParentsFolder) {
  test::TempDir base;
  env::TempFolder folder(env::Env::posix(), base.path());
  ASSERT_TRUE(folder.write("freetds.conf", "[a]\n"));
  const pid_t child = ::fork();
  if (child == 0) {
    // The child holds a copy of the object with the parent's path in it. Its remove() must end its
    // own writes without touching the disk. It answers through its exit status, 0 when the late
    // write is refused, because a failed check in the child would not reach the parent's results.
    folder.remove();
    ::_exit(folder.write("late", "x") ? 1 : 0);
  }
  int status = 0;
  // Waiting first means the child's remove() has already run when the parent's folder is looked
  // at.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's writes are refused after its removal";
  ASSERT_TRUE(folder.path());
  EXPECT_EQ(names_in(*folder.path()), std::vector<std::string>{"freetds.conf"});
}

TEST(TempFolder, FailuresAreNamedAndLeaveNothing) {
  {
    env::MemEnv mem;
    env::TempFolder folder(mem, "/no/such/base");
    auto r = folder.write("freetds.conf", "[a]\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot create a private folder in /no/such/base: No such file or directory");
  }
  for (const auto op :
       {env::MemEnv::Op::Create, env::MemEnv::Op::Write, env::MemEnv::Op::Sync, env::MemEnv::Op::Rename}) {
    env::MemEnv mem;
    ASSERT_TRUE(mem.create_directories("/tmp"));
    env::TempFolder folder(mem, "/tmp");
    // Armed after /tmp is made, so the fault falls in the write under test.
    mem.fail_nth(op, 1);
    auto r = folder.write("freetds.conf", "[a]\n");
    ASSERT_FALSE(r) << static_cast<int>(op);
    // path() is set even though the write failed: the folder was made and the file was not. That
    // is why remove() is still called below before /tmp is expected to be empty.
    EXPECT_TRUE(r.error().starts_with("cannot write " + folder.path()->string() + "/")) << r.error();
    EXPECT_TRUE(r.error().ends_with(": No space left on device")) << r.error();
    // The streamed message is evaluated when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(mem.files().empty()) << "no file stays after a failed write: " << mem.files().front();
    folder.remove();
    EXPECT_EQ(*mem.list_folder("/tmp"), std::vector<std::string>{}) << static_cast<int>(op);
  }
}

TEST(TempFolder, MadeInTheUsersRuntimeFolderWhenItIsPrivate) {
  test::TempDir t;
  // The tmp folder is named but not created: the base is expected to be TMPDIR's value whether or
  // not it exists yet.
  const fs::path run = t / "run", shared = t / "shared", tmp = t / "tmp";
  fs::create_directories(run);
  fs::create_directories(shared);
  ::chmod(run.c_str(), 0700);
  ::chmod(shared.c_str(), 0755);
  // The link's target is the private folder that the first case accepts, so being a link is the
  // sole reason to turn it down.
  fs::create_symlink(run, t / "link");
  // The order of choice is the runtime folder, then TMPDIR, then /tmp. With no runtime folder and
  // a TMPDIR of "relative", both are passed over and /tmp is left.
  const struct {
    std::optional<std::string> runtime, tmpdir;
    fs::path base;
  } cases[] = {
      {run.string(), tmp.string(), run},
      {shared.string(), tmp.string(), tmp},        // others may enter it
      {(t / "link").string(), tmp.string(), tmp},  // a link is not followed
      {(t / "missing").string(), tmp.string(), tmp},
      {"run", tmp.string(), tmp},  // not an absolute path
      {std::nullopt, tmp.string(), tmp},
      {std::nullopt, std::nullopt, "/tmp"},
      {std::nullopt, "relative", "/tmp"},
  };
  for (const auto& c : cases) {
    // Both variables are set in each round, a null unsetting one, and put back at its end, so no
    // case sees the values of the one before.
    SetEnv runtime("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
    SetEnv tmpdir("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    EXPECT_EQ(env::temp_folder_base(env::Env::posix()), c.base)
        << c.runtime.value_or("(unset)") << " " << c.tmpdir.value_or("(unset)");
  }
}

TEST(TempFolder, OnlyTheExactFormCarriesAProcess) {
  // The accepted form is "tabulo-", a decimal process id, "-" and exactly sixteen lowercase hex
  // digits. The id of twenty nines is above the largest 64-bit value, 18446744073709551615, and
  // must give nothing, not a wrapped number.
  const struct {
    std::string name;
    std::optional<std::uint64_t> pid;
  } cases[] = {
      {"tabulo-4242-0123456789abcdef", 4242},
      {"tabulo-1-ffffffffffffffff", 1},
      {"tabulo-4242-0123456789abcde", std::nullopt},    // a digit short
      {"tabulo-4242-0123456789abcdef0", std::nullopt},  // a digit over
      {"tabulo-4242-0123456789ABCDEF", std::nullopt},
      {"tabulo--0123456789abcdef", std::nullopt},
      {"tabulo-42a-0123456789abcdef", std::nullopt},
      {"tabulo-tds-a1B2c3", std::nullopt},
      {"tabulo-99999999999999999999-0123456789abcdef", std::nullopt},
      {"kv-roots-a1B2c3", std::nullopt},
      {"Tabulo-4242-0123456789abcdef", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(env::temp_folder_pid(c.name), c.pid) << c.name;
}

TEST(TempFolderSweep, RemovesOnlyTheFoldersOfEndedRunsOfThisUser) {
  test::TempDir base;
  const auto at = [&](const std::string& name) { return base / name; };
  // chmod sets the mode whatever the umask is. For a nested name it reaches the innermost folder
  // alone.
  auto folder = [&](const std::string& name, std::uint32_t mode, std::vector<std::string> files) {
    fs::create_directories(at(name));
    for (const auto& f : files) test::write_file(at(name) / f, "x");
    ::chmod(at(name).c_str(), mode);
  };
  const std::vector<std::string> removed = {"tabulo-111-0123456789abcdef", "tabulo-112-fedcba9876543210"};
  // The dot file has to go as well, or the folder could not be removed.
  folder(removed[0], 0700, {"freetds.conf", "roots-1.pem", ".freetds.conf.new"});
  folder(removed[1], 0700, {});
  const std::set<std::string> kept = {
      "tabulo-222-0123456789abcdef",  // its run is still going
      "tabulo-113-0123456789abcdef",  // holds a folder the program never makes
      "tabulo-114-0123456789abcdef",  // others may enter it: not one the program made
      "tabulo-115-0123456789abcdef",  // a link to a folder
      "tabulo-116-0123456789abcdef",  // a file
      "tabulo-tds-a1B2c3",           "tabulo-111-0123456789abcde", "notes",
  };
  folder("tabulo-222-0123456789abcdef", 0700, {"freetds.conf"});
  // The helper gave its mode to "inner"; the outer folder gets 0700 separately, so that its
  // content is what keeps it and not its mode.
  folder("tabulo-113-0123456789abcdef/inner", 0700, {"x"});
  ::chmod(at("tabulo-113-0123456789abcdef").c_str(), 0700);
  folder("tabulo-114-0123456789abcdef", 0755, {"freetds.conf"});
  folder("notes", 0700, {"keep.txt"});
  folder("tabulo-tds-a1B2c3", 0700, {"freetds.conf"});
  // Process 111 counts as ended and the mode is private, so the missing hex digit alone keeps this
  // folder.
  folder("tabulo-111-0123456789abcde", 0700, {"freetds.conf"});
  fs::create_directory_symlink(at("notes"), at("tabulo-115-0123456789abcdef"));
  test::write_file(at("tabulo-116-0123456789abcdef"), "a file of that name");

  env::SweepOptions options;
  options.uid = static_cast<std::uint32_t>(::geteuid());
  // Replaces the look at real processes, so the made-up ids give the same answer on any machine:
  // 222 is going, the others have ended.
  options.running = [](std::uint64_t pid) { return pid == 222; };
  EXPECT_EQ(env::sweep_leftover_temp_folders(env::Env::posix(), base.path(), options), removed.size());
  const auto left = names_in(base.path());
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
  EXPECT_EQ(names_in(at("notes")), std::vector<std::string>{"keep.txt"}) << "nothing is removed through the link";
  EXPECT_EQ(names_in(at("tabulo-113-0123456789abcdef")), std::vector<std::string>{"inner"});

  // Another user's folders stay.
  options.uid += 1;
  // With no process running, 222 would now count as ended too, so the changed user id is what
  // keeps its folder and the count is 0.
  options.running = [](std::uint64_t) { return false; };
  EXPECT_EQ(env::sweep_leftover_temp_folders(env::Env::posix(), base.path(), options), 0u);
  // A base that does not exist counts as nothing to remove.
  EXPECT_EQ(env::sweep_leftover_temp_folders(env::Env::posix(), base / "missing", options), 0u);
}

}  // namespace
