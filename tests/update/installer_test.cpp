// Installing update packages: what an archive may hold, the swap of the whole installation folder
// with the previous one kept until the new version starts, refusals that leave the installation
// as it was, one installation at a time, and the restart (undone when the new program cannot start).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/forwarding_env.h"
#include "update/installer.h"
#include "update/package.h"
#include "update_fixture.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// A program that answers the test start and otherwise writes its name to $KV_RESTART_REPORT.
std::string app_script(const std::string& name) {
  // The test start exits before the echo, so it neither needs KV_RESTART_REPORT nor leaves a
  // report. The shell expands the variable when the script runs: app_script("old") then writes
  // "old" and a newline to the file named at that moment.
  return "[ \"$1\" = --update-readiness-probe ] && exit 0\necho " + name + " > \"$KV_RESTART_REPORT\"";
}

// Every entry of a package as the installer's reader checks it (the contents are skipped).
std::expected<std::vector<update::PackageEntry>, std::string> package_entries(std::string_view tar_gz,
                                                                              std::uint64_t max_unpacked) {
  update::PackageReader reader(tar_gz, max_unpacked);
  std::vector<update::PackageEntry> entries;
  for (;;) {
    auto e = reader.next();
    // next() has three outcomes: an error, a success holding nothing at the end of the archive,
    // and a success holding an entry. The error has to be ruled out before *e may be looked at.
    if (!e) return std::unexpected(e.error());
    if (!*e) return entries;
    entries.push_back(std::move(**e));
  }
}

// Looks only at the direct children of `parent`, where the installer keeps its working folders.
// The order of a directory listing is not fixed, so the result suits a comparison with the empty
// list but not one with several names.
std::vector<std::string> leftovers(const fs::path& parent) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(parent))
    if (e.path().filename().string().find(".update-") != std::string::npos) out.push_back(e.path().filename().string());
  return out;
}

// Holds an old installation in `app` and the contents of a new version in `fresh`, side by side in
// one temporary folder. Each has something the other lacks: old-only.txt shows that the old folder
// is in place, lib/data.txt that the new one is, and config.json, missing from `fresh`, can only
// reach the new version by being carried over.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // write_script creates the parent folder, so it comes before the plain write_file calls into
    // the same folder.
    test::write_script(app / "app", app_script("old"));
    test::write_file(app / "config.json", R"({"site":true})");
    test::write_file(app / "old-only.txt", "old");
    test::write_script(fresh / "app", app_script("new"));
    fs::create_directories(fresh / "lib");
    test::write_file(fresh / "lib" / "data.txt", "new data");
    // The target is relative to the folder of the link, so it still resolves after packing,
    // unpacking and the swap.
    fs::create_symlink("lib/data.txt", fresh / "current");
  }

  // By default this works on the real file system. Tests put a FolderMoves or an unpacking bound
  // into `o`, or pass another Env, to make one stage fail.
  std::expected<update::Handover, std::string> install(const std::string& tar_gz, update::InstallOptions o = {},
                                                       env::Env& files = env::Env::posix()) {
    return update::install_package(files, tar_gz, {app, "app"}, o);
  }

  // The installation is the old one, whole, and its program still runs.
  void expect_old_installation() {
    EXPECT_EQ(test::read_file(app / "old-only.txt"), "old");
    EXPECT_EQ(test::read_file(app / "config.json"), R"({"site":true})");
    // The probe argument makes the script exit with 0 at once, so this shows that it can be run
    // without needing a report file.
    EXPECT_EQ(test::run_program({(app / "app").string(), "--update-readiness-probe"}), 0);
    // After a refusal neither an unpacked new version nor a set-aside old one may remain beside
    // the installation.
    EXPECT_EQ(leftovers(t.path()), std::vector<std::string>{});
  }

  // `t` has to stay declared before `app` and `fresh`, because members are initialised in
  // declaration order and both paths are built from it.
  test::TempDir t;
  fs::path app = t.path() / "app", fresh = t.path() / "fresh";
};

