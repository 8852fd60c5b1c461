// Closing the window while work runs: what the question and the next start say, the record that
// carries it across, the stop itself (outputs fail and are abandoned, uploads pause) and how long
// the dispatcher counts a command as running, and the notices waiting for the page.
#include "shell/closing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/json.h"
#include "env/atomic_write.h"
#include "env/staged_output.h"
#include "shell/command.h"
#include "shell/dispatcher.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "shell/services.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"
#include "upload/pause_registry.h"
#include "upload/upload_state.h"

using namespace kv;
using namespace kv::shell;
namespace fs = std::filesystem;

namespace {

// A fixed moment, so that whole records can be compared as text; it reads back equal because it is
// a whole number of seconds, the precision the record's time has.
const auto kClosedAt = std::chrono::system_clock::from_time_t(1'780'000'000);  // 2026-05-28T20:26:40Z

}  // namespace

namespace {

using State = WorkFile::State;
// Takes existed before append, whereas WorkFile holds append first, so the initialiser swaps them.
// With file(p, State::Open, true) the file was there before and is being replaced; a further true
// means rows are being added to it.
WorkFile file(std::string path, State state, bool existed = false, bool append = false) {
  return {std::move(path), state, append, existed};
}
WorkSnapshot::Item item(WorkKind kind, WorkSubject subject, std::vector<WorkFile> files) {
  return {kind, std::move(subject), std::move(files)};
}
// An upload the upload service has taken on (its state is kept when it stops), or not yet.
WorkSnapshot::Item upload_of(std::string archive, bool resumable = true) {
  // The archive's full path goes into the subject as well as its file name: the name is what the
  // user reads, the path is what saved upload states are matched by. There is no folder, so a hold
  // on an export does not take the upload for a step of its own.
  WorkSnapshot::Item u{WorkKind::Upload, {fs::path(archive).filename().string(), "", {}, archive}, {}};
  u.resumable = resumable;
  u.fingerprinted = resumable;
  return u;
}
// An upload whose last part is on its way, past its last look at the pause flag.
WorkSnapshot::Item finishing_upload(std::string archive, bool fingerprinted = true) {
  // Starts from a resumable upload, so the fingerprint is the only thing that decides whether a
  // resume is promised if the last part does not finish in time.
  WorkSnapshot::Item u = upload_of(std::move(archive));
  u.fingerprinted = fingerprinted;
  u.finishing = true;
  return u;
}
// The hold names /out, the folder the cases below export into, so that items working there fold
// into its line. kept lists files already finished; a non-empty archive means the run had come to
// its end.
WorkSnapshot::Held export_hold(std::vector<std::string> kept = {}, std::string archive = {}) {
  return {WorkKind::Export, {"w1", "export", "Ward returns", "/out"}, std::move(kept), std::move(archive)};
}

}  // namespace

// Each snapshot is put through both close_question and interrupted_work_lines, so the promise made
// before the close and the report after it are checked against the same work.
TEST(Closing, QuestionAndNoticeSayWhatStopsAndWhatIsKept) {
  struct Case {
    const char* what;
    // The items come first and the holds second; an empty first list with a hold is a run caught
    // between two commands.
    WorkSnapshot running;
    const char* question;  // the line of the question
    const char* notice;    // the line of the next start's notice
  };
  const WorkSubject to_second{"second.csv", "/out", {"/out/second.csv"}};
  // A file being added to does not count as finished even if it is in the kept list. In the group
  // case kept holds a.csv and Group.csv while Group.csv is open for appending, so only a.csv is
  // reported as already exported, and Group.csv gets a warning that it is not the whole group.
  // With two finished files the wording turns plural.
  const Case cases[] = {
      {"an export on its own, writing",
       {{item(WorkKind::Export, to_second, {file("/out/second.csv", State::Open)})}, {}},
       "The export to second.csv stops, and nothing is written under that name.",
       "The export to second.csv was stopped, and nothing was written under that name: run it again."},
      {"an export over an earlier file, not begun",
       {{item(WorkKind::Export, to_second, {file("/out/second.csv", State::Planned, true)})}, {}},
       "The export to second.csv stops, and nothing is written under that name. The earlier /out/second.csv stays as "
       "it was.",
       "The export to second.csv was stopped, and nothing was written under that name: run it again. The earlier "
       "/out/second.csv is still there as it was."},
      {"a group member adding rows",
       {{item(WorkKind::Export, {"group.csv", "/out", {"/out/group.csv"}},
              {file("/out/group.csv", State::Open, true, true)})},
        {}},
       "The export to group.csv stops. The rows it was adding to group.csv are taken out again.",
       "The export to group.csv was stopped. The rows it had added to group.csv were taken out again."},
      {"an export run between two of its steps",
       {{}, {export_hold({"/out/a.csv"})}},
       "The export of \"Ward returns\" stops. The file already exported (a.csv) stays in /out; no archive is made.",
       "The export of \"Ward returns\" was stopped. The file it exported (a.csv) is still in /out, but no archive was "
       "made: export the data set again to make one."},
      {"an export run writing its second file",
       {{item(WorkKind::Export, {"b.csv", "/out", {"/out/b.csv"}}, {file("/out/b.csv", State::Open)})},
        {export_hold({"/out/a.csv"})}},
       "The export of \"Ward returns\" stops while it writes b.csv, which is not kept. The file already exported "
       "(a.csv) stays in /out; no archive is made.",
       "The export of \"Ward returns\" was stopped while it wrote b.csv, which was not kept. The file it exported "
       "(a.csv) is still in /out, but no archive was made: export the data set again to make one."},
      {"an export run writing its first file",
       {{item(WorkKind::Export, {"a.csv", "/out", {"/out/a.csv"}}, {file("/out/a.csv", State::Open)})},
        {export_hold()}},
       "The export of \"Ward returns\" stops while it writes a.csv, which is not kept. Nothing of this export is kept.",
       "The export of \"Ward returns\" was stopped while it wrote a.csv, which was not kept. Nothing of this export "
       "was kept: export the data set again."},
      {"an export run adding a group's second member",
       {{item(WorkKind::Export, {"Group.csv", "/out", {"/out/Group.csv"}},
              {file("/out/Group.csv", State::Open, true, true)})},
        {export_hold({"/out/a.csv", "/out/Group.csv"})}},
       "The export of \"Ward returns\" stops while it adds rows to Group.csv. Group.csv keeps only the rows exported "
       "before, not the whole group. The file already exported (a.csv) stays in /out; no archive is made.",
       "The export of \"Ward returns\" was stopped while it added rows to Group.csv. Group.csv holds only the rows "
       "exported before the stop, not the whole group: delete it, or export the data set again. The file it exported "
       "(a.csv) is still in /out, but no archive was made: export the data set again to make one."},
      {"an export run making its archive",
       {{item(WorkKind::Archive, {"W.tgz", "/out", {"/out/W.tgz"}}, {file("/out/W.tgz", State::Open)})},
        {export_hold({"/out/a.csv", "/out/b.csv"})}},
       "The export of \"Ward returns\" stops while it makes its archive (W.tgz), which is not made. The 2 files "
       "already exported (a.csv and b.csv) stay in /out; no archive is made.",
       "The export of \"Ward returns\" was stopped while it made its archive (W.tgz), which was not made. The 2 files "
       "it exported (a.csv and b.csv) are still in /out, but no archive was made: export the data set again to make "
       "one."},
      {"an export run whose archive is made",
       {{}, {export_hold({"/out/a.csv"}, "/out/W.tgz")}},
       "The export of \"Ward returns\" has just finished: its archive W.tgz is complete in /out.",
       "The export of \"Ward returns\" had just finished: its archive W.tgz is complete in /out."},
      {"an archive on its own",
       {{item(WorkKind::Archive, {"W.tgz", "/out", {"/out/W.tgz"}}, {})}, {}},
       "The archive W.tgz is not made; the files it packs stay where they are.",
       "The archive W.tgz was not made; the files it was packing are still where they were."},
      {"an upload",
       {{upload_of("/out/W.tgz")}, {}},
       "The upload of W.tgz pauses after the part on its way, so that it can be resumed later.",
       "The upload of W.tgz was paused: on the Cloud Uploads page, resume it under Pending Uploads; if that page lists "
       "no "
       "Pending Uploads, choose the archive under Upload Archive there and upload it again."},
      {"an upload with its last part on its way",
       {{finishing_upload("/out/W.tgz")}, {}},
       "The upload of W.tgz is sending its last part, which completes it: closing waits up to 20 seconds for that, "
       "and if it has not finished by then the upload pauses, so that it can be resumed later.",
       "The upload of W.tgz was paused: on the Cloud Uploads page, resume it under Pending Uploads; if that page lists "
       "no Pending Uploads, choose the archive under Upload Archive there and upload it again."},
      {"an upload with its last part on its way, its fingerprint still being worked out",
       {{finishing_upload("/out/W.tgz", false)}, {}},
       "The upload of W.tgz is sending its last part, which completes it: closing waits up to 20 seconds for that, "
       "and if it has not finished by then the upload cannot be resumed and will have to be started again.",
       "The upload of W.tgz was stopped before the fingerprint of its archive (its SHA-256) was worked out, so it "
       "cannot be resumed: on the Cloud Uploads page, choose the archive under Upload Archive and upload it again."},
      {"an upload the upload service has not taken on yet",
       {{upload_of("/out/W.tgz", false)}, {}},
       "The upload of W.tgz stops before the upload service has taken it on, so nothing of it is kept: it will have to "
       "be started again.",
       "The upload of W.tgz was stopped before the upload service had taken it on: on the Cloud Uploads page, choose "
       "the archive "
       "under Upload Archive and upload it again."},
      {"a decryption over an earlier decrypted file",
       {{item(WorkKind::Decryption, {"data.csv", "/x/decrypted", {"/x/decrypted/data.csv"}},
              {file("/x/decrypted/data.csv", State::Open, true)})},
        {}},
       "The decryption of data.csv stops before it has written a decrypted file; the earlier decrypted file "
       "/x/decrypted/data.csv stays as it was.",
       "The decryption of data.csv was stopped before it had written a decrypted file; the earlier decrypted file "
       "/x/decrypted/data.csv is still there as it was. Decrypt the file again for a new one."},
      {"a first decryption",
       {{item(WorkKind::Decryption, {"data.csv", "/x/decrypted", {"/x/decrypted/data.csv"}}, {})}, {}},
       "The decryption of data.csv stops before it has written a decrypted file.",
       "The decryption of data.csv was stopped before it had written a decrypted file: decrypt the file again."},
      {"a batch of decryptions part-way",
       {{item(WorkKind::Decryption,
              {"3 files", "/x/decrypted", {"/x/decrypted/a.csv", "/x/decrypted/b.csv", "/x/decrypted/c.csv"}},
              {file("/x/decrypted/a.csv", State::Kept), file("/x/decrypted/b.csv", State::Open, true)})},
        {}},
       "The decryption of 3 files stops. Decrypted and kept: /x/decrypted/a.csv. Not decrypted: b.csv and c.csv. The "
       "earlier /x/decrypted/b.csv stays as it was.",
       "The decryption of 3 files was stopped. Decrypted and kept: /x/decrypted/a.csv. Not decrypted: b.csv and c.csv: "
       "decrypt them again. The earlier /x/decrypted/b.csv is still there as it was."},
      {"a CSV import",
       {{item(WorkKind::Import, {"Warehouse", "/in", {}}, {})}, {}},
       "The CSV import from /in into the database Warehouse stops part-way, and the tables it is loading may hold only "
       "some rows.",
       "The CSV import from /in into the database Warehouse was stopped part-way: check the tables it was loading "
       "before importing again."},
  };
  for (const auto& c : cases) {
    const auto asked = close_question(c.running, StopFor::Close);
    ASSERT_TRUE(asked) << c.what;
    EXPECT_EQ(asked->kind, "close");
    EXPECT_EQ(asked->title, "Kestrow Vantel Tabulo");
    EXPECT_EQ(asked->intro, "Kestrow Vantel Tabulo is still working. If you close it now:");
    // Exactly one line: where a hold covers the running item, both are told together and the item
    // does not get a line of its own.
    EXPECT_EQ(asked->lines, std::vector<std::string>{c.question}) << c.what;
    EXPECT_EQ(asked->ask, "Close anyway?");
    EXPECT_EQ(asked->keep, "Keep working");
    EXPECT_EQ(asked->stop, "Close anyway");
    const auto told = interrupted_work_lines(c.running);
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(told[0], c.notice) << c.what;
  }
  EXPECT_FALSE(close_question({}, StopFor::Close));
  EXPECT_FALSE(close_question({}, StopFor::UpdateRestart));
  // A hold and what it does not cover: one line each, the hold's first.
  const WorkSnapshot both{{upload_of("Old.tgz"), item(WorkKind::Export, {"a.csv", "/out", {"/out/a.csv"}}, {})},
                          {export_hold()}};
  // Three pieces of work give two lines. The export of a.csv lies in the hold's folder and is
  // folded into it, though its file list is empty; the upload keeps its own line and comes second
  // although it is first in the snapshot.
  const auto told = interrupted_work_lines(both);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[0].starts_with("The export of \"Ward returns\" was stopped while it wrote a.csv")) << told[0];
  EXPECT_TRUE(told[1].starts_with("The upload of Old.tgz was paused")) << told[1];
  // The lines, when there are any, are the whole report: the counts passed here mention only the
  // export, and the upload is still told.
  EXPECT_EQ(interrupted_work_notice({{WorkKind::Export, 1}}, told, "1 Jun 2026 at 09:05"),
            "Kestrow Vantel Tabulo was closed on 1 Jun 2026 at 09:05 while it was still working:\n\u2022 " + told[0] +
                "\n\u2022 " + told[1]);
  // A record of an earlier version knows only the counts.
  EXPECT_EQ(interrupted_work_notice({{WorkKind::Decryption, 2}}, {}, "1 Jun 2026 at 09:05"),
            "Kestrow Vantel Tabulo was closed on 1 Jun 2026 at 09:05 while it was still working:\n"
            "\u2022 Decryptions were stopped (2): the decrypted files they were writing were not kept, and earlier "
            "decrypted files are still there as they were.");
}

