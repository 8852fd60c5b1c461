// The export's output file: a new file appears only on commit; a failed export leaves the target
// as it was, and an appended file is cut back to its original length.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "env/atomic_write.h"
#include "env/leftovers.h"
#include "env/staged_output.h"
#include "support/forwarding_env.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
using env::StagedOutput;
using env::StagedOutputs;

namespace {

void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(StagedOutput, CommitAndAbandonTable) {
  StagedOutputs outputs;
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
      auto out = StagedOutput::open(outputs, target.string(), c.append, 4, env::Env::posix());
      ASSERT_TRUE(out) << out.error();
      ASSERT_TRUE(out->write("ne"));
      ASSERT_TRUE(out->write("w"));
      ASSERT_TRUE(out->flush());
      if (!c.append) {
        EXPECT_EQ(std::filesystem::exists(target) ? test::read_file(target) : "", c.existing ? "old\n" : "");
      }
      if (c.commit) {
        ASSERT_TRUE(out->commit());
      }
    }
    if (c.after) {
      EXPECT_EQ(test::read_file(target), c.after);
      EXPECT_EQ(entries(t.path()), 1u) << "no staging file left behind";
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_EQ(entries(t.path()), 0u);
    }
  }
}

TEST(StagedOutput, UnwritableFolderIsReported) {
  StagedOutputs outputs;
  auto out = StagedOutput::open(outputs, "/nonexistent-folder/out.csv", false, 8192, env::Env::posix());
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();
}

// The write-back of what was written is started as the output grows, range after range with no
// gap or overlap, new files and appended ones alike; the bytes stay what was written.
TEST(StagedOutput, WritebackFollowsTheWrites) {
  StagedOutputs outputs;
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "new file");
    env::MemEnv env;
    env.put("/d/out.csv", "0123456789");
    auto out = StagedOutput::open(outputs, "/d/out.csv", append, 8, env);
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

// A sync run beside the writes (once a run of bytes is written back) that fails fails the commit
// with its error, even where the commit's own sync would succeed: the target stays as it was.
// Where none fails, the file is committed whole.
TEST(StagedOutput, ASyncBesideTheWritesThatFailsFailsTheCommit) {
  StagedOutputs outputs;
  for (int fail_nth : {0, 1, 2}) {
    SCOPED_TRACE("sync " + std::to_string(fail_nth) + " fails");
    env::MemEnv env;
    env.put("/d/out.csv", "before");
    if (fail_nth) env.fail_nth(env::MemEnv::Op::Sync, fail_nth, 5 /* EIO */);
    auto out = StagedOutput::open(outputs, "/d/out.csv", false, 8, env);
    ASSERT_TRUE(out);
    out->set_writeback_interval(16);
    std::string written;
    for (int i = 0; i < 40; ++i) {
      const std::string piece(7, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(out->write(piece));
      written += piece;
    }
    auto committed = out->commit();
    if (fail_nth == 0) {
      ASSERT_TRUE(committed) << committed.error();
      EXPECT_EQ(env.contents("/d/out.csv"), written);
      continue;
    }
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("Input/output error"), std::string::npos) << committed.error();
    EXPECT_EQ(env.contents("/d/out.csv"), "before");
    EXPECT_EQ(env.files(), std::vector<std::string>{"/d/out.csv"});
  }
}

