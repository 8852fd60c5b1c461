/*
 * Stages an output through Env: bytes gather in a buffer, pass through flush() to write_all(), and
 * are appended to a hidden sibling or to the target itself. write_all() also counts them and can
 * start writeback at intervals. commit() makes the result final and, if any of its steps fails,
 * calls abandon() itself; done_ lets only one of these endings take effect.
 */
#include "files/env/staged_output.h"

#include <cerrno>
#include <utility>

#include "files/env/leftovers.h"

namespace kv::files {
namespace {

std::unexpected<std::string> failed(const IoError& e) { return std::unexpected(e.text()); }

}  // namespace

std::expected<StagedOutput, std::string> StagedOutput::open(const std::string& path, bool append,
                                                           std::size_t buffer_size, Env& env) {
  if (append) {
    // Must come before the open, which may create the file; abandon() later cuts back a file that
    // existed and removes one that did not.
    const bool existed = env.stat(path).has_value();
    auto file = env.open_writable(path, OpenMode::Append);
    if (!file) return failed(file.error());
    auto length = (*file)->size();
    if (!length) return failed(length.error());
    return StagedOutput(env, std::move(*file), path, path, true, existed, *length, buffer_size);
  }
  // The target's folder must be writable, as it must for the target itself.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // Noted before the first sibling is created, so no sibling ever stands in a folder that has not
  // been noted.
  StagingFolders::instance().note(folder);
  for (int attempt = 0;; ++attempt) {
    std::string staging = (folder / staging_name(path)).string();
    auto file = env.open_writable(staging, OpenMode::CreateNew);
    if (file) return StagedOutput(env, std::move(*file), path, staging, false, false, 0, buffer_size);
    // Only a name already taken leads to another attempt, with a bound on their number; any other
    // error is returned at once.
    if (file.error().code != EEXIST || attempt > 100) return failed(file.error());
  }
}

// Only the address of `env` is kept, and the destructor may still use it to undo, so the Env must
// outlive the output.
StagedOutput::StagedOutput(Env& env, std::unique_ptr<WritableFile> file, std::string target, std::string staging,
                           bool append, bool existed, std::uint64_t length, std::size_t buffer_size)
    : env_(&env), file_(std::move(file)), target_(std::move(target)), staging_(std::move(staging)), append_(append),
      existed_(existed), original_length_(length), cap_(buffer_size) {
  buf_.reserve(cap_);
}

// Marking the source done keeps its destructor from removing or cutting back the file that the new
// object now owns.
StagedOutput::StagedOutput(StagedOutput&& o) noexcept
    : env_(o.env_), file_(std::move(o.file_)), target_(std::move(o.target_)), staging_(std::move(o.staging_)),
      append_(o.append_), existed_(o.existed_), done_(std::exchange(o.done_, true)),
      original_length_(o.original_length_), written_(o.written_), buf_(std::move(o.buf_)), cap_(o.cap_),
      writeback_every_(o.writeback_every_), written_back_(o.written_back_) {}

StagedOutput::~StagedOutput() {
  if (!done_) abandon();
}

std::expected<void, std::string> StagedOutput::write_all(std::string_view bytes) {
  if (!file_) return std::unexpected(std::string("output is closed"));
  if (auto r = file_->append(bytes); !r) return failed(r.error());
  written_ += bytes.size();
  // Zero turns this off. written_ counts only this output's bytes, so the file offset adds the
  // original length: with an interval of 4096 on a 1000-byte file, reaching 5000 written bytes
  // starts writeback at offset 1000 for 5000 bytes, and the next starts at 9096 written.
  if (writeback_every_ && written_ - written_back_ >= writeback_every_) {
    file_->start_writeback(original_length_ + written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return {};
}

std::expected<void, std::string> StagedOutput::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= cap_) {
    buf_.append(bytes);
    return {};
  }
  // The buffered bytes precede the new ones in the file, so they must go out before a large piece
  // is written directly.
  if (auto r = flush(); !r) return r;
  if (bytes.size() >= cap_) return write_all(bytes);
  buf_.append(bytes);
  return {};
}

std::expected<void, std::string> StagedOutput::flush() {
  if (buf_.empty()) return {};
  auto r = write_all(buf_);
  buf_.clear();
  return r;
}

std::expected<void, std::string> StagedOutput::commit() {
  if (done_) return std::unexpected(std::string("output is closed"));
  // Gathers the steps in one place so that a failure in any of them reaches the same abandon()
  // below.
  auto finish = [&]() -> std::expected<void, std::string> {
    if (auto r = flush(); !r) return r;
    // Synced before the rename, so the target's name does not come to stand for data still missing
    // from the disk.
    if (auto r = file_->sync(); !r) return failed(r.error());
    // Leaves file_ null before closing, so abandon() after a failed close does not close it again.
    auto closing = std::exchange(file_, nullptr);
    if (auto r = closing->close(); !r) return failed(r.error());
    if (!append_)
      if (auto r = env_->rename(staging_, target_); !r) return failed(r.error());
    return {};
  };
  auto r = finish();
  if (!r) {
    abandon();
    return r;
  }
  done_ = true;
  return {};
}

// Setting done_ first makes a second call, such as the destructor's after a failed commit, do
// nothing. A 1000-byte file with 500 bytes appended is cut back to 1000.
void StagedOutput::abandon() {
  if (done_) return;
  done_ = true;
  buf_.clear();
  if (file_) (void)std::exchange(file_, nullptr)->close();
  // The file is cut back by name, so this holds even when closing it was what failed.
  if (append_ && existed_)
    (void)env_->truncate(target_, original_length_);
  else
    (void)env_->remove(staging_);
}

}  // namespace kv::files