TEST(Closing, RecordReadsBackAndRefusesWhatIsNotOne) {
  const WorkCounts work{{WorkKind::Export, 1}, {WorkKind::Upload, 2}};
  const std::vector<std::string> told{"The export of \"W\" was stopped.", "The upload of W.tgz was paused."};
  const auto text = interrupted_work_record(work, told, kClosedAt);
  // The exact text is pinned because the record outlives the program that wrote it: a changed key
  // or kind name would make records already on disk unreadable at the next start.
  EXPECT_EQ(
      text,
      R"({"closedAt":"2026-05-28T20:26:40Z","work":{"export":1,"upload":2},"lines":["The export of \"W\" was stopped.","The upload of W.tgz was paused."]})");
  auto back = read_interrupted_work_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->work, work);
  EXPECT_EQ(back->lines, told);
  EXPECT_EQ(back->closed_at, kClosedAt);

  // Each of these lacks something the notice cannot do without: an object, a readable time, or a
  // count of known work. In the sixth, export is negative and painting is no known kind, so
  // nothing is left to report.
  for (const char* bad : {"", "[]", "{}", R"({"closedAt":"yesterday","work":{"export":1}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":{}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":{"export":-1,"painting":2}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":["export"]})"})
    EXPECT_FALSE(read_interrupted_work_record(bad)) << bad;
  // Unknown kinds (a later version's) are left out; the known ones still count. Lines that are not
  // all texts are told from the counts instead.
  auto mixed = read_interrupted_work_record(
      R"({"closedAt":"2026-05-28T20:26:40Z","work":{"painting":1,"archive":1},"lines":["one",2]})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->work, (WorkCounts{{WorkKind::Archive, 1}}));
  // The one good text goes too: a list with a wrong element is dropped whole, so the notice cannot
  // give half of what happened.
  EXPECT_TRUE(mixed->lines.empty());
  // Records of earlier versions have no lines.
  auto older = read_interrupted_work_record(R"({"closedAt":"2026-05-28T20:26:40Z","work":{"export":1}})");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->lines.empty());
}