// Pieces written as one run land in the file as one write call per piece would land them: the
// same bytes, the same file writes, and a failed write at the same piece, for pieces shorter and
// longer than the buffer.
TEST(StagedOutput, PiecesWrittenAtOnceAsOneWriteEach) {
  StagedOutputs outputs;
  std::string bytes;
  std::vector<std::size_t> ends;
  for (int i = 0; i < 40; ++i) {
    bytes += std::string(static_cast<std::size_t>((i * 5) % 19), static_cast<char>('a' + i % 26));
    ends.push_back(bytes.size());
  }
  struct Outcome {
    std::string contents;
    std::vector<std::size_t> failed;  // the pieces whose write failed
    bool flushed = false;
    bool operator==(const Outcome&) const = default;
  };
  auto run = [&](std::size_t buffer, int fail_nth, bool at_once) {
    env::MemEnv env;
    env.put("/d/out.csv", "head.");
    if (fail_nth) env.fail_nth(env::MemEnv::Op::Write, fail_nth);
    auto out = StagedOutput::open(outputs, "/d/out.csv", true, buffer, env);
    EXPECT_TRUE(out);
    Outcome o;
    for (std::size_t i = 0; i < ends.size();) {
      if (at_once) {
        auto r = out->write_each(bytes, ends, i, ends.size());
        i += r.written;
        if (!r.error) continue;
      } else {
        const std::size_t from = i ? ends[i - 1] : 0;
        if (out->write(std::string_view(bytes).substr(from, ends[i] - from))) {
          ++i;
          continue;
        }
      }
      o.failed.push_back(i++);
    }
    o.flushed = out->flush().has_value();
    o.contents = *env.contents("/d/out.csv");
    return o;
  };
  for (std::size_t buffer : {4u, 16u, 64u, 1024u})
    for (int fail_nth : {0, 1, 2, 5}) {
      SCOPED_TRACE(std::to_string(buffer) + "-byte buffer, write " + std::to_string(fail_nth) + " fails");
      const Outcome one = run(buffer, fail_nth, false);
      EXPECT_EQ(run(buffer, fail_nth, true), one);
      if (fail_nth && buffer < bytes.size()) {
        EXPECT_EQ(one.failed.size(), 1u);
      }
    }
}

// Runs given their place are written there by several threads in any order, between bytes written
// in order, new files and appended ones, on disk and in memory; the Nth write that fails is the Nth
// in file order whichever thread gets there first, and the commit then fails with it and leaves
// nothing.
TEST(StagedOutput, PlacedRunsLandWhereTheyWerePlaced) {
  StagedOutputs outputs;
  const std::vector<std::string> runs = {std::string(3000, 'a'), std::string(10, 'b'), std::string(5000, 'c'),
                                         std::string(7, 'd')};
  struct Outcome {
    std::string contents;
    std::vector<bool> written;
    std::string commit;
    bool operator==(const Outcome&) const = default;
  };
  // Writes "head", then the runs placed one after the other with "mid" between the second and the
  // third, then "tail"; the runs are written from threads of their own, last first.
  auto run = [&](env::Env& fs, const std::string& path, bool append) {
    auto out = StagedOutput::open(outputs, path, append, 16, fs);
    EXPECT_TRUE(out);
    Outcome o;
    EXPECT_TRUE(out->write("head"));
    std::vector<ByteSink::Placed> places;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (i == 2) {
        EXPECT_TRUE(out->write("mid"));
      }
      auto at = out->place(runs[i].size());
      EXPECT_TRUE(at && *at);
      places.push_back(**at);
    }
    EXPECT_TRUE(out->write("tail"));
    o.written.resize(runs.size());
    for (std::size_t i = runs.size(); i-- > 0;)
      std::thread([&, i] { o.written[i] = out->write_placed(places[i], runs[i]).has_value(); }).join();
    auto c = out->commit();
    o.commit = c ? "committed" : c.error();
    auto contents = fs.read_file(path);
    o.contents = contents ? *contents : "(none)";
    return o;
  };
  const std::string all = "head" + runs[0] + runs[1] + "mid" + runs[2] + runs[3] + "tail";
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appending" : "new file");
    const std::string before = append ? "earlier\n" : "";
    test::TempDir t;
    if (append) put(t / "out.csv", before);
    EXPECT_EQ(run(env::Env::posix(), (t / "out.csv").string(), append),
              (Outcome{before + all, {true, true, true, true}, "committed"}));
    env::MemEnv mem;
    mem.put("/d/x", "");
    if (append) mem.put("/d/out.csv", before);
    EXPECT_EQ(run(mem, "/d/out.csv", append), (Outcome{before + all, {true, true, true, true}, "committed"}));
    // Writes in file order: "head" (flushed when the first run is placed), run 0, run 1, "mid",
    // run 2, run 3, "tail".
    for (const auto& [nth, run_failing] : {std::pair{2, 0}, {3, 1}, {6, 3}}) {
      env::MemEnv failing;
      failing.put("/d/x", "");
      if (append) failing.put("/d/out.csv", before);
      failing.fail_nth(env::MemEnv::Op::Write, nth);
      const Outcome o = run(failing, "/d/out.csv", append);
      std::vector<bool> written(runs.size(), true);
      written[static_cast<std::size_t>(run_failing)] = false;
      EXPECT_EQ(o.written, written) << nth;
      EXPECT_EQ(o.commit, "No space left on device (os error 28)") << nth;
      EXPECT_EQ(o.contents, append ? before : "(none)") << nth;
      const std::vector<std::string> left =
          append ? std::vector<std::string>{"/d/out.csv", "/d/x"} : std::vector<std::string>{"/d/x"};
      EXPECT_EQ(failing.files(), left) << nth;
    }
  }
}