// Steers the swap into a chosen failure and passes the other moves to the real system. As set up
// here, the exchange reports EINVAL, which sends the installer to its two-rename way, and the
// second of those renames fails.
class FailingMoves : public update::FolderMoves {
 public:
  // An errno value is returned, not thrown or left in errno; 0 lets the real exchange run.
  int exchange_error = EINVAL;
  int fail_rename_no = 2;  // which rename call fails (1-based); 0: none
  int renames = 0;
  int exchange(const fs::path& a, const fs::path& b) override {
    return exchange_error ? exchange_error : system.exchange(a, b);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    // The count rises before the comparison, so the first call is number 1 and a setting of 0
    // never matches. Failed calls are counted too.
    if (++renames == fail_rename_no) return EACCES;
    return system.rename(from, to);
  }
  update::SystemFolderMoves system{env::Env::posix()};
};

// The real file system, except that files opened through its folders fail their reads
// (`fail_reads`) or their writes (`fail_writes`) with EIO, as a failing disk does.
class FailingFilesEnv final : public test::ForwardingEnv {
 public:
  // Readers and writers keep a reference to this object and look at the flags on each call, so a
  // change also reaches files that are already open. The object has to outlive every file and
  // folder opened through it.
  bool fail_reads = false, fail_writes = false;

  env::IoResult<std::unique_ptr<env::Folder>> open_folder(const fs::path& p, env::LastLink last) override {
    // The wrapping starts here and spreads downwards: a held folder hands out held subfolders, and
    // wrapped readers and writers for its files.
    return held(inner_.open_folder(p, last));
  }

 private:
  // An unexpected value converts to an IoResult of any value type, so one helper serves reads,
  // appends and positioned writes.
  static std::unexpected<env::IoError> eio() { return std::unexpected(env::IoError{EIO}); }

  // Both ways of reading fail, while seek and stat still work, so the file opens normally and the
  // error shows up only when its contents are wanted.
  struct Reader final : env::ReadableFile {
    Reader(std::unique_ptr<env::ReadableFile> f, const FailingFilesEnv& env) : f_(std::move(f)), env_(env) {}
    env::IoResult<std::size_t> read(char* d, std::size_t n) override {
      return env_.fail_reads ? eio() : f_->read(d, n);
    }
    env::IoResult<std::size_t> read_at(std::uint64_t at, char* d, std::size_t n) override {
      return env_.fail_reads ? eio() : f_->read_at(at, d, n);
    }
    env::IoResult<> seek(std::uint64_t at) override { return f_->seek(at); }
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    std::unique_ptr<env::ReadableFile> f_;
    const FailingFilesEnv& env_;
  };
  struct Writer final : env::WritableFile {
    Writer(std::unique_ptr<env::WritableFile> f, const FailingFilesEnv& env) : f_(std::move(f)), env_(env) {}
    // Writes fail here and in write_at, but creating, syncing and closing do not, so the error has
    // to be noticed at the write itself.
    env::IoResult<> append(std::string_view d) override { return env_.fail_writes ? eio() : f_->append(d); }
    env::IoResult<> write_at(std::uint64_t at, std::string_view d) override {
      return env_.fail_writes ? eio() : f_->write_at(at, d);
    }
    env::IoResult<> sync() override { return f_->sync(); }
    env::IoResult<> close() override { return f_->close(); }
    void copy_access(const env::FileInfo& like) override { f_->copy_access(like); }
    env::IoResult<std::uint64_t> size() override { return f_->size(); }
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    std::unique_ptr<env::WritableFile> f_;
    const FailingFilesEnv& env_;
  };
  struct Held final : env::Folder {
    Held(std::unique_ptr<env::Folder> f, FailingFilesEnv& env) : f_(std::move(f)), env_(env) {}
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    env::IoResult<std::vector<std::string>> list() override { return f_->list(); }
    env::IoResult<env::FileInfo> stat_entry(const std::string& n) override { return f_->stat_entry(n); }
    env::IoResult<std::unique_ptr<env::Folder>> open_folder(const std::string& n) override {
      // Without wrapping again, files in subfolders would escape the injected failures.
      return env_.held(f_->open_folder(n));
    }
    env::IoResult<std::unique_ptr<env::ReadableFile>> open_file(const std::string& n) override {
      auto r = f_->open_file(n);
      if (!r) return r;
      return std::unique_ptr<env::ReadableFile>(std::make_unique<Reader>(std::move(*r), env_));
    }
    env::IoResult<std::unique_ptr<env::WritableFile>> create_file(const std::string& n, std::uint32_t bits) override {
      auto w = f_->create_file(n, bits);
      if (!w) return w;
      return std::unique_ptr<env::WritableFile>(std::make_unique<Writer>(std::move(*w), env_));
    }
    // Removals reach the real folder even while reads or writes fail, so the installer can still
    // clean up after itself, which expect_old_installation then checks.
    env::IoResult<> remove_entry(const std::string& n) override { return f_->remove_entry(n); }
    env::IoResult<> remove_folder(const std::string& n) override { return f_->remove_folder(n); }
    std::unique_ptr<env::Folder> f_;
    FailingFilesEnv& env_;
  };
  // A failed open is passed on as it is; otherwise the wrapper takes ownership of the real folder.
  env::IoResult<std::unique_ptr<env::Folder>> held(env::IoResult<std::unique_ptr<env::Folder>> f) {
    if (!f) return f;
    return std::unique_ptr<env::Folder>(std::make_unique<Held>(std::move(*f), *this));
  }
};

}  // namespace