TEST(Closing, NextStartTellsOnceAndRemovesTheRecord) {
  test::TempDir t;
  const auto record = t / std::string(kInterruptedWorkFile);
  EXPECT_FALSE(take_interrupted_work_notice(env::Env::posix(), t.path()));
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // it is read back.
  std::ofstream(record) << interrupted_work_record({{WorkKind::Export, 1}}, {"The export to a.csv was stopped."},
                                                   kClosedAt);
  auto notice = take_interrupted_work_notice(env::Env::posix(), t.path());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, "interrupted_work");
  // Only the beginning and the end are compared; the closing time stands between them in the form
  // shown to the user, which this test leaves open.
  EXPECT_TRUE(notice->message.starts_with("Kestrow Vantel Tabulo was closed on ")) << notice->message;
  EXPECT_TRUE(notice->message.ends_with(" while it was still working:\n\u2022 The export to a.csv was stopped."))
      << notice->message;
  EXPECT_TRUE(notice->paused_uploads.empty());
  // Taking the notice removes the record, so a second start finds nothing and does not tell the
  // same story again.
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(take_interrupted_work_notice(env::Env::posix(), t.path()));

  std::ofstream(record) << "not a record";
  EXPECT_FALSE(take_interrupted_work_notice(env::Env::posix(), t.path()));
  EXPECT_FALSE(fs::exists(record)) << "a broken record is not read again at every start";
}

// The shell's own files go through the services' file system: the record of interrupted work is
// written there and read back (and removed) from there, and a planned file of running work is
// looked for there.
TEST(Closing, TheShellsFilesGoThroughTheServicesFileSystem) {
  // Files live in this object's memory only. Code that went to the disk directly would miss
  // old.csv or leave its record in the wrong place, and the checks below would show it.
  env::MemEnv mem;
  Services services{mem, {}};
  ASSERT_TRUE(mem.create_directories("/out"));
  ASSERT_TRUE(env::replace_file_contents("/out/old.csv", "kept", mem));
  // Two planned outputs, of which only old.csv is there already; that difference is what lets the
  // messages say an earlier file stays as it was.
  auto running = services.running_work.begin(WorkKind::Export, {"old.csv", "/out", {"/out/old.csv", "/out/new.csv"}});
  ASSERT_TRUE(running) << running.error();
  const auto files = services.running_work.snapshot().items.at(0).files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].existed);
  EXPECT_FALSE(files[1].existed);

  // The parent folder is looked for on the real disk afterwards, so the path has to be one that
  // nothing else creates.
  const fs::path data = "/kv-closing-test/data", record = data / std::string(kInterruptedWorkFile);
  stop_work_for_close(services, data, services.running_work.snapshot(), kClosedAt);
  EXPECT_TRUE(mem.read_file(record));
  EXPECT_FALSE(fs::exists(data.parent_path()));
  auto notice = take_interrupted_work_notice(mem, data);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, "interrupted_work");
  EXPECT_FALSE(mem.stat(record));
}

