// A file written as a stream so that nothing is lost when the writing fails: a new file is written
// to a hidden sibling that replaces the target only on commit; an appended file is cut back to its
// original length (or removed, when it did not exist) unless committed. Writes go through one
// buffer and the Env seam, each at its offset in the file; runs of bytes given a place
// (`place`) are written there by any thread, several at once. Used by one thread at a time,
// except for `write_placed`; only the `StagedOutputs` it was opened in reaches every open output
// from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/byte_sink.h"
#include "env/env.h"

namespace kv::env {

struct StagedUndo;

// Told what becomes of the staged outputs opened on a thread while it is watched (the running
// work that owns the thread keeps its files' fates: kept, abandoned, or stopped part-way). Calls
// come from whichever thread commits or abandons the output; an implementation locks itself.
class OutputWatcher {
 public:
  virtual ~OutputWatcher() = default;
  // `existed`: a file was at `target` when the output opened (kept as it was unless committed).
  virtual void opened(const std::string& target, bool append, bool existed) = 0;
  virtual void committed(const std::string& target) = 0;
  virtual void abandoned(const std::string& target) = 0;
};

// Watches the outputs opened on the calling thread until it is dropped (the watcher before it is
// watching again then).
class WatchOutputs {
 public:
  explicit WatchOutputs(std::shared_ptr<OutputWatcher> watcher);
  ~WatchOutputs();
  WatchOutputs(const WatchOutputs&) = delete;
  WatchOutputs& operator=(const WatchOutputs&) = delete;

 private:
  std::shared_ptr<OutputWatcher> previous_;
};

// The staged outputs opened in it: which are still open, and whether they may still be written.
// The program keeps one for all its outputs (its services hold it), which the closing of the
// window stops; it must outlive every output opened in it. Any thread.
class StagedOutputs {
 public:
  StagedOutputs() = default;
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  // Stops every output for good (the program is closing): from then on no output opens, and each
  // write or commit fails with `reason`, so that the work writing it fails and abandons its output
  // as any failure does. A commit either put its file in place before the stop or fails.
  void stop(std::string reason);
  // Whether outputs may still be written; refused, with the reason, once stopped.
  std::expected<void, std::string> check_open() const;
  // While the user is asked whether to stop the work (the window is closing), no output is put in
  // place: a commit waits, written and synced, until the question is answered; then it goes on, or
  // fails when the answer stopped the outputs. Writes go on meanwhile.
  void hold_commits();
  void release_commits();
  // Undoes every output that is still open, as abandoning it would (the program is about to end
  // while work that was stopped has not got back to its output); the work's next write or commit
  // fails.
  void abandon_open();

 private:
  friend class StagedOutput;
  // Why outputs may no longer be written, or nothing while they may.
  std::optional<std::string> stopped() const;

  std::atomic<bool> stopped_{false};
  mutable std::mutex stop_mu_;
  std::string stop_reason_;          // with stop_mu_
  std::condition_variable stop_cv_;  // a stop, or commits let go
  bool commits_held_ = false;        // with stop_mu_
  std::mutex open_mu_;
  std::set<StagedUndo*> open_;  // outputs neither committed nor abandoned
};

class StagedOutput final : public ByteSink {
 public:
  // Creates the sibling (or opens the target for appending), one of `outputs`. The error is the
  // system's text.
  static std::expected<StagedOutput, std::string> open(StagedOutputs& outputs, const std::string& path, bool append,
                                                       std::size_t buffer_size, Env& env);
  StagedOutput(StagedOutput&& o) noexcept;
  StagedOutput& operator=(StagedOutput&&) = delete;
  ~StagedOutput() override;  // abandons an output that was not committed

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> flush() override;
  // As many `write` calls, one per piece, with their flushes at the same places, the pieces that
  // fit the buffer copied into it at once.
  Pieces write_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                    std::size_t last) override;
  // The buffer is written first; the `n` bytes after it are then the caller's to write with
  // `write_placed`, from any thread. Every placed run must have been written (or the output
  // abandoned) before `commit`, and a commit after a placed write that failed fails with it.
  std::expected<std::optional<Placed>, std::string> place(std::size_t n) override;
  std::expected<void, std::string> write_placed(const Placed& at, std::string_view bytes) override;

  // Flushes, syncs and closes; a new file then replaces the target. Any failure abandons.
  std::expected<void, std::string> commit();
  // Closes and undoes: the sibling is removed, an appended file restored to its original length.
  void abandon();

  // The file's length so far: its original length (appending) plus the bytes written.
  std::uint64_t size() const { return original_length_ + written_; }
  // The write-back to the disk of each run of this many bytes is started once the write that
  // reaches its end is done, and a sync of what was written so far then runs beside the writes
  // (one at a time, on a blocking thread), so that the commit's sync waits only for the last of
  // them (0: never).
  static constexpr std::uint64_t kWritebackBytes = std::uint64_t{32} << 20;
  void set_writeback_interval(std::uint64_t bytes) { writeback_every_ = bytes; }

 private:
  StagedOutput(StagedOutputs& outputs, Env& env, std::unique_ptr<WritableFile> file, std::string target,
               std::string staging, bool append, bool existed, std::uint64_t length, std::size_t buffer_size);
  std::expected<void, std::string> write_all(std::string_view bytes);
  // Starts the write-back of the runs that end within stream bytes (from, to].
  void written_back(std::uint64_t from, std::uint64_t to);
  // Starts a sync beside the writes unless one is running (or one has failed). Any writing thread.
  void sync_behind();
  // Waits for the sync beside the writes: the failure of one of them, which the commit's own sync
  // might not see again.
  std::optional<std::string> synced_behind();
  struct SyncBehind;
  StagedOutputs* outputs_;
  Env* env_;
  std::unique_ptr<WritableFile> file_;
  std::string target_, staging_;
  bool append_ = false, existed_ = false, done_ = false;
  std::uint64_t original_length_ = 0, written_ = 0;
  std::string buf_;
  std::size_t cap_ = 8192;
  std::uint64_t writeback_every_ = kWritebackBytes;
  std::shared_ptr<SyncBehind> behind_;
  // What another thread needs to undo the output (`StagedOutputs::abandon_open`); its lock is held,
  // shared, while bytes go to the file, and alone while the output is committed or undone.
  std::shared_ptr<StagedUndo> undo_;
  std::shared_ptr<OutputWatcher> watcher_;  // of the thread that opened it, or none
  std::expected<void, std::string> write_locked(std::string_view bytes);
  void forget();  // no longer open: leaves the list of open outputs
};

}  // namespace kv::env