TEST(UpdatePackage, EntriesThatCouldLeaveTheFolderAreRefused) {
  const std::string prefix = "The update package cannot be installed: ";
  // Names and link targets are judged by where they lead, step by step. For lib/../../x the depth
  // goes 1, 0, -1, which is outside; a link in lib starts at depth 1, so ../../x also ends at -1.
  const struct {
    std::vector<test::TarItem> items;
    std::string want;
  } cases[] = {
      {{{'0', "/etc/cron.d/x", "x"}}, "the entry /etc/cron.d/x has an absolute name"},
      {{{'0', "../x", "x"}}, "the entry ../x steps out of its folder"},
      {{{'0', "lib/../../x", "x"}}, "the entry lib/../../x steps out of its folder"},
      {{{'2', "link", "/etc/passwd"}}, "the link link points outside the package"},
      {{{'2', "lib/link", "../../x"}}, "the link lib/link points outside the package"},
      {{{'1', "hard", "app"}}, "the entry hard is of a kind that is not installed (type '1')"},
      {{{'3', "dev", ""}}, "the entry dev is of a kind that is not installed (type '3')"},
  };
  // At 1 MiB the bound is far above these tiny archives, so it cannot be the cause of a refusal.
  const std::uint64_t limit = 1 << 20;
  for (const auto& c : cases) {
    auto pkg = package_entries(test::gzip_of(test::tar_of(c.items)), limit);
    ASSERT_FALSE(pkg) << c.want;
    EXPECT_EQ(pkg.error(), prefix + c.want);
  }
  // Three items give two entries: "./" is the package folder itself and is not reported, and
  // ./a/./b is tidied to a/b. The link's target stays as written; from a, ../a/b climbs to the top
  // and comes down again, so it is allowed.
  auto ok = package_entries(
      test::gzip_of(test::tar_of({{'5', "./", ""}, {'0', "./a/./b", "x"}, {'2', "a/l", "../a/b"}})), limit);
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].path, "a/b");
  EXPECT_EQ((*ok)[0].size, 1u);
  EXPECT_EQ((*ok)[1].target, "../a/b");

  std::string gz = test::gzip_of(test::tar_of({{'0', "a", "x"}}));
  // A gzip file ends with 8 bytes of checksum and length. Cutting 9 also takes the last byte of
  // the compressed data, so the stream never reaches its end.
  EXPECT_EQ(package_entries(gz.substr(0, gz.size() - 9), limit).error(), prefix + "it is not a complete gzip file");
  EXPECT_EQ(package_entries(gz + "trailing", limit).error(),
            prefix + "it is not a complete gzip file (incorrect header check)");
  std::string tar = test::tar_of({{'0', "a", "x"}});
  // Byte 10 lies in the header's 100-byte name field. The checksum was computed before the change,
  // so it no longer matches.
  tar[10] ^= 1;
  EXPECT_EQ(package_entries(test::gzip_of(tar), limit).error(), prefix + "an archive header is damaged");
  tar = test::tar_of({{'0', "a", std::string(2000, 'x')}});
  // The first 1024 bytes are the 512-byte header and only 512 of the 2000 bytes it announces.
  EXPECT_EQ(package_entries(test::gzip_of(tar.substr(0, 1024)), limit).error(), prefix + "the archive is cut short");
}