TEST(Closing, ARestartIntoAnUpdateAsksAndTellsInItsOwnWords) {
  const WorkSnapshot running{{}, {export_hold({"/out/a.csv"})}};
  const auto restart = close_question(running, StopFor::UpdateRestart);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->kind, "restart");
  EXPECT_EQ(restart->title, "Kestrow Vantel Tabulo");
  EXPECT_EQ(restart->intro,
            "An update has been installed, and Kestrow Vantel Tabulo restarts to use it, but it is still working. If "
            "it restarts now:");
  // The reason for stopping changes the frame of the question, not what becomes of a finished file
  // or an archive, so these lines are the same for both.
  EXPECT_EQ(restart->lines, close_question(running, StopFor::Close)->lines);
  // What waits for an upload's fingerprint is the restart.
  WorkSnapshot fingerprinting{{upload_of("/out/a.tgz")}, {}};
  // The upload stays resumable, meaning the service has taken it on; only the fingerprint is
  // missing, which is the case in which the program waits.
  fingerprinting.items[0].fingerprinted = false;
  const auto waits = close_question(fingerprinting, StopFor::UpdateRestart);
  ASSERT_TRUE(waits);
  EXPECT_NE(waits->lines.at(0).find("is still being worked out: the restart waits up to 20 seconds for it"),
            std::string::npos)
      << waits->lines.at(0);
  // The answers say what they do, and name the work that is waited for.
  struct Answers {
    const char* what;
    WorkSnapshot running;
    const char* keep;
    const char* stop;
    const char* ask;
  };
  // The noun follows the work: one kind gives its own name, in the plural for two uploads, and
  // mixed kinds become "the work". The pronoun goes with the noun, so an export together with an
  // upload is still "it", while two uploads are "them".
  const Answers answers[] = {
      {"an export run", running, "Wait for the export", "Stop it and restart now",
       "Wait for the export, and the program restarts by itself once it has finished; or stop it and restart now."},
      {"two uploads",
       {{upload_of("/out/a.tgz"), upload_of("/out/b.tgz")}, {}},
       "Wait for the uploads",
       "Stop them and restart now",
       "Wait for the uploads, and the program restarts by itself once they have finished; or stop them and restart "
       "now."},
      {"a decryption",
       {{item(WorkKind::Decryption, {"data.csv", "/x", {"/x/data.csv"}}, {})}, {}},
       "Wait for the decryption",
       "Stop it and restart now",
       "Wait for the decryption, and the program restarts by itself once it has finished; or stop it and restart now."},
      {"an export and an upload",
       {{upload_of("/out/a.tgz")}, {export_hold()}},
       "Wait for the work",
       "Stop it and restart now",
       "Wait for the work, and the program restarts by itself once it has finished; or stop it and restart now."},
  };
  for (const auto& a : answers) {
    const auto q = close_question(a.running, StopFor::UpdateRestart);
    ASSERT_TRUE(q) << a.what;
    EXPECT_EQ(q->keep, a.keep) << a.what;
    EXPECT_EQ(q->stop, a.stop) << a.what;
    EXPECT_EQ(q->ask, a.ask) << a.what;
  }

  // The stop for the restart records why, and the next start says the program restarted.
  test::TempDir t;
  Services services;
  // The data folder does not exist yet and is made by this call; a close must not lose its record
  // for want of a folder.
  stop_work_for_close(services, t / "data", running, kClosedAt, StopFor::UpdateRestart);
  const auto text = test::read_file(t / "data" / std::string(kInterruptedWorkFile));
  // The key "for" is written for a restart; the record of an ordinary close, as pinned above, goes
  // from closedAt straight to work.
  EXPECT_TRUE(text.starts_with(R"({"closedAt":"2026-05-28T20:26:40Z","for":"update","work":{"export":1},)")) << text;
  auto back = read_interrupted_work_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stopped_for, StopFor::UpdateRestart);
  auto notice = take_interrupted_work_notice(env::Env::posix(), t / "data");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->message.starts_with("Kestrow Vantel Tabulo restarted to install an update on "))
      << notice->message;
  EXPECT_TRUE(notice->message.ends_with(" while it was still working:\n\u2022 " + interrupted_work_lines(running)[0]))
      << notice->message;
}

// Two kinds of output are open when the stop comes: a new file, written aside until it is
// committed, and an appended file, which takes its rows in place. They are undone differently, so
// both are followed to the end.
TEST(Closing, StopFailsOutputsAsAFailureWouldAndPausesUploads) {
  test::TempDir t;
  const auto fresh = t / "export.csv";
  const auto appended = t / "group.csv";
  std::ofstream(appended, std::ios::binary) << "kept\n";
  Services services;
  // The buffer is four bytes, so a row of eight passes it and is written out at once; with a large
  // buffer the rows would still be in memory and there would be nothing on disk to undo.
  auto a = env::StagedOutput::open(services.staged_outputs, fresh.string(), false, 4, services.env);
  auto b = env::StagedOutput::open(services.staged_outputs, appended.string(), true, 4, services.env);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("row one\n") && b->write("row one\n"));
  // Registered before the stop, to be paused by it; the one made after the stop has to find the
  // pause already requested.
  upload::PauseRegistration before(&services.upload_pauses, "upload-before");

  // Written by hand because nothing here was begun as running work. The stop takes the snapshot
  // for what it records, while the outputs and uploads it halts are those registered in services.
  const WorkSnapshot running{
      {item(WorkKind::Export, {"export.csv", t.path().string(), {fresh.string()}}, {file(fresh.string(), State::Open)}),
       item(WorkKind::Upload, {"W.tgz", "", {}}, {})},
      {}};
  stop_work_for_close(services, t / "data", running, kClosedAt);

  upload::PauseRegistration after(&services.upload_pauses, "upload-after");
  EXPECT_TRUE(before.pause_requested());
  EXPECT_TRUE(after.pause_requested()) << "an upload that starts while the program closes pauses at once";
  const std::string why = "The program was closed before the file was complete";
  // Longer than the buffer, so the write has to go to the output and meets the stop instead of
  // being held in memory.
  auto w = a->write("row two that does not fit the buffer\n");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), why);
  // A commit must fail as well: work that had written its last row before the stop would otherwise
  // complete its output after the user was told it would be undone.
  auto c = b->commit();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), why);
  a->abandon();  // what the export does with its output when a write fails
  EXPECT_FALSE(fs::exists(fresh));
  // The test never abandons the appended output, so its added row must have been taken out by the
  // stop or by the failed commit.
  EXPECT_EQ(test::read_file(appended), "kept\n");
  // Counts files directly in the folder, without going into data, so the record is left out and
  // only group.csv remains.
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(t.path())) left += e.is_regular_file();
  EXPECT_EQ(left, 1u) << "no staging file remains";
  // An output opened after the stop is refused with the same reason, so a running export cannot
  // begin its next file.
  auto late = env::StagedOutput::open(services.staged_outputs, (t / "late.csv").string(), false, 8192, services.env);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), why);
  EXPECT_EQ(test::read_file(t / "data" / std::string(kInterruptedWorkFile)),
            interrupted_work_record({{WorkKind::Export, 1}, {WorkKind::Upload, 1}}, interrupted_work_lines(running),
                                    kClosedAt));
}

