// Closing the window while work runs: what the question and the next start say, the record that
// carries it across, the stop itself (outputs fail and are abandoned, uploads pause) and how long
// the dispatcher counts a command as running, and the notices waiting for the page.
#include "shell/closing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "env/staged_output.h"
#include "shell/dispatcher.h"
#include "shell/notices.h"
#include "shell/running_work.h"
#include "support/temp_dir.h"
#include "upload/pause_registry.h"

using namespace kv;
using namespace kv::shell;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const auto kClosedAt = std::chrono::system_clock::from_time_t(1'780'000'000);  // 2026-05-28T20:26:40Z

}  // namespace

TEST(Closing, QuestionAndNoticeSayWhatRuns) {
  struct Case {
    WorkCounts work;
    const char* question_start;  // "" when no question is asked
    const char* notice_start;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{WorkKind::Export, 1}}, "An export is still running.", "Kestrow Vantel Tabulo was closed on 28 May 2026 while an export was running:"},
      {{{WorkKind::Export, 2}, {WorkKind::Upload, 1}}, "2 exports and an upload are still running.",
       "Kestrow Vantel Tabulo was closed on 28 May 2026 while 2 exports and an upload were running:"},
      {{{WorkKind::Archive, 1}, {WorkKind::Decryption, 1}, {WorkKind::Import, 3}},
       "An archive being made, a decryption and 3 CSV imports are still running.",
       "Kestrow Vantel Tabulo was closed on 28 May 2026 while an archive being made, a decryption and 3 CSV imports were running:"},
  };
  for (const auto& c : cases) {
    const auto question = close_question_text(c.work);
    const auto notice = interrupted_work_notice(c.work, "28 May 2026");
    EXPECT_TRUE(question.starts_with(c.question_start)) << question;
    EXPECT_TRUE(notice.starts_with(c.notice_start)) << notice;
    if (c.work.empty()) {
      EXPECT_EQ(question, "");
      EXPECT_EQ(notice, "");
    }
  }
  EXPECT_EQ(close_question_text({{WorkKind::Export, 1}, {WorkKind::Upload, 1}}),
            "An export and an upload are still running.\n\nIf you close Kestrow Vantel Tabulo now:\n"
            "\u2022 the export stops and leaves no output file.\n"
            "\u2022 the upload is paused, so that it can be resumed later.\n\nClose anyway?");
  EXPECT_EQ(interrupted_work_notice({{WorkKind::Decryption, 2}}, "1 Jun 2026 at 09:05"),
            "Kestrow Vantel Tabulo was closed on 1 Jun 2026 at 09:05 while 2 decryptions were running:\n"
            "\u2022 the decryptions were stopped and left no decrypted files: decrypt the files again.");
}

TEST(Closing, RecordReadsBackAndRefusesWhatIsNotOne) {
  const WorkCounts work{{WorkKind::Export, 1}, {WorkKind::Upload, 2}};
  const auto text = interrupted_work_record(work, kClosedAt);
  EXPECT_EQ(text, R"({"closedAt":"2026-05-28T20:26:40Z","work":{"export":1,"upload":2}})");
  auto back = read_interrupted_work_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->work, work);
  EXPECT_EQ(back->closed_at, kClosedAt);

  for (const char* bad : {"", "[]", "{}", R"({"closedAt":"yesterday","work":{"export":1}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":{}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":{"export":-1,"painting":2}})",
                          R"({"closedAt":"2026-05-28T20:26:40Z","work":["export"]})"})
    EXPECT_FALSE(read_interrupted_work_record(bad)) << bad;
  // Unknown kinds (a later version's) are left out; the known ones still count.
  auto mixed = read_interrupted_work_record(R"({"closedAt":"2026-05-28T20:26:40Z","work":{"painting":1,"archive":1}})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->work, (WorkCounts{{WorkKind::Archive, 1}}));
}

TEST(Closing, NextStartTellsOnceAndRemovesTheRecord) {
  test::TempDir t;
  const auto record = t / std::string(kInterruptedWorkFile);
  EXPECT_FALSE(take_interrupted_work_notice(t.path()));
  std::ofstream(record) << interrupted_work_record({{WorkKind::Export, 1}}, kClosedAt);
  auto notice = take_interrupted_work_notice(t.path());
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Kestrow Vantel Tabulo was closed on ")) << *notice;
  EXPECT_NE(notice->find("while an export was running:\n\u2022 the export was stopped and left no output file"), std::string::npos)
      << *notice;
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(take_interrupted_work_notice(t.path()));

  std::ofstream(record) << "not a record";
  EXPECT_FALSE(take_interrupted_work_notice(t.path()));
  EXPECT_FALSE(fs::exists(record)) << "a broken record is not read again at every start";
}