TEST_F(InstallerTest, SwapsInTheNewVersionAndKeepsThePreviousUntilItStarts) {
  auto h = install(test::tar_gz_of_folder(fresh, t.path()));
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(test::read_file(app / "lib" / "data.txt"), "new data");
  // Reading through the link shows that it arrived and points into the new folder.
  EXPECT_EQ(test::read_file(app / "current"), "new data");
  EXPECT_FALSE(fs::exists(app / "old-only.txt"));
  EXPECT_EQ(test::read_file(app / "config.json"), R"({"site":true})");  // the site's settings move over
  // The previous version is moved aside whole, in the same parent folder, so putting it back takes
  // no copying.
  EXPECT_EQ(test::read_file(h->previous / "old-only.txt"), "old");
  EXPECT_EQ(h->previous.parent_path(), t.path());

  // While this installation holds its lock, no other may start, and the previous one stays.
  EXPECT_EQ(install(test::tar_gz_of_folder(fresh, t.path())).error(),
            "Another update of this installation is in progress.");
  update::remove_update_leftovers(env::Env::posix(), app);
  EXPECT_TRUE(fs::exists(h->previous));
  ::close(h->lock_fd);
  // Closing lock_fd released the lock; the same call a moment ago found it held and removed
  // nothing.
  update::remove_update_leftovers(env::Env::posix(), app);  // what the new version does when it starts
  EXPECT_EQ(leftovers(t.path()), std::vector<std::string>{});
}

TEST_F(InstallerTest, RefusalsLeaveTheInstallationAsItWas) {
  auto packed = [&](const std::vector<test::TarItem>& items) { return test::gzip_of(test::tar_of(items)); };
  const std::string ok_app = "#!/bin/sh\nexit 0\n";
  // The link cases need more than a look at the text. p/r to q/.. reads as p, but q leads to the
  // top of the package, so its parent lies outside. The second "app" fails because unpacking
  // creates files only where none exists and does not overwrite an earlier entry.
  const struct {
    std::string package;
    std::string want;
  } cases[] = {
      {packed({{'0', "other", ok_app, 0755}}), "The update package cannot be installed: it has no program file app"},
      {packed({{'0', "app", "#!/bin/sh\nexit 3\n", 0755}}),
       "The new version could not be started (it ended with exit code 3); the installed version was left as it was"},
      {packed({{'0', "app", ok_app, 0755}, {'5', "p", ""}, {'2', "p/q", ".."}, {'2', "p/r", "q/.."}}),
       "The update package cannot be installed: the link p/r points outside the package"},
      {packed({{'0', "app", ok_app, 0755}, {'2', "l", "."}, {'2', "m", "l/../.."}}),
       "The update package cannot be installed: the link m points outside the package"},
      {packed({{'0', "app", ok_app, 0755}, {'2', "dangling", "nothing"}}),
       "The update package cannot be installed: the link dangling points at nothing in the package"},
      {packed({{'0', "app", ok_app, 0755}, {'5', "lib", ""}, {'2', "l", "lib"}, {'0', "l/evil", "x"}}),
       "The update package cannot be installed: the entry l/evil lies below a link or a file"},
      {packed({{'0', "app", ok_app, 0755}, {'0', "app", ok_app, 0755}}),
       "Could not unpack the update (app): File exists (os error 17)"},
      {"not gzip at all",
       "The update package cannot be installed: it is not a complete gzip file (incorrect header check)"},
  };
  for (const auto& c : cases) {
    auto h = install(c.package);
    ASSERT_FALSE(h) << c.want;
    EXPECT_EQ(h.error(), c.want);
    // The cases share one installation, so this also makes sure that the next one starts from an
    // intact folder.
    expect_old_installation();
  }
}