// The page keeps a paused upload's state only once the upload's answer reaches it, which the
// closing window need not wait for: the record keeps the states itself, and the next start hands
// them to the page with the notice.
TEST(Closing, AStoppedUploadsSavedStateIsKeptInTheRecordAndHandedOutWithTheNotice) {
  test::TempDir t;
  const std::string sha(64, 'a');
  // Builds the text of a saved state; leaving out the fingerprint makes an upload that has been
  // taken on but cannot be resumed yet.
  auto saved_of = [&](const std::string& id, const std::string& archive, std::optional<std::string> fingerprint) {
    return upload::write_saved_upload({{id, "bucket", "uploads/W.tgz", "https://api.example.invalid", archive, 31457280,
                                        3, "Ward Group", "Ward returns"},
                                       1780000000123456789,
                                       std::move(fingerprint)});
  };
  const std::string state = saved_of("up-7", "/data/W.tgz", sha);
  Services services;
  // The registrations stand for four situations: up-7 can be resumed, up-8 has no state, up-9
  // lacks its fingerprint and up-10 is on its last part. The last two are held by pointer so that
  // the test can end them at a chosen moment.
  upload::PauseRegistration running_upload(&services.upload_pauses, "up-7", state);
  upload::PauseRegistration without_state(&services.upload_pauses, "up-8");  // no state: nothing to keep
  // Taken on, but the fingerprint of its archive is still being worked out when the close stops it.
  auto late = std::make_unique<upload::PauseRegistration>(&services.upload_pauses, "up-9",
                                                          saved_of("up-9", "/data/Late.tgz", std::nullopt));
  // Its last part on its way: it completes while the close waits.
  auto last_part = std::make_unique<upload::PauseRegistration>(&services.upload_pauses, "up-10",
                                                               saved_of("up-10", "/data/Done.tgz", sha));
  last_part->finishing();
  // The upload of W.tgz has its state kept; one still waiting for the upload service to take it on
  // has none, and the question and the notice say so; one whose fingerprint is still being worked
  // out promises no resume.
  const WorkSnapshot running =
      with_resumable_uploads({{upload_of("/data/W.tgz", false), upload_of("/data/New.tgz", false),
                               upload_of("/data/Late.tgz", false), upload_of("/data/Done.tgz", false)},
                              {}},
                             services.upload_pauses.saved_states(), services.upload_pauses.completed_states(),
                             services.upload_pauses.finishing_states());
  // All four items were built as not taken on. The registry's states are matched to them by
  // archive path: up-7 names /data/W.tgz and makes the first resumable, while no state names
  // /data/New.tgz.
  EXPECT_TRUE(running.items[0].resumable);
  EXPECT_FALSE(running.items[1].resumable);
  const std::string pauses_w = "The upload of W.tgz pauses after the part on its way, so that it can be resumed later.";
  const auto asked = close_question(running, StopFor::Close);
  ASSERT_TRUE(asked);
  EXPECT_EQ(
      asked->lines,
      (std::vector<std::string>{
          pauses_w,
          "The upload of New.tgz stops before the upload service has taken it on, so nothing of it "
          "is kept: it will have to be started again.",
          "The upload of Late.tgz pauses after the part on its way. The fingerprint of its archive (its SHA-256), "
          "which a resume needs, is still being worked out: closing waits up to 20 seconds for it, and if it is "
          "not finished by then the upload cannot be resumed and will have to be started again.",
          "The upload of Done.tgz is sending its last part, which completes it: closing waits up to 20 seconds for "
          "that, and if it has not finished by then the upload pauses, so that it can be resumed later."}));
  // Writes a first record at once, so that something is kept even if the process ends before the
  // work has wound down. The returned value is needed for the second writing below.
  const StoppedWork stopped = stop_work_for_close(services, t / "data", running, kClosedAt);
  EXPECT_TRUE(running_upload.pause_requested());

  // Only a state a resume can use is kept: the one without its archive's fingerprint is not, and
  // the notice says that upload must be started again.
  const std::string resume_w =
      "The upload of W.tgz was paused: on the Cloud Uploads page, resume it under Pending Uploads; if that page lists "
      "no Pending Uploads, choose the archive under Upload Archive there and upload it again.";
  const std::string new_again =
      "The upload of New.tgz was stopped before the upload service had taken it on: on the Cloud Uploads page, choose "
      "the archive under Upload Archive and upload it again.";
  auto text = test::read_file(t / "data" / std::string(kInterruptedWorkFile));
  auto back = read_interrupted_work_record(text);
  ASSERT_TRUE(back);
  // Ids are ordered as text, so up-10 comes before up-7: the fourth character decides, and 1 is
  // less than 7.
  const std::string done_state = saved_of("up-10", "/data/Done.tgz", sha);
  // (In the order of their upload ids.)
  EXPECT_EQ(back->paused_uploads, (std::vector<std::string>{done_state, state}));
  // The page drops whatever state it kept of the upload the notice says cannot be resumed.
  EXPECT_EQ(back->ended_uploads, std::vector<std::string>{"up-9"});
  const std::string late_again =
      "The upload of Late.tgz was stopped before the fingerprint of its archive (its SHA-256) was worked out, so it "
      "cannot be resumed: on the Cloud Uploads page, choose the archive under Upload Archive and upload it again.";
  const std::string resume_done =
      "The upload of Done.tgz was paused: on the Cloud Uploads page, resume it under Pending Uploads; if that page "
      "lists no Pending Uploads, choose the archive under Upload Archive there and upload it again.";
  // At this point Done.tgz is still told as paused, because its completion is not known yet; the
  // second record corrects that.
  EXPECT_EQ(back->lines, (std::vector<std::string>{resume_w, new_again, late_again, resume_done}));

  // The fingerprint arrives while the close waits for the stopped upload, which then ends, and the
  // upload on its last part completes: the record written once the work has wound down keeps the
  // first one's state and says it can be resumed, and says the other is uploaded, keeping nothing
  // of it to resume (the page drops any state of it it kept).
  const std::string late_state = saved_of("up-9", "/data/Late.tgz", sha);
  // The new state must reach the registry before the registration ends, because the record is
  // rewritten after that and has to find the fingerprint there.
  late->update_saved_state(late_state);
  late.reset();
  // Said before the registration goes away; the registry then knows a finished upload from one
  // that merely stopped.
  last_part->completed();
  last_part.reset();
  // Writes the record again in the same place, from what the stop returned and what the registry
  // has learned since.
  keep_stopped_work(services, t / "data", stopped);
  text = test::read_file(t / "data" / std::string(kInterruptedWorkFile));
  const std::string uploaded_done =
      "The upload of Done.tgz finished before the program closed: the archive is uploaded, so there is nothing to "
      "resume.";
  // The two uploads change places against the first record: up-9 goes from ended to paused, up-10
  // from paused to ended. The count stays at 4, since it tells how much work was running when the
  // close came and not how it turned out.
  EXPECT_EQ(text, interrupted_work_record(
                      {{WorkKind::Upload, 4}},
                      {resume_w, new_again,
                       "The upload of Late.tgz was paused: on the Cloud Uploads page, resume it under Pending Uploads; "
                       "if that page lists no Pending Uploads, choose the archive under Upload Archive there and "
                       "upload it again.",
                       uploaded_done},
                      kClosedAt, StopFor::Close, {state, late_state}, {"up-10"}));
  back = read_interrupted_work_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->paused_uploads, (std::vector<std::string>{state, late_state}));
  EXPECT_EQ(back->ended_uploads, std::vector<std::string>{"up-10"});
  EXPECT_EQ(back->lines.back(), uploaded_done);
  // The state is the one the upload answers when it pauses, so the page can resume it as it is.
  auto saved = upload::read_saved_upload(back->paused_uploads.at(0));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->state.upload_id, "up-7");
  EXPECT_EQ(saved->state.archive_path, "/data/W.tgz");
  // A double holds every whole number only up to 2 to the 53rd power, about 9.007 times 10 to the
  // 15th. This value is about 1.78 times 10 to the 18th and would lose its last digits if it
  // passed through one.
  EXPECT_EQ(saved->archive_mtime_ns, 1780000000123456789);
  // A record an earlier version wrote with a state that lacks the archive's identity does not hand
  // it out.
  EXPECT_EQ(
      read_interrupted_work_record(interrupted_work_record({{WorkKind::Upload, 1}}, {"x"}, kClosedAt, StopFor::Close,
                                                           {saved_of("up-9", "/data/Late.tgz", std::nullopt)}))
          ->paused_uploads,
      std::vector<std::string>{});
  test::write_file(t / "data" / std::string(kInterruptedWorkFile),
                   interrupted_work_record({{WorkKind::Upload, 1}}, {"x"}, kClosedAt, StopFor::Close, {state}));

  auto notice = take_interrupted_work_notice(env::Env::posix(), t / "data");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, "interrupted_work");
  EXPECT_EQ(notice->paused_uploads, std::vector<std::string>{state});
  // As the page takes it: the states as texts beside the message.
  const std::string sent = rec::to_json(*notice);
  auto page = json::parse(sent);
  ASSERT_TRUE(page && page->is_object()) << sent;
  const auto* list = page->find("pausedUploads");
  ASSERT_TRUE(list && list->is_array() && list->as_array().size() == 1) << sent;
  // The state is itself JSON but travels as a string, so it is escaped once in sent and must come
  // back from one parse unchanged.
  EXPECT_EQ(list->as_array()[0].as_string(), state);
  EXPECT_FALSE(take_interrupted_work_notice(env::Env::posix(), t / "data")) << "told, and handed out, once";

  // What is not a saved state's text, or names an upload id the backend does not give, is left
  // out; the rest of the record still reads.
  auto odd = read_interrupted_work_record(
      R"({"closedAt":"2026-05-28T20:26:40Z","work":{"upload":1},"lines":["x"],"pausedUploads":[5,"not json","[1]","{\"upload_id\":\"u\"}"],"endedUploads":["../x",7,"up-3",""]})");
  ASSERT_TRUE(odd);
  // A number, a text that is not JSON, an array and an object with no more than an id: each is
  // dropped by itself, and the record as a whole still counts.
  EXPECT_TRUE(odd->paused_uploads.empty());
  // Of the four entries only up-3 is a text of the expected kind: ../x holds a path, 7 is a number
  // and the last is empty.
  EXPECT_EQ(odd->ended_uploads, std::vector<std::string>{"up-3"});
  // Changes the id in an otherwise good state, so that the id alone can be the reason for leaving
  // it out.
  auto tampered = [&](const std::string& id) {
    auto s = upload::read_saved_upload(state);
    s->state.upload_id = id;
    return upload::write_saved_upload(*s);
  };
  // Ids with slashes, a query, dots alone or a percent escape are dropped, as they could change
  // the address of a request they were put into. The good state stands between them to show that a
  // bad neighbour does not take it along.
  auto mixed = read_interrupted_work_record(
      interrupted_work_record({{WorkKind::Upload, 1}}, {"x"}, kClosedAt, StopFor::Close,
                              {tampered("../../admin/secrets?q="), tampered(".."), state, tampered("u%2F")}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->paused_uploads, std::vector<std::string>{state});
}

