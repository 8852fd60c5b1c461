// Readiness checks of an installation folder: free space of the volume that holds it, a write
// probe, and a test program started from it (bounded in time), each with its texts.
#include <gtest/gtest.h>

#include <chrono>

#include "support/patience.h"
#include "update/readiness.h"
#include "update_fixture.h"

using namespace kv;
namespace fs = std::filesystem;

TEST(UpdateReadiness, DiskCheckThresholdAndTexts) {
  // 262,144,000 bytes are exactly 250 times 1024 times 1024, so the threshold itself passes.
  auto ok = update::disk_space_check(update::Volume{"/data", 262'144'000});
  EXPECT_TRUE(ok.passed);
  EXPECT_EQ(ok.detail, "250 MB free on /data (need 250 MB)");
  EXPECT_FALSE(ok.it_action);

  auto low = update::disk_space_check(update::Volume{"/data", 262'143'999});
  EXPECT_FALSE(low.passed);
  // One byte less is shown as 249 because the figure is rounded down; rounded to the nearest it
  // would read "250 MB free (need 250 MB)" beside a failure.
  EXPECT_EQ(low.detail, "249 MB free on /data (need 250 MB)");
  EXPECT_EQ(low.it_action, "Free up disk space on the install volume.");

  // An unknown volume counts as passed, so a machine that cannot report its free space is not kept
  // from updating.
  auto skipped = update::disk_space_check(std::nullopt);
  EXPECT_TRUE(skipped.passed);
  EXPECT_EQ(skipped.detail, "Could not determine free space for the install volume; skipped this check.");
  EXPECT_EQ(
      rec::to_json(skipped),
      R"({"id":"disk_space","name":"Enough free disk space","passed":true,"detail":"Could not determine free space for the install volume; skipped this check.","it_action":null})");
}

