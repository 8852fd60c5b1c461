#include "env/staged_output.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "env/atomic_write.h"
#include "env/leftovers.h"
#include "parallel/blocking.h"

namespace kv::env {
namespace {

std::unexpected<std::string> failed(const IoError& e) { return std::unexpected(e.text()); }

thread_local std::shared_ptr<OutputWatcher> t_watcher;

}  // namespace

std::optional<std::string> StagedOutputs::stopped() const {
  if (!stopped_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lk(stop_mu_);
  return stop_reason_;
}

std::expected<void, std::string> StagedOutputs::check_open() const {
  if (auto reason = stopped()) return std::unexpected(std::move(*reason));
  return {};
}

WatchOutputs::WatchOutputs(std::shared_ptr<OutputWatcher> watcher)
    : previous_(std::exchange(t_watcher, std::move(watcher))) {}
WatchOutputs::~WatchOutputs() { t_watcher = std::move(previous_); }

struct StagedUndo {
  std::shared_mutex mu;
  bool undone = false;  // the file is back as it was; nothing more may be written to it
  std::mutex failure_mu;
  std::optional<std::string> placed_failure;  // the first placed write that failed
  Env* env;
  std::string target, staging;
  bool append, existed;
  std::uint64_t original_length;
  // The entry in the record the next start reads when this process ends first: the append's, or
  // the new file's staging.
  StagingFolders* folders = nullptr;
  std::optional<std::uint64_t> record;
  // A new file: the folder it is staged in, held open, and the staging file's name and identity
  // there, so that it is removed from that very folder even when another has taken its name.
  std::unique_ptr<Folder> held;
  std::string staging_entry;
  FileInfo staged;

  // The append or the staging is over: the next start has nothing to undo or tell.
  void end_record() {
    if (!folders || !record) return;
    const std::uint64_t id = *std::exchange(record, std::nullopt);
    append ? folders->end_append(id) : folders->end_staging(id);
  }
  // With `mu` held.
  void run() {
    if (undone) return;
    undone = true;
    // The file is cut back by name, so this holds even when closing it was what failed.
    if (append) {
      if (existed ? env->truncate(target, original_length) : env->remove(staging)) end_record();
    } else if (held) {
      auto there = held->stat_entry(staging_entry);
      if (there && there->device == staged.device && there->inode == staged.inode)
        (void)held->remove_entry(staging_entry);
      end_record();
    } else {
      (void)env->remove(staging);
    }
  }
};

void StagedOutputs::abandon_open() {
  std::lock_guard lk(open_mu_);
  for (auto* undo : open_) {
    std::unique_lock one(undo->mu);
    undo->run();
  }
}

void StagedOutputs::stop(std::string reason) {
  {
    std::lock_guard lk(stop_mu_);
    stop_reason_ = std::move(reason);
    stopped_.store(true, std::memory_order_release);
  }
  stop_cv_.notify_all();
}

void StagedOutputs::hold_commits() {
  std::lock_guard lk(stop_mu_);
  commits_held_ = true;
}

void StagedOutputs::release_commits() {
  {
    std::lock_guard lk(stop_mu_);
    commits_held_ = false;
  }
  stop_cv_.notify_all();
}

std::expected<StagedOutput, std::string> StagedOutput::open(StagedOutputs& outputs, const std::string& path,
                                                            bool append, std::size_t buffer_size, Env& env) {
  if (auto why = outputs.stopped()) return std::unexpected(std::move(*why));
  const auto there = env.stat(path);
  const bool existed = there.has_value();
  // A named pipe or a device under the name would be replaced by a regular file: refused in words.
  if (there && !there->regular && !there->directory) return failed(IoError{0, there->type});
  auto watched = [&](StagedOutput out) {
    if ((out.watcher_ = t_watcher)) out.watcher_->opened(path, append, existed);
    return out;
  };
  if (append) {
    auto file = env.open_writable(path, OpenMode::Extend);
    if (!file) return failed(file.error());
    auto length = (*file)->size();
    if (!length) return failed(length.error());
    // Before a byte is appended, the record from which the next start cuts the file back to this
    // length should this process end before the append is committed or undone.
    std::optional<std::uint64_t> record;
    StagingFolders* folders = env.staging_folders();
    if (folders) {
      auto noted = [&]() -> std::expected<std::optional<std::uint64_t>, std::string> {
        auto identity = (*file)->stat();
        if (!identity) return std::unexpected(identity.error().text());
        return folders->begin_append(env.resolve_links(path), *identity, *length);
      }();
      if (!noted) {
        file->reset();
        if (!existed) (void)env.remove(path);
        return std::unexpected("cannot keep the record that undoes an unfinished append: " + noted.error());
      }
      record = *noted;
    }
    StagedOutput out(outputs, env, std::move(*file), path, path, true, existed, *length, buffer_size);
    out.undo_->folders = folders;
    out.undo_->record = record;
    return watched(std::move(out));
  }
  // The target's folder must be writable, as it must for the target itself. It is held open, so
  // that a staged file that is abandoned is removed from the folder it was made in, wherever that
  // folder is by then (a folder that cannot be held is reached by its name).
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (auto* folders = env.staging_folders()) folders->note(folder);
  auto held = env.open_folder(folder.empty() ? std::filesystem::path(".") : folder, LastLink::Follow);
  for (int attempt = 0;; ++attempt) {
    const std::string name = staging_name(path);
    std::string staging = (folder / name).string();
    auto file = env.open_writable(staging, OpenMode::CreateNew);
    if (file) {
      auto made = (*file)->stat();
      StagedOutput out(outputs, env, std::move(*file), path, staging, false, false, 0, buffer_size);
      if (held && made) {
        // Only while the name made is in the folder held (not one put in its place meanwhile).
        auto there = (*held)->stat_entry(name);
        if (there && there->device == made->device && there->inode == made->inode) {
          // Recorded for the next start, should this process end first: it finds the file by its
          // folder's path, unless the folder is moved away meanwhile; then it can only tell of it.
          // A record that cannot be written costs only that telling.
          auto* folders = env.staging_folders();
          if (auto identity = (*held)->stat(); folders && identity)
            if (auto noted = folders->begin_staging(folder, *identity, name); noted && *noted) {
              out.undo_->folders = folders;
              out.undo_->record = *noted;
            }
          out.undo_->held = std::move(*held);
          out.undo_->staging_entry = name;
          out.undo_->staged = *made;
        }
      }
      return watched(std::move(out));
    }
    if (file.error().code != EEXIST || attempt > 100) return failed(file.error());
  }
}

struct StagedOutput::SyncBehind {
  std::mutex mu;
  std::future<IoResult<>> job;  // the sync running beside the writes
  std::optional<std::string> failure;
  // With `mu`: the answer of the job, waited for.
  void collect() {
    if (!job.valid()) return;
    if (auto r = job.get(); !r && !failure) failure = r.error().text();
  }
};

StagedOutput::StagedOutput(StagedOutputs& outputs, Env& env, std::unique_ptr<WritableFile> file, std::string target,
                           std::string staging, bool append, bool existed, std::uint64_t length,
                           std::size_t buffer_size)
    : outputs_(&outputs),
      env_(&env),
      file_(std::move(file)),
      target_(std::move(target)),
      staging_(std::move(staging)),
      append_(append),
      existed_(existed),
      original_length_(length),
      cap_(buffer_size),
      behind_(std::make_shared<SyncBehind>()) {
  buf_.reserve(cap_);
  undo_ = std::make_shared<StagedUndo>();
  undo_->env = env_;
  undo_->target = target_;
  undo_->staging = staging_;
  undo_->append = append_;
  undo_->existed = existed_;
  undo_->original_length = original_length_;
  std::lock_guard lk(outputs_->open_mu_);
  outputs_->open_.insert(undo_.get());
}

StagedOutput::StagedOutput(StagedOutput&& o) noexcept
    : outputs_(o.outputs_),
      env_(o.env_),
      file_(std::move(o.file_)),
      target_(std::move(o.target_)),
      staging_(std::move(o.staging_)),
      append_(o.append_),
      existed_(o.existed_),
      done_(std::exchange(o.done_, true)),
      original_length_(o.original_length_),
      written_(o.written_),
      buf_(std::move(o.buf_)),
      cap_(o.cap_),
      writeback_every_(o.writeback_every_),
      behind_(std::move(o.behind_)),
      undo_(std::move(o.undo_)),
      watcher_(std::move(o.watcher_)) {}

StagedOutput::~StagedOutput() {
  if (!done_) abandon();
}

namespace {

constexpr std::string_view kClosedEarly = "The program was closed before the file was complete";

}  // namespace

void StagedOutput::written_back(std::uint64_t from, std::uint64_t to) {
  if (!writeback_every_) return;
  const std::uint64_t first = from / writeback_every_ + 1, last = to / writeback_every_;
  if (last >= first) {
    file_->start_writeback(original_length_ + (first - 1) * writeback_every_, (last - first + 1) * writeback_every_);
    sync_behind();
  }
}

void StagedOutput::sync_behind() {
  std::lock_guard lk(behind_->mu);
  if (behind_->job.valid() && behind_->job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  behind_->collect();
  if (behind_->failure) return;
  auto sync = [file = file_.get()] { return file->sync_data(); };
  if (auto job = parallel::run_blocking(sync)) {
    behind_->job = std::move(*job);
  } else if (auto r = sync(); !r) {
    behind_->failure = r.error().text();  // synced here, without a thread of its own
  }
}

std::optional<std::string> StagedOutput::synced_behind() {
  if (!behind_) return std::nullopt;
  std::lock_guard lk(behind_->mu);
  behind_->collect();
  return behind_->failure;
}

// With the undo lock held (shared or alone).
std::expected<void, std::string> StagedOutput::write_locked(std::string_view bytes) {
  if (!file_) return std::unexpected(std::string("output is closed"));
  if (auto why = outputs_->stopped()) return std::unexpected(std::move(*why));
  if (undo_->undone) return std::unexpected(std::string(kClosedEarly));
  // A write that failed takes no place: the bytes that come next are written where it was.
  if (auto r = file_->write_at(original_length_ + written_, bytes); !r) return failed(r.error());
  written_back(written_, written_ + bytes.size());
  written_ += bytes.size();
  return {};
}

std::expected<void, std::string> StagedOutput::write_all(std::string_view bytes) {
  std::shared_lock lk(undo_->mu);
  return write_locked(bytes);
}

std::expected<std::optional<ByteSink::Placed>, std::string> StagedOutput::place(std::size_t n) {
  if (auto r = flush(); !r) return std::unexpected(std::move(r.error()));
  std::shared_lock lk(undo_->mu);
  if (!file_) return std::unexpected(std::string("output is closed"));
  Placed at{written_, n};
  file_->reserve(original_length_ + at.offset, n);
  written_ += n;
  return at;
}

std::expected<void, std::string> StagedOutput::write_placed(const Placed& at, std::string_view bytes) {
  auto r = [&]() -> std::expected<void, std::string> {
    if (bytes.size() != at.length) return std::unexpected(std::string("placed bytes of another length"));
    std::shared_lock lk(undo_->mu);
    if (!file_) return std::unexpected(std::string("output is closed"));
    if (auto why = outputs_->stopped()) return std::unexpected(std::move(*why));
    if (undo_->undone) return std::unexpected(std::string(kClosedEarly));
    if (auto w = file_->write_at(original_length_ + at.offset, bytes); !w) return failed(w.error());
    written_back(at.offset, at.offset + at.length);
    return {};
  }();
  if (!r) {
    std::lock_guard lk(undo_->failure_mu);
    if (!undo_->placed_failure) undo_->placed_failure = r.error();
  }
  return r;
}

std::expected<void, std::string> StagedOutput::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= cap_) {
    buf_.append(bytes);
    return {};
  }
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= cap_) return write_all(bytes);
  buf_.append(bytes);
  return {};
}