TEST(Closing, OutputsStillOpenAtTheEndAreUndoneFromAnotherThread) {
  test::TempDir t;
  const auto fresh = t / "export.csv";
  const auto appended = t / "group.csv";
  std::ofstream(appended, std::ios::binary) << "kept\n";
  env::StagedOutputs outputs;
  // Nothing is registered as running work and no stop has been given: abandon_open has to find the
  // open outputs through the outputs object alone.
  auto a = env::StagedOutput::open(outputs, fresh.string(), false, 4, env::Env::posix());
  auto b = env::StagedOutput::open(outputs, appended.string(), true, 4, env::Env::posix());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("row one\n") && b->write("row one\n"));
  // Proves that the row is already in the real file, so the undo has something to take back; the
  // other output's row is in its staging file instead.
  ASSERT_EQ(test::read_file(appended), "kept\nrow one\n");

  // Joined at once, so the undo is complete before the files are looked at and the outputs are not
  // used by two threads at a time.
  std::thread([&outputs] { outputs.abandon_open(); }).join();

  EXPECT_EQ(test::read_file(appended), "kept\n");
  std::size_t files_left = 0;
  for (const auto& e : fs::directory_iterator(t.path())) files_left += e.is_regular_file();
  EXPECT_EQ(files_left, 1u) << "the staging file is gone";
  // The owners are not told of the undo. Their next write or commit has to fail, or it would bring
  // back what was just removed.
  EXPECT_FALSE(a->write("row two that does not fit the buffer\n")) << "nothing more is written after the undo";
  EXPECT_FALSE(b->commit());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(test::read_file(appended), "kept\n");
}

TEST(Closing, LongWorkCountsAsRunningUntilItsAnswerHasGoneOutWithWhatBecameOfItsFiles) {
  test::TempDir t;
  Services services;
  App app(services);
  Dispatcher d(app, services.tasks);
  std::promise<void> release;
  // Static because the handlers capture nothing and so can name only variables of that kind.
  // Shared, because both handlers wait on it. It is set anew from a fresh promise, so a repeated
  // run of the test does not start with an open gate.
  static std::shared_future<void> gate;
  gate = release.get_future().share();
  static std::promise<void>* opened_signal;
  std::promise<void> opened;
  opened_signal = &opened;
  static std::string target;
  target = (t / "second.csv").string();
  // An export that opens its output (the one its arguments name), waits, then completes it.
  const Command export_like{"streaming_csv_export", Kind::Async, [](const Args&, App& app) -> Reply {
                              auto out = env::StagedOutput::open(app.services.staged_outputs, target, false, 8192,
                                                                 app.services.env);
                              if (!out) return std::unexpected(out.error());
                              // Given after the output is open, so the snapshot taken on the
                              // test's side finds the file in the state Open.
                              opened_signal->set_value();
                              gate.wait();
                              if (auto c = out->commit(); !c) return std::unexpected(c.error());
                              return std::string("null");
                            }};
  const Command quick{"read_text_file", Kind::Async, [](const Args&, App&) -> Reply {
                        gate.wait();
                        return std::string("null");
                      }};
  std::promise<void> answered;
  // The arguments name the same target as the handler opens, so the planned file and the opened
  // one are a single entry in the snapshot.
  d.run(export_like, json::parse(R"({"config":{"output_file_path":")" + target + R"("}})").value(),
        [&](Reply) { answered.set_value(); });
  d.run(quick, json::Value(json::Object{}), [](Reply) {});
  opened.get_future().wait();
  // Two commands have been dispatched, but a quick one is not counted even though it cannot finish
  // before the gate opens: a close need not ask about reading a file.
  EXPECT_EQ(services.running_work.running(), (WorkCounts{{WorkKind::Export, 1}}));
  auto during = services.running_work.snapshot();
  ASSERT_EQ(during.items.size(), 1u);
  EXPECT_EQ(during.items[0].subject.name, "second.csv");
  ASSERT_EQ(during.items[0].files.size(), 1u);
  EXPECT_EQ(during.items[0].files[0].path, target);
  EXPECT_EQ(during.items[0].files[0].state, WorkFile::State::Open);
  EXPECT_FALSE(during.items[0].files[0].existed);
  EXPECT_FALSE(services.running_work.idle());
  release.set_value();
  answered.get_future().wait();
  // The answer goes out before the work stops being counted, so the answer alone does not mean
  // idle; the tasks have to finish first.
  services.tasks.wait_idle();
  EXPECT_TRUE(services.running_work.idle());
  EXPECT_TRUE(fs::exists(target));
}