TEST_F(InstallerTest, APackageThatInflatesPastItsBoundIsRefusedWhileUnpacking) {
  // A few KiB of gzip that would unpack to 8 MiB, against a bound of 1 MiB (what the disk has room
  // for, say): refused once the bound is passed, long before the end of the archive.
  const std::string ok_app = "#!/bin/sh\nexit 0\n";
  const std::string bomb =
      test::gzip_of(test::tar_of({{'0', "app", ok_app, 0755}, {'0', "filler", std::string(8 << 20, '\0')}}));
  // Shows that the compressed size gives no hint: only counting the bytes as they are unpacked can
  // catch this package.
  ASSERT_LT(bomb.size(), 64u << 10);
  auto h = install(bomb, {.max_unpacked = 1 << 20});
  ASSERT_FALSE(h);
  EXPECT_EQ(
      h.error(),
      "The update package cannot be installed: it unpacks to more than 1 MiB, more than this installation can take (at "
      "most 512 MiB, and no more than the free space on its disk)");
  expect_old_installation();
  // The same package within its bound installs.
  h = install(bomb, {.max_unpacked = 9 << 20});
  ASSERT_TRUE(h) << h.error();
  ::close(h->lock_fd);
}

TEST_F(InstallerTest, AFailedSwapLeavesTheOldInstallationWholeAndRunnable) {
  const std::string pkg = test::tar_gz_of_folder(fresh, t.path());
  FailingMoves exchange_refused;  // the exchange itself fails: nothing moved
  // EBUSY is a real failure and not a sign that exchanging is unavailable. Had the installer gone
  // on to the renames, the second would have failed and the text would say "Permission denied".
  exchange_refused.exchange_error = EBUSY;
  EXPECT_EQ(install(pkg, {.moves = &exchange_refused}).error(),
            "Could not swap in the new version (Device or resource busy (os error 16)); the installed version was left "
            "as it was");
  expect_old_installation();

  FailingMoves second_rename_fails;  // no exchange here: the first rename is undone
  EXPECT_EQ(
      install(pkg, {.moves = &second_rename_fails}).error(),
      "Could not swap in the new version (Permission denied (os error 13)); the installed version was left as it was");
  // The three calls are the old folder moving aside, the new one failing to move in, and the old
  // one moving back.
  EXPECT_EQ(second_rename_fails.renames, 3);
  expect_old_installation();

  FailingMoves renames_only;  // no exchange, both renames work
  // With both renames working, the outcome has to be the same as after an exchange.
  renames_only.fail_rename_no = 0;
  auto h = install(pkg, {.moves = &renames_only});
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(test::read_file(app / "lib" / "data.txt"), "new data");
  EXPECT_EQ(test::read_file(h->previous / "old-only.txt"), "old");
  ::close(h->lock_fd);
}