namespace {

// Notes what became of each output opened while it watched.
struct NotingWatcher final : env::OutputWatcher {
  std::vector<std::string> seen;
  void opened(const std::string& t, bool append, bool existed) override {
    seen.push_back("opened " + std::filesystem::path(t).filename().string() + (append ? " append" : "") +
                   (existed ? " existed" : ""));
  }
  void committed(const std::string& t) override {
    seen.push_back("kept " + std::filesystem::path(t).filename().string());
  }
  void abandoned(const std::string& t) override {
    seen.push_back("dropped " + std::filesystem::path(t).filename().string());
  }
};

// The in-memory file system, with something happening while a file syncs (a commit's slow part).
class SyncHookEnv final : public test::ForwardingEnv {
 public:
  SyncHookEnv(env::MemEnv& inner, std::function<void()> during_sync)
      : ForwardingEnv(inner), during_sync_(std::move(during_sync)) {}
  env::IoResult<std::unique_ptr<env::WritableFile>> open_writable(const std::filesystem::path& p, env::OpenMode m,
                                                                  std::uint32_t bits) override {
    auto f = inner_.open_writable(p, m, bits);
    if (!f) return f;
    return std::unique_ptr<env::WritableFile>(std::make_unique<File>(std::move(*f), during_sync_));
  }

 private:
  struct File final : env::WritableFile {
    File(std::unique_ptr<env::WritableFile> f, std::function<void()> hook) : f_(std::move(f)), hook_(std::move(hook)) {}
    env::IoResult<> append(std::string_view d) override { return f_->append(d); }
    env::IoResult<> write_at(std::uint64_t at, std::string_view d) override { return f_->write_at(at, d); }
    env::IoResult<> sync() override {
      hook_();
      return f_->sync();
    }
    env::IoResult<> close() override { return f_->close(); }
    void copy_access(const env::FileInfo& like) override { f_->copy_access(like); }
    env::IoResult<std::uint64_t> size() override { return f_->size(); }
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    std::unique_ptr<env::WritableFile> f_;
    std::function<void()> hook_;
  };
  std::function<void()> during_sync_;
};

}  // namespace

TEST(StagedOutput, TheWatchingWorkLearnsWhatBecameOfEachOutput) {
  StagedOutputs outputs;
  env::MemEnv env;
  env.put("/out/old.csv", "earlier\n");
  env.put("/out/group.csv", "kept\n");
  auto watcher = std::make_shared<NotingWatcher>();
  {
    env::WatchOutputs watch(watcher);
    auto fresh = StagedOutput::open(outputs, "/out/new.csv", false, 8, env);
    auto over = StagedOutput::open(outputs, "/out/old.csv", false, 8, env);
    auto appended = StagedOutput::open(outputs, "/out/group.csv", true, 8, env);
    ASSERT_TRUE(fresh && over && appended);
    ASSERT_TRUE(fresh->write("a row\n") && fresh->commit());
    over->abandon();
    {
      env::WatchOutputs other(std::make_shared<NotingWatcher>());
      ASSERT_TRUE(StagedOutput::open(outputs, "/out/elsewhere.csv", false, 8, env));
    }
    ASSERT_TRUE(StagedOutput::open(outputs, "/out/after.csv", false, 8, env))
        << "the watcher before the nested one watches again";
  }  // the appended output is dropped unfinished here
  ASSERT_TRUE(StagedOutput::open(outputs, "/out/unwatched.csv", false, 8, env));
  EXPECT_EQ(watcher->seen,
            (std::vector<std::string>{"opened new.csv", "opened old.csv existed", "opened group.csv append existed",
                                      "kept new.csv", "dropped old.csv", "opened after.csv", "dropped after.csv",
                                      "dropped group.csv"}));
  EXPECT_EQ(env.contents("/out/old.csv"), "earlier\n");
}