TEST(Closing, StopFailsOutputsAsAFailureWouldAndPausesUploads) {
  test::TempDir t;
  const auto fresh = t / "export.csv";
  const auto appended = t / "group.csv";
  std::ofstream(appended, std::ios::binary) << "kept\n";
  auto a = files::StagedOutput::open(fresh.string(), false, 4);
  auto b = files::StagedOutput::open(appended.string(), true, 4);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("row one\n") && b->write("row one\n"));
  upload::PauseRegistration before("upload-before");

  stop_work_for_close(t / "data", {{WorkKind::Export, 2}, {WorkKind::Upload, 1}}, kClosedAt);

  upload::PauseRegistration after("upload-after");
  EXPECT_TRUE(before.pause_requested());
  EXPECT_TRUE(after.pause_requested()) << "an upload that starts while the program closes pauses at once";
  const std::string why = "The program was closed before the file was complete";
  auto w = a->write("row two that does not fit the buffer\n");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), why);
  auto c = b->commit();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), why);
  a->abandon();  // what the export does with its output when a write fails
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(slurp(appended), "kept\n");
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(t.path())) left += e.is_regular_file();
  EXPECT_EQ(left, 1u) << "no staging file remains";
  auto late = files::StagedOutput::open((t / "late.csv").string(), false);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), why);
  EXPECT_EQ(slurp(t / "data" / std::string(kInterruptedWorkFile)), interrupted_work_record({{WorkKind::Export, 2}, {WorkKind::Upload, 1}}, kClosedAt));
  files::resume_staged_outputs();
}

TEST(Closing, OutputsStillOpenAtTheEndAreUndoneFromAnotherThread) {
  test::TempDir t;
  const auto fresh = t / "export.csv";
  const auto appended = t / "group.csv";
  std::ofstream(appended, std::ios::binary) << "kept\n";
  auto a = files::StagedOutput::open(fresh.string(), false, 4);
  auto b = files::StagedOutput::open(appended.string(), true, 4);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("row one\n") && b->write("row one\n"));
  ASSERT_EQ(slurp(appended), "kept\nrow one\n");

  std::thread([] { files::abandon_open_staged_outputs(); }).join();

  EXPECT_EQ(slurp(appended), "kept\n");
  std::size_t files_left = 0;
  for (const auto& e : fs::directory_iterator(t.path())) files_left += e.is_regular_file();
  EXPECT_EQ(files_left, 1u) << "the staging file is gone";
  EXPECT_FALSE(a->write("row two that does not fit the buffer\n")) << "nothing more is written after the undo";
  EXPECT_FALSE(b->commit());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(slurp(appended), "kept\n");
}

TEST(Closing, LongWorkCountsAsRunningUntilItsAnswerHasGoneOut) {
  App app;
  Dispatcher d(app, TaskPool::shared());
  std::promise<void> release;
  auto released = release.get_future().share();
  static std::shared_future<void> gate;
  gate = released;
  const Command export_like{"streaming_csv_export", Kind::Async, [](const Args&, App&) -> Reply {
                              gate.wait();
                              return std::string("null");
                            }};
  const Command quick{"read_text_file", Kind::Async, [](const Args&, App&) -> Reply {
                        gate.wait();
                        return std::string("null");
                      }};
  std::promise<void> answered;
  d.run(export_like, json::Value(json::Object{}), [&](Reply) { answered.set_value(); });
  d.run(quick, json::Value(json::Object{}), [](Reply) {});
  EXPECT_EQ(RunningWork::shared().running(), (WorkCounts{{WorkKind::Export, 1}}));
  EXPECT_FALSE(RunningWork::shared().idle());
  release.set_value();
  answered.get_future().wait();
  TaskPool::shared().wait_idle();
  EXPECT_TRUE(RunningWork::shared().idle());
}

TEST(Closing, NoticesAreHandedOutOnceAndALaterOneOfAKindReplacesTheEarlier) {
  Notices& notices = Notices::shared();
  (void)notices.take();
  notices.post({"interrupted_work", "closed while an export was running"});
  notices.post({"page_restarted", "first restart"});
  notices.post({"page_restarted", "second restart"});
  auto taken = notices.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].message, "closed while an export was running");
  EXPECT_EQ(taken[1].message, "second restart");
  EXPECT_TRUE(notices.take().empty());
}
