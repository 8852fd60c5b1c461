/*
 * Collects output bytes in a memory buffer and passes them to a POSIX descriptor, opened either on
 * a hidden sibling or, when appending, on the target itself. Data goes from write() through
 * flush() to write_all(), and goes there directly when a piece is as large as the buffer. An
 * output ends in commit() or abandon(); done_ marks that end, and the destructor abandons an
 * output that has not reached it.
 */
#include "export/staged_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/os_error.h"

namespace kv::exporter {
namespace {

std::string sys_error(int err) { return os_error_text(err); }

std::string sibling_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path p(target);
  std::string name = "." + p.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".partial";
  return (p.parent_path() / name).string();
}

}  // namespace

std::expected<StagedOutput, std::string> StagedOutput::open(const std::string& path, bool append,
                                                           std::size_t buffer_size) {
  if (append) {
    struct stat st {};
    // Asked before the open, because O_CREAT makes the file exist either way; abandon() needs the
    // answer to choose between cutting back and removing.
    const bool existed = ::stat(path.c_str(), &st) == 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(sys_error(errno));
    if (::fstat(fd, &st) != 0) {
      // Saved first, since close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(sys_error(err));
    }
    return StagedOutput(fd, path, path, true, existed, static_cast<std::uint64_t>(st.st_size), buffer_size);
  }
  // The target's folder must be writable, as it must for the target itself.
  for (int attempt = 0;; ++attempt) {
    std::string staging = sibling_name(path);
    // O_EXCL makes an existing name fail with EEXIST instead of opening another output's file.
    int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedOutput(fd, path, staging, false, false, 0, buffer_size);
    // Only a taken name is worth another try, as the counter then gives a new one; the attempts
    // are bounded, so the loop ends.
    if (errno != EEXIST || attempt > 100) return std::unexpected(sys_error(errno));
  }
}

StagedOutput::StagedOutput(int fd, std::string target, std::string staging, bool append, bool existed,
                           std::uint64_t length, std::size_t buffer_size)
    : fd_(fd), target_(std::move(target)), staging_(std::move(staging)), append_(append), existed_(existed),
      original_length_(length), cap_(buffer_size) {
  buf_.reserve(cap_);
}

// The moved-from object is marked done and loses its descriptor, so its destructor neither closes
// the file nor unlinks the sibling that now belongs to the new object.
StagedOutput::StagedOutput(StagedOutput&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), target_(std::move(o.target_)), staging_(std::move(o.staging_)),
      append_(o.append_), existed_(o.existed_), done_(std::exchange(o.done_, true)),
      original_length_(o.original_length_), buf_(std::move(o.buf_)), cap_(o.cap_) {}

StagedOutput::~StagedOutput() {
  if (!done_) abandon();
}

std::expected<void, std::string> StagedOutput::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("output is closed"));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> StagedOutput::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= cap_) {
    buf_.append(bytes);
    return {};
  }
  // Earlier bytes go out first to keep the order. With a capacity of 8192 and 8000 bytes held, a
  // piece of 300 flushes the 8000 and is then buffered; a piece of 10000 skips the buffer.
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
  if (auto r = flush(); !r) return r;
  // The contents must reach the disk before the rename, or a crash could leave the target's name
  // on incomplete data.
  if (::fsync(fd_) != 0) return std::unexpected(sys_error(errno));
  // fd_ is cleared before the result is known, so a failed close is not repeated by abandon().
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(sys_error(errno));
  if (!append_ && ::rename(staging_.c_str(), target_.c_str()) != 0) return std::unexpected(sys_error(errno));
  done_ = true;
  return {};
}

void StagedOutput::abandon() {
  if (done_) return;
  done_ = true;
  buf_.clear();
  if (fd_ >= 0) {
    if (append_ && existed_) (void)::ftruncate(fd_, static_cast<off_t>(original_length_));
    ::close(std::exchange(fd_, -1));
  }
  // When appending, staging_ is the target's own path, so this removes a target that the open
  // created.
  if (!append_ || !existed_) ::unlink(staging_.c_str());
}

}  // namespace kv::exporter