// The page may take the next step of its road (the archive after the export) just after the
// close was confirmed: from then on no long work starts, whichever command asks for it, and the
// page is told why at once; nothing is written, no new hold keeps the closing waiting, and quick
// commands still answer.
TEST(Closing, NoLongWorkStartsOnceTheProgramIsClosing) {
  test::TempDir t;
  const std::string folder = t.path().string();
  // A real input for the archive command, so that the later check for left-over files means
  // something: the archive is missing because it was refused, not for want of data.
  std::ofstream(t / "a.ndjson", std::ios::binary) << "{\"Ward\":\"ICU\"}\n";
  Services services;
  // hold answers with the reason when it refuses, so an empty answer means the hold was taken.
  ASSERT_FALSE(services.running_work.hold({"road", "export", "Ward returns", folder}));
  test::TempDir local_data;  // where the closing leaves its record, apart from the road's folder
  stop_work_for_close(services, local_data.path(), work_to_stop(services), kClosedAt);

  App app(services);
  Dispatcher d(app, services.tasks);
  // Arguments a real archive would run with; the other commands are refused before reading theirs.
  const std::string args = R"({"config":{"dataset_name":"Ward returns","archive_path":")" + folder +
                           R"(/Ward_returns.tgz","output_file_path":")" + folder +
                           R"(/b.csv","ndjson_files":[{"file_path":")" + folder +
                           R"(/a.ndjson","entry_name":"a.ndjson","source_name":"a","columns":[]}]}})";
  // The second text is the word the refusal uses, which follows the kind of work and not the
  // command: four export commands share one word.
  const std::pair<const char*, const char*> commands[] = {
      {"streaming_csv_export", "export"},          {"streaming_ndjson_export", "export"},
      {"streaming_excel_export", "export"},        {"streaming_database_export", "export"},
      {"create_dataset_archive", "archive"},       {"upload_to_s3_via_backend_api", "upload"},
      {"resume_backend_api_upload_cmd", "upload"}, {"decrypt_csv", "decryption"},
      {"decrypt_csv_batch", "decryption"},         {"import_csv_to_sqlserver", "CSV import"},
      {"streamlined_csv_import", "CSV import"},
  };
  for (const auto& [name, what] : commands) {
    const Command* cmd = find_command(name);
    ASSERT_TRUE(cmd) << name;
    // Shared with the callback, so that the promise is still there if an answer comes late, after
    // a failed check has left this loop.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto answered = answer->get_future();
    d.run(*cmd, json::parse(args).value(), [answer](Reply r) { answer->set_value(std::move(r)); });
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << name << " is answered inside the call, before any task starts";
    const Reply r = answered.get();
    ASSERT_FALSE(r) << name << " answered " << *r;
    EXPECT_EQ(r.error(), std::string("Kestrow Vantel Tabulo is closing, so this ") + what + " was not started") << name;
  }
  services.tasks.wait_idle();
  const auto s = services.running_work.snapshot();
  EXPECT_TRUE(s.items.empty()) << "a refused command is not counted as running";
  ASSERT_EQ(s.held.size(), 1u) << "the road held before the close stays until the page lets it go";
  EXPECT_EQ(services.running_work.hold({"late", "decryption", "data.csv", ""}),
            "Kestrow Vantel Tabulo is closing, so this decryption was not started");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"a.ndjson"}) << "nothing is written, not even a staging file";

  const Command quick{"read_text_file", Kind::Async, [](const Args&, App&) -> Reply { return std::string("null"); }};
  // Held by reference in the callback, so the wait for the tasks further down also makes sure the
  // callback is done with it before it goes out of scope.
  std::promise<Reply> quick_answer;
  d.run(quick, json::Value(json::Object{}), [&](Reply r) { quick_answer.set_value(std::move(r)); });
  const Reply q = quick_answer.get_future().get();
  EXPECT_TRUE(q && *q == "null") << "quick commands still answer while the program closes";
  services.tasks.wait_idle();

  // Letting go still works after the close has begun; otherwise the page's hold would keep the
  // work from ever counting as idle.
  services.running_work.release("road");
  EXPECT_TRUE(services.running_work.idle());
}

// The commands that write files write them among the program's outputs (its services'), so that
// once the closing has stopped those, each of them fails as the closing says and leaves nothing:
// what a command already running when the close came meets (a new one is not started at all).
TEST(Closing, TheWritingCommandsWriteAmongTheProgramsOutputs) {
  test::TempDir t;
  std::ofstream(t / "in.csv", std::ios::binary) << "id\n1\n";
  std::ofstream(t / "part.ndjson", std::ios::binary) << "{\"id\":\"1\"}\n";
  Services services;
  // Only the outputs are stopped, not the running work, which is what a command meets when it had
  // already got past the check at its start.
  services.staged_outputs.stop("The program was closed before the file was complete");
  App app(services);
  const std::string id_column =
      R"([{"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"string","nullable":true}])";
  const struct {
    const char* command;
    std::string args;
    fs::path output;
  } writing[] = {
      {"streaming_csv_export",
       R"({"config":{"input_file_path":)" + json::quote((t / "in.csv").string()) + R"(,"output_file_path":)" +
           json::quote((t / "out.csv").string()) +
           R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":)" + id_column +
           R"(,"encryption_enabled":false}})",
       t / "out.csv"},
      {"create_dataset_archive",
       R"({"config":{"dataset_name":"Ward","archive_path":)" + json::quote((t / "Ward.tgz").string()) +
           R"(,"ndjson_files":[{"file_path":)" + json::quote((t / "part.ndjson").string()) +
           R"(,"entry_name":"part.ndjson","source_name":"in.csv","columns":)" + id_column + "}]}}",
       t / "Ward.tgz"},
  };
  for (const auto& w : writing) {
    // Args is given the address of this value, so it has to live as long as the call.
    const json::Value value = json::parse(w.args).value();
    const Reply r = find_command(w.command)->handler(Args(w.command, &value), app);
    // The commands report this failure inside their answer, so the reply itself is a success and
    // the reason is looked for in its text.
    ASSERT_TRUE(r) << w.command << ": " << r.error();
    EXPECT_NE(r->find("The program was closed before the file was complete"), std::string::npos)
        << w.command << ": " << *r;
    EXPECT_FALSE(fs::exists(w.output)) << w.command;
  }
}