// A stop, and the undoing at the end, reach the outputs opened in that set and no others.
TEST(StagedOutput, AStopReachesTheOutputsOfItsOwnSetOnly) {
  StagedOutputs closing, other;
  env::MemEnv env;
  ASSERT_TRUE(env.create_directories("/out"));
  auto stopped = StagedOutput::open(closing, "/out/a.csv", false, 8, env);
  auto going_on = StagedOutput::open(other, "/out/b.csv", false, 8, env);
  ASSERT_TRUE(stopped && going_on);
  ASSERT_TRUE(stopped->write("row\n") && going_on->write("row\n"));
  closing.stop("The program was closed before the file was complete");
  closing.abandon_open();
  EXPECT_EQ(closing.check_open().error(), "The program was closed before the file was complete");
  EXPECT_TRUE(other.check_open());
  EXPECT_FALSE(StagedOutput::open(closing, "/out/late.csv", false, 8, env));
  EXPECT_FALSE(stopped->commit());
  ASSERT_TRUE(going_on->commit());
  EXPECT_EQ(env.files(), std::vector<std::string>{"/out/b.csv"});
  EXPECT_EQ(env.contents("/out/b.csv"), "row\n");
}

TEST(StagedOutput, AStopThatComesWhileTheCommitSyncsWins) {
  StagedOutputs outputs;
  env::MemEnv mem;
  SyncHookEnv env(mem, [&] { outputs.stop("The program was closed before the file was complete"); });
  ASSERT_TRUE(mem.create_directories("/out"));
  auto out = StagedOutput::open(outputs, "/out/export.csv", false, 8, env);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write("every row, written\n"));
  auto committed = out->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "The program was closed before the file was complete");
  EXPECT_TRUE(mem.files().empty()) << "neither the file nor its staging copy is left";
}

