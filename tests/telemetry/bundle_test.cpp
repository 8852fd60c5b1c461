// The diagnostics bundle read back with the zip reader: entry names, order, method, time and
// contents; the summary lines; and the failures.
#include <minizip/unzip.h>
#include <unistd.h>

#include "fixture.h"
#include "support/mem_env.h"
#include "telemetry/bundle.h"
#include "telemetry/log.h"

using namespace kv::telemetry;
using namespace kv::telemetry::testing;

namespace {

// Exports diagnostics bundles and then opens the finished archives to check what really landed in
// them. read_zip turns an archive into a list of Entry values in stored order, so the tests can
// check positions as well as contents. The summary, the choice of log files and the failure texts
// all depend on the process-wide state() that the fixture resets. Tests that change it do so in a
// small block holding its mutex, and leave that block before they export. The last test swaps the
// disk for an in-memory environment to make single file operations fail.
struct Entry {
  std::string name;
  int method;
  unsigned long dos_date;
  std::string content;
};

// An archive that cannot be opened is recorded as a failure but still gives an empty list, so
// callers check the size before they index into it.
std::vector<Entry> read_zip(const fs::path& p) {
  std::vector<Entry> out;
  unzFile z = unzOpen64(p.c_str());
  EXPECT_TRUE(z) << p;
  if (!z) return out;
  // The end of the directory and a read error both stop this loop; the callers' exact entry counts
  // tell them apart.
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info;
    char name[256];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    Entry e{name, static_cast<int>(info.compression_method), info.dosDate, {}};
    EXPECT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    char buf[4096];
    // The read returns the byte count, 0 at the end and a negative number on an error. The entry
    // has to be read to its end, because minizip compares the CRC on closing only when all the
    // data was consumed.
    for (int n; (n = unzReadCurrentFile(z, buf, sizeof buf)) > 0;) e.content.append(buf, n);
    EXPECT_EQ(unzCloseCurrentFile(z), UNZ_OK) << name;  // checks the CRC
    out.push_back(std::move(e));
  }
  unzClose(z);
  return out;
}

class Bundle : public TelemetryTest {};

TEST_F(Bundle, SummaryAndLogInOrder) {
  // The 42 ms are there to be dropped: generated_at is expected as whole seconds, 09:05:07Z.
  clock.hold(1738314307042);  // 2025-01-31T09:05:07.042Z
  log_event(Level::Info, "first");
  fs::create_directories(config);
  // With this file present and no network counterpart, one presence flag must read true and the
  // other false.
  write_file(config / "config.json", "{}");
  // Taken before the export, which appends its own record to the same log once the bundle is
  // finished; that record is not part of the bundled copy.
  std::string log_before = read_file(app_log());
  fs::path dest = dir / "bundle.zip";

  auto r = export_diagnostics_bundle("9.8.7", dest.string(), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, dest.string());
  EXPECT_EQ(r->files, (std::vector<std::string>{"diagnostics.txt", "app.log"}));
  EXPECT_EQ(r->bytes, fs::file_size(dest));
  EXPECT_FALSE(fs::exists(dir / "bundle.zip.tmp"));

  auto entries = read_zip(dest);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, 8) << e.name;               // deflate
    // The upper 16 bits hold the date: 0x0021 is year 0 counted from 1980, month 1, day 1. The
    // lower 16 bits, the time, are 0. The stamp is therefore independent of the held clock.
    EXPECT_EQ(e.dos_date, 0x00210000ul) << e.name;  // 1980-01-01 00:00:00
  }
  EXPECT_EQ(entries[0].name, "diagnostics.txt");
  EXPECT_EQ(entries[1].name, "app.log");
  EXPECT_EQ(entries[1].content, log_before);

  std::vector<std::string> keys, values;
  std::istringstream in(entries[0].content);
  for (std::string l; std::getline(in, l);) {
    // Splitting at a colon plus blank keeps values that contain colons whole, such as the time in
    // generated_at.
    auto colon = l.find(": ");
    ASSERT_NE(colon, std::string::npos) << l;
    keys.push_back(l.substr(0, colon));
    values.push_back(l.substr(colon + 2));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "app_version", "os", "os_build", "arch", "session",
                                            "uptime_s", "log_dir", "config_dir", "config_json_present",
                                            "network_json_present", "telemetry_cloud_enabled", "telemetry_endpoint",
                                            "signed_in", "client", "enhanced_logging_until"}));
  // Positions count from 0 in the key list above: 9 and 10 are the two file flags, 15 is
  // enhanced_logging_until.
  EXPECT_EQ(values[0], "2025-01-31T09:05:07Z");
  EXPECT_EQ(values[1], "9.8.7");
  EXPECT_EQ(values[4], "x86_64");
  EXPECT_EQ(values[5], session());
  EXPECT_EQ(values[7], logs.string());
  EXPECT_EQ(values[9], "true");
  EXPECT_EQ(values[10], "false");
  EXPECT_EQ(values[11], "false");
  EXPECT_EQ(values[13], "false");
  EXPECT_EQ(values[15], "off");
  EXPECT_EQ(entries[0].content.back(), '\n');

  auto lines = lines_of(app_log());
  // The record states the archive's final size, so it can only be written after the archive is
  // complete, which makes it the last line.
  EXPECT_NE(lines.back().find("[INFO] diagnostic_bundle_saved session=" + session() +
                              " bytes=" + std::to_string(r->bytes) + " files=2"),
            std::string::npos);
}