TEST(UpdateReadiness, VolumeIsTheLongestMountPointThatHoldsTheFolder) {
  // Unsorted and with one entry twice, so the answer may not depend on order. /opt/appsx/t begins
  // with the text of both /opt/apps and /opt/app but lies in neither, which leaves /opt.
  const std::vector<std::string> mounts{"/", "/opt", "/opt/apps", "/opt/app", "/opt/apps", "/home"};
  const struct {
    const char *folder, *want;
  } cases[] = {
      {"/opt/apps/tabulo", "/opt/apps"},
      {"/opt/apps", "/opt/apps"},
      {"/opt/appsx/t", "/opt"},
      {"/opt/app/t", "/opt/app"},
      {"/srv/t", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::holding_mount_point(mounts, c.folder), c.want) << c.folder;
  EXPECT_FALSE(update::holding_mount_point({"/opt"}, "/home/u"));
  // The machine's own list holds the root, so a temporary folder always has a volume.
  test::TempDir t;
  auto v = update::volume_of(env::Env::posix(), t.path());
  ASSERT_TRUE(v);
  EXPECT_GT(v->free_bytes, 0u);
}

TEST(UpdateReadiness, WriteProbe) {
  test::TempDir t;
  auto ok = update::check_install_dir_writable(env::Env::posix(), t.path());
  EXPECT_TRUE(ok.passed);
  EXPECT_EQ(ok.detail, "Wrote and removed a test file in " + t.path().string());
  EXPECT_FALSE(fs::exists(t.path() / ".update-write-probe.tmp"));

  // A folder in the probe file's place cannot be written, whoever runs the check.
  fs::create_directory(t.path() / ".update-write-probe.tmp");
  auto blocked = update::check_install_dir_writable(env::Env::posix(), t.path());
  EXPECT_FALSE(blocked.passed);
  EXPECT_EQ(blocked.detail, "Could not write to " + t.path().string() + " (Is a directory (os error 21))");
  EXPECT_EQ(blocked.it_action, "Grant the signed-in user write access to " + t.path().string() +
                                   ", or check folder redirection / roaming-profile locks on this machine.");
}

TEST(UpdateReadiness, TestProgramFromTheFolder) {
  test::TempDir t;
  const fs::path dir = t.path() / "app";
  fs::create_directories(dir);
  const std::string shown = dir.string();
  test::write_script(t.path() / "fails.sh", "exit 1");
  // exec turns the shell into sleep, so ending the started process ends the sleep too and leaves
  // no child behind.
  test::write_script(t.path() / "hangs.sh", "exec sleep 30");
  test::write_file(t.path() / "garbage", "not a program");
  // With execute permission the start gets as far as the file's contents and fails with "Exec
  // format error"; without it the error would be about permission.
  fs::permissions(t.path() / "garbage", fs::perms::owner_all);
  // The sources lie outside `dir` and are copied into it before the start. That is why a missing
  // source is reported as a failure to write the test program and not as a failure to start it.
  const struct {
    std::expected<fs::path, std::string> source;
    std::string detail;
    // The program's own limit for the test program, scaled: a copy of the program that starts
    // takes its time on a busy machine.
    std::chrono::milliseconds limit{test::patience(std::chrono::seconds(20))};
  } cases[] = {
      {test::restarted_app(), "A copy of this application ran successfully from the install folder."},
      {t.path() / "fails.sh", "Blocked: a test program in " + shown + " was blocked from running."},
      {t.path() / "garbage",
       "Blocked: a test program in " + shown + " could not be started (Exec format error (os error 8))."},
      {t.path() / "hangs.sh", "Blocked: a test program in " + shown + " did not finish within 300 ms.",
       std::chrono::milliseconds(300)},
      {t.path() / "missing",
       "Blocked: could not write a test program to " + shown + " (No such file or directory (os error 2))."},
      {std::unexpected(std::string("cannot locate the running executable: gone")),
       "Blocked: cannot locate the running executable: gone."},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto check = update::check_install_dir_executable(env::Env::posix(), dir, {c.source, c.limit});
    // Guards the time limit: the hanging script must be given up about 300 ms after its start,
    // with some allowance for a busy machine, and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + test::patience(std::chrono::seconds(5)));
    EXPECT_EQ(check.detail, c.detail);
    // The expected verdict is read from the text, so a new failing case needs a detail that starts
    // with "Blocked".
    EXPECT_EQ(check.passed, !c.detail.starts_with("Blocked"));
    EXPECT_EQ(check.it_action.has_value(), !check.passed);
    // The copy has to be gone after failures and timeouts too, not just after a good run.
    EXPECT_FALSE(fs::exists(dir / "update-readiness-probe.exe")) << c.detail;
  }
}

TEST(UpdateReadiness, FailedChecksInOrder) {
  std::vector<records::PreflightCheck> checks{
      {"a", "A", true, "", {}}, {"b", "B", false, "", {}}, {"c", "C", false, "", {}}};
  EXPECT_EQ(update::failed_check_ids(checks), (std::vector<std::string_view>{"b", "c"}));
  EXPECT_EQ(update::failed_check_names(checks), (std::vector<std::string>{"B", "C"}));
  checks[1].passed = checks[2].passed = true;
  EXPECT_TRUE(update::failed_check_ids(checks).empty());
  EXPECT_TRUE(update::failed_check_names(checks).empty());
}

TEST(UpdateReadiness, SequenceRemovesLeftoversAndListsFailuresInOrder) {
  test::TempDir t;
  const fs::path dir = t.path();
  // Plain files under both probe names, as an interrupted run would leave them, must not get in
  // the way of a new run.
  test::write_file(dir / ".update-write-probe.tmp", "old");
  test::write_file(dir / "update-readiness-probe.exe", "old");
  auto report = update::run_readiness_checks(env::Env::posix(), dir, {test::restarted_app()});
  // This also needs 250 MB free on the volume of the temporary folder, since the disk check is
  // part of the result.
  EXPECT_TRUE(report.ok);
  ASSERT_EQ(report.checks.size(), 3u);
  EXPECT_EQ(report.checks[0].id, "disk_space");
  EXPECT_EQ(report.checks[1].id, "install_dir_writable");
  EXPECT_EQ(report.checks[2].id, "install_dir_executable");
  EXPECT_FALSE(fs::exists(dir / ".update-write-probe.tmp"));
  EXPECT_FALSE(fs::exists(dir / "update-readiness-probe.exe"));

  // Folders in both probe files' places survive the clean-up and fail both checks.
  fs::create_directory(dir / ".update-write-probe.tmp");
  fs::create_directory(dir / "update-readiness-probe.exe");
  // A failed check does not end the sequence: the third still runs and reports after the second
  // has failed.
  report = update::run_readiness_checks(env::Env::posix(), dir, {test::restarted_app()});
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.checks[0].passed);
  EXPECT_FALSE(report.checks[1].passed);
  EXPECT_FALSE(report.checks[2].passed);
  // The test program is created only where nothing lies yet, so a folder gives "File exists",
  // while the write probe opens its file in place and reports "Is a directory".
  EXPECT_EQ(report.checks[2].detail,
            "Blocked: could not write a test program to " + dir.string() + " (File exists (os error 17)).");
}