TEST(StagedOutput, WhileTheQuestionIsAskedNothingIsPutInPlaceUntilItsAnswer) {
  StagedOutputs outputs;
  for (const bool stop : {false, true}) {
    test::TempDir t;
    const auto target = t / "export.csv";
    auto out = StagedOutput::open(outputs, target.string(), false, 8192, env::Env::posix());
    ASSERT_TRUE(out && out->write("every row\n"));
    outputs.hold_commits();
    auto committing = std::async(std::launch::async, [&] { return out->commit(); });
    EXPECT_EQ(committing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the commit waits for the answer";
    EXPECT_FALSE(std::filesystem::exists(target));
    if (stop) outputs.stop("The program was closed before the file was complete");
    outputs.release_commits();
    auto r = committing.get();
    EXPECT_EQ(r.has_value(), !stop) << (stop ? "stopped" : "kept working");
    EXPECT_EQ(std::filesystem::exists(target), !stop);
    EXPECT_EQ(entries(t.path()), stop ? 0u : 1u) << "no staging file is left";
  }
}

namespace {

// The real file system whose staged files are noted in `folders`, and whose writes fail with a
// full disk once `full` is set (half of the failing write stored, as a disk that fills up does).
class FillingEnv final : public test::ForwardingEnv {
 public:
  explicit FillingEnv(env::StagingFolders& folders) : folders_(folders) {}
  env::StagingFolders* staging_folders() override { return &folders_; }
  env::IoResult<std::unique_ptr<env::WritableFile>> open_writable(const std::filesystem::path& p, env::OpenMode m,
                                                                  std::uint32_t bits) override {
    auto f = inner_.open_writable(p, m, bits);
    if (!f) return f;
    return std::unique_ptr<env::WritableFile>(std::make_unique<File>(std::move(*f), full));
  }
  bool full = false;

 private:
  struct File final : env::WritableFile {
    File(std::unique_ptr<env::WritableFile> f, const bool& full) : f_(std::move(f)), full_(full) {}
    env::IoResult<> append(std::string_view d) override { return f_->append(d); }
    env::IoResult<> write_at(std::uint64_t at, std::string_view d) override {
      if (!full_) return f_->write_at(at, d);
      (void)f_->write_at(at, d.substr(0, d.size() / 2));
      return std::unexpected(env::IoError{28});
    }
    env::IoResult<> sync() override { return f_->sync(); }
    env::IoResult<> close() override { return f_->close(); }
    void copy_access(const env::FileInfo& like) override { f_->copy_access(like); }
    env::IoResult<std::uint64_t> size() override { return f_->size(); }
    env::IoResult<env::FileInfo> stat() override { return f_->stat(); }
    std::unique_ptr<env::WritableFile> f_;
    const bool& full_;
  };
  env::StagingFolders& folders_;
};

// The records of appends under way in the local data folder.
std::vector<std::string> append_records(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (env::append_record_pid(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

// An append is recorded (the file's identity and its length before it) before its first byte, and
// the record is gone once the append is committed or undone, a returning failure (a full disk)
// included: the start then finds nothing to cut back. While the record stands, a start after its
// process ended cuts the file back, and one while it runs leaves it.
TEST(StagedOutput, AnAppendIsRecordedUntilItIsCommittedOrUndone) {
  enum class End { Commit, DiskFull, Abandon, ProcessGone, ProcessRuns };
  for (End end : {End::Commit, End::DiskFull, End::Abandon, End::ProcessGone, End::ProcessRuns}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::TempDir t;
    std::filesystem::create_directories(t / "data");
    std::filesystem::create_directories(t / "out");
    env::StagingFolders folders;
    FillingEnv fs(folders);
    folders.keep_list_in(t / "data" / "staging-folders", fs);
    const auto file = t / "out" / "group.csv";
    put(file, "id\n1\n");
    StagedOutputs outputs;
    auto out = StagedOutput::open(outputs, file.string(), true, 4, fs);
    ASSERT_TRUE(out) << out.error();
    const auto records = append_records(t / "data");
    ASSERT_EQ(records.size(), 1u);
    const auto recorded = env::read_append_record(test::read_file(t / "data" / records[0]));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].file, file);
    EXPECT_EQ(recorded[0].length, 5u);
    EXPECT_EQ(recorded[0].inode, fs.stat(file)->inode);
    ASSERT_TRUE(out->write("2,\"half"));
    ASSERT_TRUE(out->flush());
    std::string expect = "id\n1\n";
    switch (end) {
      case End::Commit:
        ASSERT_TRUE(out->write("\"\n"));
        ASSERT_TRUE(out->commit());
        expect += "2,\"half\"\n";
        break;
      case End::DiskFull:
        fs.full = true;
        EXPECT_FALSE(out->write(std::string(64, 'x')));
        out->abandon();
        break;
      case End::Abandon:
        out->abandon();
        break;
      case End::ProcessGone:
      case End::ProcessRuns:
        // The process's end, as a kill leaves it: the record stays, and so do the bytes appended.
        std::filesystem::copy_file(t / "data" / records[0], t / "data" / "kept");
        out->abandon();
        put(file, "id\n1\n2,\"half");
        std::filesystem::rename(t / "data" / "kept", t / "data" / records[0]);
        if (end == End::ProcessRuns) expect += "2,\"half";
        break;
    }
    auto options = env::sweep_options();
    options.running = [&](std::uint64_t) { return end == End::ProcessRuns; };
    const auto cut = env::undo_interrupted_appends(fs, t / "data", options);
    EXPECT_EQ(test::read_file(file), expect);
    if (end == End::ProcessGone) {
      ASSERT_EQ(cut.size(), 1u);
      EXPECT_EQ(cut[0].append, recorded[0]);
      EXPECT_EQ(cut[0].found, 12u);
      EXPECT_FALSE(cut[0].failure);
    } else {
      EXPECT_TRUE(cut.empty());
    }
    EXPECT_EQ(append_records(t / "data").size(), end == End::ProcessRuns ? 1u : 0u);
  }
}

// A new file's staging is recorded (its folder's path and identity, its name) once it is made, and
// the record is gone once the file is put in place or removed. While the record stands, a start
// after its process ended takes it: a folder still at its path is given to the sweep, and a file
// whose folder was moved away (a link put in its place) is told of; one while it runs leaves it.
TEST(StagedOutput, ANewFilesStagingIsRecordedUntilItIsPutInPlaceOrRemoved) {
  enum class End { Commit, Abandon, ProcessGone, FolderMoved, ProcessRuns };
  for (End end : {End::Commit, End::Abandon, End::ProcessGone, End::FolderMoved, End::ProcessRuns}) {
    SCOPED_TRACE(static_cast<int>(end));
    test::TempDir t;
    std::filesystem::create_directories(t / "data");
    std::filesystem::create_directories(t / "out");
    std::filesystem::create_directories(t / "elsewhere");
    env::StagingFolders folders;
    auto fs = env::Env::posix_noting(folders);
    folders.keep_list_in(t / "data" / "staging-folders", *fs);
    auto records = [&] {
      std::vector<std::string> out;
      for (const auto& e : std::filesystem::directory_iterator(t / "data"))
        if (env::staging_record_pid(e.path().filename().string())) out.push_back(e.path().filename().string());
      return out;
    };
    StagedOutputs outputs;
    auto out = StagedOutput::open(outputs, (t / "out" / "export.csv").string(), false, 4, *fs);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write(std::string(10'000, 'x')));
    ASSERT_TRUE(out->flush());
    ASSERT_EQ(records().size(), 1u);
    const auto recorded = env::read_staging_record(test::read_file(t / "data" / records()[0]));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].folder, t / "out");
    EXPECT_EQ(recorded[0].inode, fs->stat(t / "out")->inode);
    ASSERT_TRUE(std::filesystem::exists(t / "out" / recorded[0].name));
    switch (end) {
      case End::Commit:
        ASSERT_TRUE(out->commit());
        break;
      case End::Abandon:
        out->abandon();
        break;
      case End::ProcessGone:
      case End::FolderMoved:
      case End::ProcessRuns: {
        // The process's end, as a kill leaves it: the record stays, and so does the staging file.
        const auto kept = t / "data" / records()[0];
        std::filesystem::copy_file(kept, t / "data" / "kept");
        std::filesystem::copy_file(t / "out" / recorded[0].name, t / "copy");
        out->abandon();
        std::filesystem::rename(t / "copy", t / "out" / recorded[0].name);
        std::filesystem::rename(t / "data" / "kept", kept);
        if (end == End::FolderMoved) {
          std::filesystem::rename(t / "out", t / "moved");
          std::filesystem::create_directory_symlink(t / "elsewhere", t / "out");
        }
        break;
      }
    }
    auto options = env::sweep_options();
    options.running = [&](std::uint64_t) { return end == End::ProcessRuns; };
    const auto left = env::take_left_staging(*fs, t / "data", options);
    EXPECT_EQ(left.folders, end == End::ProcessGone ? std::vector<std::filesystem::path>{t / "out"}
                                                    : std::vector<std::filesystem::path>{});
    EXPECT_EQ(left.out_of_reach, end == End::FolderMoved ? recorded : std::vector<env::StagingUnderWay>{});
    EXPECT_EQ(records().size(), end == End::ProcessRuns ? 1u : 0u);
  }
}

// A new file's staging file is removed from the folder it was made in when the output is abandoned,
// even after that folder was moved away and a link put under its name: nothing as large as the
// export is left where no start would look for it.
TEST(StagedOutput, AnAbandonedFileLeavesNothingInItsFolderMovedAway) {
  test::TempDir t;
  std::filesystem::create_directories(t / "out");
  std::filesystem::create_directories(t / "elsewhere");
  StagedOutputs outputs;
  auto out = StagedOutput::open(outputs, (t / "out" / "export.csv").string(), false, 4, env::Env::posix());
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write(std::string(10'000, 'x')));
  ASSERT_TRUE(out->flush());
  ASSERT_EQ(entries(t / "out"), 1u);
  std::filesystem::rename(t / "out", t / "moved");
  std::filesystem::create_directory_symlink(t / "elsewhere", t / "out");
  put(t / "elsewhere" / "keep.csv", "kept");
  EXPECT_FALSE(out->commit());  // the staging file is not where the name leads now
  EXPECT_EQ(entries(t / "moved"), 0u);
  EXPECT_EQ(entries(t / "elsewhere"), 1u);
  EXPECT_EQ(test::read_file(t / "elsewhere" / "keep.csv"), "kept");
}