TEST_F(Bundle, BackupsFollowTheLog) {
  // Written oldest first, so the expected order, newest to oldest, cannot come from the order of
  // creation.
  write_file(logs / "app.log.2", "oldest\n");
  write_file(logs / "app.log.1", "older\n");
  log_event(Level::Info, "now");
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    // The clock is not held in this test, so the system's time is already past this end. The
    // summary is still expected to show the stored end and not "off".
    s.enhanced_until = 1738314000000;  // passed, not yet noticed
    s.settings_folder.reset();
  }
  auto r = export_diagnostics_bundle("1", (dir / "b.zip").string(), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, (std::vector<std::string>{"diagnostics.txt", "app.log", "app.log.1", "app.log.2"}));
  auto entries = read_zip(dir / "b.zip");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].content, "older\n");
  EXPECT_EQ(entries[3].content, "oldest\n");
  // Without a settings folder there is nowhere to look, so the flags say "unknown", as distinct
  // from "false" for a folder that lacks the file. The line breaks in the pattern pin three whole,
  // adjacent lines.
  EXPECT_NE(entries[0].content.find("\nconfig_dir: \nconfig_json_present: unknown\nnetwork_json_present: unknown\n"),
            std::string::npos);
  EXPECT_NE(entries[0].content.find("\nenhanced_logging_until: 2025-01-31T09:00:00Z\n"), std::string::npos);
}

TEST_F(Bundle, Failures) {
  fs::path dest = dir / "out.zip";
  // No log file yet, or no log folder: nothing is created.
  auto r = export_diagnostics_bundle("1", dest.string(), kv::env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No log file has been written yet");
  EXPECT_FALSE(fs::exists(dest));
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.log_folder.reset();
  }
  r = export_diagnostics_bundle("1", dest.string(), kv::env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No log file has been written yet");
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    // Put back so that the next event creates the log; the export then gets past the missing-log
    // check and fails on the destination instead.
    s.log_folder = logs;
  }

  log_event(Level::Info, "x");
  fs::path missing = dir / "no-such-folder" / "b.zip";
  r = export_diagnostics_bundle("1", missing.string(), kv::env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not create " + missing.string() + ": No such file or directory");
  // The failure record repeats the text returned to the caller.
  EXPECT_NE(lines_of(app_log()).back().find("[ERROR] diagnostic_bundle_failed session=" + session() +
                                            " error=Could not create " + missing.string()),
            std::string::npos);
}

// Another user who may write the folder plants links where the bundle's temporary file could go,
// and at the bundle's own name: the bundle never writes through them.
TEST_F(Bundle, PlantedLinksInASharedFolderAreNeverWrittenThrough) {
  log_event(Level::Info, "first");
  const fs::path shared = dir / "shared", victim = dir / "victim.txt";
  fs::create_directory(shared);
  // Mode 1777, as on /tmp: everyone may create files here, but the sticky bit keeps users from
  // removing or renaming each other's.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  write_file(victim, "the victim's own file");
  const fs::path dest = shared / "bundle.zip";
  fs::create_symlink(victim, shared / "bundle.zip.tmp");
  // Takes the numbers 0 to 39 under this process's id; with the ".tmp" link that makes the 41
  // links counted below.
  for (int n = 0; n < 40; ++n)
    fs::create_symlink(victim,
                       shared / (".bundle.zip." + std::to_string(::getpid()) + "." + std::to_string(n) + ".partial"));

  auto r = export_diagnostics_bundle("1", dest.string(), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(victim), "the victim's own file");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(read_zip(dest).size(), 2u);
  std::size_t links = 0, others = 0;
  // symlink_status looks at the link itself. Following it would report the victim, a regular file,
  // and every link would be counted among the others.
  for (const auto& e : fs::directory_iterator(shared)) (fs::is_symlink(e.symlink_status()) ? links : others)++;
  EXPECT_EQ(links, 41u);  // left as they were
  EXPECT_EQ(others, 1u);  // the bundle, and no temporary file

  // A link at the bundle's name made by another user in the shared folder is replaced, not
  // followed (as the system itself refuses to follow it). Changing a link's owner needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link as another user";
  // The bundle from the first export has to go first, since create_symlink fails on a name that
  // exists.
  fs::remove(dest);
  fs::create_symlink(victim, dest);
  // lchown changes the owner of the link; chown would follow it and change the victim instead.
  ASSERT_EQ(::lchown(dest.c_str(), 65534, 65534), 0);
  r = export_diagnostics_bundle("1", dest.string(), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(victim), "the victim's own file");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(read_zip(dest).size(), 2u);
}

TEST_F(Bundle, AFailedWriteKeepsTheEarlierBundle) {
  log_event(Level::Info, "first");
  kv::env::MemEnv env;
  env.put("/out/b.zip", "earlier bundle");
  // These operations fail at different stages, the rename after the whole archive has been
  // written. Each pass must leave the environment as it found it, since the next one starts from
  // the same earlier bundle.
  for (auto op : {kv::env::MemEnv::Op::Write, kv::env::MemEnv::Op::Close, kv::env::MemEnv::Op::Rename}) {
    env.fail_nth(op, 1);
    auto r = export_diagnostics_bundle("1", "/out/b.zip", env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not create /out/b.zip: No space left on device");
    EXPECT_EQ(env.contents("/out/b.zip"), "earlier bundle");
    // The earlier bundle is the sole file left, so a failed export also removes its temporary
    // file.
    EXPECT_EQ(env.files(), std::vector<std::string>{"/out/b.zip"});
  }
  // With no failure armed, the same call now replaces the earlier bundle.
  auto r = export_diagnostics_bundle("1", "/out/b.zip", env);
  ASSERT_TRUE(r) << r.error();
  // Zip files start with the letters PK, which the earlier text does not.
  EXPECT_EQ(env.contents("/out/b.zip")->substr(0, 2), "PK");
  EXPECT_EQ(r->bytes, env.contents("/out/b.zip")->size());
}

}  // namespace