ByteSink::Pieces StagedOutput::write_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                                          std::size_t last) {
  Pieces r;
  for (std::size_t i = first; i < last;) {
    const std::size_t from = i ? ends[i - 1] : 0;
    // The pieces that fit the buffer as it stands, one after the other.
    std::size_t j = i;
    while (j < last && buf_.size() + (ends[j] - from) <= cap_) ++j;
    if (j > i) {
      buf_.append(bytes.substr(from, ends[j - 1] - from));
      r.written += j - i;
      i = j;
      continue;
    }
    // Piece i does not fit: what `write` does with it.
    if (auto w = write(bytes.substr(from, ends[i] - from)); !w) {
      r.error = std::move(w.error());
      return r;
    }
    ++r.written;
    ++i;
  }
  return r;
}

std::expected<void, std::string> StagedOutput::flush() {
  if (buf_.empty()) return {};
  auto r = write_all(buf_);
  buf_.clear();
  return r;
}

std::expected<void, std::string> StagedOutput::commit() {
  if (done_) return std::unexpected(std::string("output is closed"));
  auto finish = [&]() -> std::expected<void, std::string> {
    std::unique_lock lk(undo_->mu);
    if (!buf_.empty()) {
      auto r = write_locked(buf_);
      buf_.clear();
      if (!r) return r;
    }
    {
      std::lock_guard failure(undo_->failure_mu);
      if (undo_->placed_failure) return std::unexpected(*undo_->placed_failure);
    }
    if (auto why = outputs_->stopped()) return std::unexpected(std::move(*why));
    if (undo_->undone) return std::unexpected(std::string(kClosedEarly));
    if (auto f = synced_behind()) return std::unexpected(std::move(*f));
    if (auto r = file_->sync(); !r) return failed(r.error());
    auto closing = std::exchange(file_, nullptr);
    if (auto r = closing->close(); !r) return failed(r.error());
    {
      // The sync may have taken long: a stop that came meanwhile still wins, and one that comes
      // now waits until the file is in place. While the user is asked whether to stop, the file
      // waits for the answer.
      StagedOutputs& all = *outputs_;
      std::unique_lock stop(all.stop_mu_);
      all.stop_cv_.wait(stop, [&] { return !all.commits_held_ || all.stopped_.load(std::memory_order_acquire); });
      if (all.stopped_.load(std::memory_order_acquire)) return std::unexpected(all.stop_reason_);
      if (!append_)
        if (auto r = env_->rename(staging_, target_); !r) return failed(r.error());
    }
    undo_->undone = true;  // committed: nothing is left to undo
    undo_->end_record();
    return {};
  };
  auto r = finish();
  if (!r) {
    abandon();
    return r;
  }
  done_ = true;
  forget();
  if (watcher_) watcher_->committed(target_);
  return {};
}

void StagedOutput::abandon() {
  if (done_) return;
  done_ = true;
  buf_.clear();
  (void)synced_behind();  // it uses the file
  {
    std::unique_lock lk(undo_->mu);
    if (file_) (void)std::exchange(file_, nullptr)->close();
    undo_->run();
  }
  forget();
  if (watcher_) watcher_->abandoned(target_);
}

void StagedOutput::forget() {
  std::lock_guard lk(outputs_->open_mu_);
  outputs_->open_.erase(undo_.get());
}

}  // namespace kv::env