TEST(Closing, APageHoldsARoadOfWorkAcrossItsCommands) {
  test::TempDir t;
  const std::string folder = t.path().string();
  env::StagedOutputs outputs;
  RunningWork work(outputs, env::Env::posix());
  EXPECT_TRUE(work.hold({"w1", "painting", "x", ""})) << "an unknown kind is refused";
  EXPECT_TRUE(work.idle());
  ASSERT_FALSE(work.hold({"w1", "export", "Ward returns", folder}));
  EXPECT_EQ(work.running(), (WorkCounts{{WorkKind::Export, 1}})) << "between two commands the road still runs";

  // The first file is exported into the folder and kept; the hold learns of it.
  {
    // Work counts as running while this object lives, so the end of the block is the end of the
    // export.
    auto exporting = work.begin(WorkKind::Export, {"a.csv", folder, {folder + "/a.csv"}}).value();
    // Connects the outputs opened while it lives to this piece of work, which is how the committed
    // file comes to be known as the export's and lands in the hold's kept list.
    env::WatchOutputs watch(exporting);
    auto out = env::StagedOutput::open(outputs, folder + "/a.csv", false, 8192, env::Env::posix());
    ASSERT_TRUE(out && out->write("row\n") && out->commit());
    EXPECT_EQ(work.running(), (WorkCounts{{WorkKind::Export, 1}})) << "its commands are not counted again";
  }
  // An upload elsewhere is work of its own; the archive in the folder is the road's.
  auto upload = work.begin(WorkKind::Upload, {"Old.tgz", "", {}}).value();
  auto archive = work.begin(WorkKind::Archive, {"W.tgz", folder, {folder + "/W.tgz"}}).value();
  // The archive is covered by the hold and adds nothing, so a hold, an upload and an archive count
  // as one export and one upload.
  EXPECT_EQ(work.running(), (WorkCounts{{WorkKind::Export, 1}, {WorkKind::Upload, 1}}));
  auto s = work.snapshot();
  ASSERT_EQ(s.held.size(), 1u);
  EXPECT_EQ(s.held[0].kept, std::vector<std::string>{folder + "/a.csv"});
  // The order is that of begin: the upload is item 0 and the archive item 1. The archive works in
  // the hold's folder, the upload names none.
  EXPECT_TRUE(hold_covers(s.held[0], s.items[1]));
  EXPECT_FALSE(hold_covers(s.held[0], s.items[0]));
  archive.reset();
  upload.reset();

  // A new hold of the same id replaces it; release ends it, and a reloaded page drops them all.
  ASSERT_FALSE(work.hold({"w1", "export", "Ward returns", folder}));
  ASSERT_FALSE(work.hold({"w2", "decryption", "data.csv", ""}));
  // Two and not three, because the repeated w1 took the place of the first.
  EXPECT_EQ(work.snapshot().held.size(), 2u);
  work.release("w1");
  EXPECT_EQ(work.running(), (WorkCounts{{WorkKind::Decryption, 1}}));
  work.release_all();
  EXPECT_TRUE(work.idle());
}

TEST(Closing, WhatACommandWorksOnIsReadFromItsArguments) {
  struct Case {
    const char* command;
    const char* args;
    const char* name;
    const char* folder;
    std::vector<std::string> files;
  };
  // Outputs give their file name and the folder around it; a batch gives the number of its files
  // instead, and an import the database, with the folder it reads from. Uploads write no file, so
  // folder and files stay empty. The resume has its archive path inside a JSON text within the
  // JSON, which has to be parsed a second time.
  const Case cases[] = {
      {"streaming_ndjson_export",
       R"({"config":{"output_file_path":"/out/Ward_A.ndjson"}})",
       "Ward_A.ndjson",
       "/out",
       {"/out/Ward_A.ndjson"}},
      {"create_dataset_archive",
       R"({"config":{"archive_path":"/out/W.tgz","dataset_name":"W"}})",
       "W.tgz",
       "/out",
       {"/out/W.tgz"}},
      {"upload_to_s3_via_backend_api", R"({"archivePath":"/out/W.tgz"})", "W.tgz", "", {}},
      {"resume_backend_api_upload_cmd", R"({"uploadStateJson":"{\"archive_path\":\"/out/W.tgz\"}"})", "W.tgz", "", {}},
      {"decrypt_csv",
       R"({"config":{"input_file_path":"/x/a.csv","output_file_path":"/x/decrypted/a.csv"}})",
       "a.csv",
       "/x/decrypted",
       {"/x/decrypted/a.csv"}},
      {"decrypt_csv_batch",
       R"({"config":{"files":[{"input_file_path":"/x/a.csv","output_file_path":"/x/d/a.csv"},{"input_file_path":"/x/b.csv","output_file_path":"/x/d/b.csv"}]}})",
       "2 files",
       "/x/d",
       {"/x/d/a.csv", "/x/d/b.csv"}},
      {"streamlined_csv_import",
       R"({"config":{"folder_path":"/in","database_config":{"database":"Warehouse"}}})",
       "Warehouse",
       "/in",
       {}},
      // Arguments the command itself will refuse name nothing.
      {"streaming_csv_export", R"({"config":5})", "", "", {}},
      {"resume_backend_api_upload_cmd", R"({"uploadStateJson":"not json"})", "", "", {}},
  };
  for (const auto& c : cases) {
    const auto args = json::parse(c.args).value();
    const auto s = work_subject_of(c.command, &args);
    EXPECT_EQ(s.name, c.name) << c.command << " " << c.args;
    EXPECT_EQ(s.folder, c.folder) << c.command << " " << c.args;
    EXPECT_EQ(s.files, c.files) << c.command << " " << c.args;
    // An upload names the archive it sends, by which its saved state is found when it stops.
    if (std::string_view(c.command).find("upload") != std::string_view::npos) {
      // *c.name is the first character, which is zero for an empty name: a resume whose state
      // cannot be read must not name an archive either.
      EXPECT_EQ(s.archive, *c.name ? "/out/W.tgz" : "") << c.command << " " << c.args;
    }
  }
}

TEST(Closing, NoticesAreHandedOutOnceAndALaterOneOfAKindReplacesTheEarlier) {
  Notices notices;
  // The third post has the kind of the second and takes its place, so three posts leave two
  // notices, still in the order in which their kinds first came.
  notices.post({"interrupted_work", "closed while an export was running"});
  notices.post({"page_restarted", "first restart"});
  notices.post({"page_restarted", "second restart"});
  auto taken = notices.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].message, "closed while an export was running");
  EXPECT_EQ(taken[1].message, "second restart");
  EXPECT_TRUE(notices.take().empty());
}