// The installation's "config.json" (the site's settings) goes over to the new version whole or the
// update stops: a read or a write of its copy that fails leaves the installed version as it was,
// running, and says why.
TEST_F(InstallerTest, ACarriedOverFileThatCannotBeCopiedStopsTheUpdate) {
  const std::string pkg = test::tar_gz_of_folder(fresh, t.path());
  const std::string carry = "Could not carry the installation's config.json over to the new version (";
  const std::string kept = "); the installed version was left as it was";
  const struct {
    bool reads, writes;
    std::string want;
  } cases[] = {
      {true, false, carry + "cannot read config.json: Input/output error (os error 5)" + kept},
      {false, true, carry + "cannot write config.json: Input/output error (os error 5)" + kept},
  };
  for (const auto& c : cases) {
    FailingFilesEnv failing;
    failing.fail_reads = c.reads;
    failing.fail_writes = c.writes;
    // The package is already in memory, so a failing read can only concern the installation's own
    // files. A failing write would hit the first file created through these folders, and the
    // expected text requires that to be config.json.
    auto h = install(pkg, {}, failing);
    ASSERT_FALSE(h) << c.want;
    EXPECT_EQ(h.error(), c.want);
    expect_old_installation();
  }
  // Something other than a file under that name cannot be carried over either.
  fs::remove(app / "config.json");
  fs::create_directory(app / "config.json");
  auto h = install(pkg);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), carry + "config.json is not a regular file" + kept);
  // expect_old_installation cannot be used here, since it reads config.json as a file; the parts
  // that still apply are checked one by one.
  EXPECT_EQ(leftovers(t.path()), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(app / "old-only.txt"), "old");
}

TEST_F(InstallerTest, SharedFoldersAreNeverReplaced) {
  // These are judged as paths alone. /opt itself is shared, but a folder of its own below it is
  // not.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/opt", "/"})
    EXPECT_FALSE(update::check_unshared_folder(dir)) << dir;
  EXPECT_TRUE(update::check_unshared_folder("/opt/tabulo"));
  // Nothing but the program lies in this folder, so it is refused for being called bin and not for
  // what it holds.
  const fs::path bin = t.path() / "bin";
  test::write_script(bin / "app", app_script("old"));
  EXPECT_EQ(update::install_package(env::Env::posix(), test::tar_gz_of_folder(fresh, t.path()), {bin, "app"}).error(),
            "This installation cannot update itself: " + bin.string() +
                " is shared with other programs, and an update replaces the whole program folder.");
  EXPECT_EQ(leftovers(t.path()), std::vector<std::string>{});
}

TEST_F(InstallerTest, RestartStartsTheNewVersionOrPutsThePreviousBack) {
  const fs::path report = t.path() / "report";
  // Set before the fork, so that the child and the program it turns into inherit it.
  setenv("KV_RESTART_REPORT", report.c_str(), 1);
  // A successful restart replaces the calling process, so it has to happen in a child. Exit code
  // 99 means that restart_installed returned, and _exit keeps the child from running the test
  // program's own exit handlers.
  auto restart_in_child = [&](const update::Handover& h) {
    pid_t pid = fork();
    if (pid == 0) {
      update::SystemFolderMoves moves(env::Env::posix());
      update::restart_installed(h, {"ignored", "--flag"}, moves);
      _exit(99);
    }
    int status = 0;
    // The started program keeps the child's process id, so this waits for the program itself and
    // the report is complete once it returns.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  auto h = install(test::tar_gz_of_folder(fresh, t.path()));
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(restart_in_child(*h), 0);
  EXPECT_EQ(test::read_file(report), "new\n");
  ::close(h->lock_fd);

  // A new program that cannot be started: the previous installation comes back and runs.
  fs::remove_all(h->previous);
  // Turns the installed new version back into an old one by hand, with the marker file that the
  // last check looks for.
  test::write_script(app / "app", app_script("old"));
  test::write_file(app / "old-only.txt", "old");
  h = install(test::tar_gz_of_folder(fresh, t.path()));
  ASSERT_TRUE(h) << h.error();
  // Taken away only after install() has made its test start, so the failure first appears at the
  // restart. Without any execute permission even root cannot start the file.
  fs::permissions(app / "app", fs::perms::owner_read | fs::perms::owner_write);
  // 0 and not 99: the same call puts the previous folder back and starts its program.
  EXPECT_EQ(restart_in_child(*h), 0);
  EXPECT_EQ(test::read_file(report), "old\n");
  EXPECT_EQ(test::read_file(app / "old-only.txt"), "old");
  ::close(h->lock_fd);
  unsetenv("KV_RESTART_REPORT");
}
