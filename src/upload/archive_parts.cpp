#include "upload/archive_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/sys_error.h"
#include "upload/backend_calls.h"

namespace kv::upload {

ArchiveParts::~ArchiveParts() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> ArchiveParts::open(const std::string& path, std::uint64_t length) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return std::unexpected(files::os_error_text(errno));
  length_ = length;
  buffer_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kPartBytes, std::max<std::uint64_t>(length, 1))), 0);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return {};
}

std::expected<std::string_view, std::string> ArchiveParts::next() {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPartBytes, length_ - consumed_));
  std::size_t have = 0;
  while (have < want) {
    ssize_t n = ::read(fd_, buffer_.data() + have, want - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(files::os_error_text(errno));
    }
    if (n == 0)
      return std::unexpected("the archive ended after " + std::to_string(consumed_ + have) + " of its " +
                             std::to_string(length_) + " bytes; it changed during the upload");
    have += static_cast<std::size_t>(n);
  }
  if (want == 0) {
    char probe;
    ssize_t n;
    do n = ::read(fd_, &probe, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(files::os_error_text(errno));
    if (n > 0)
      return std::unexpected("the archive holds more than the " + std::to_string(length_) +
                             " bytes it had when the upload began; it changed during the upload");
  }
  consumed_ += have;
  return std::string_view(buffer_.data(), have);
}

}  // namespace kv::upload
