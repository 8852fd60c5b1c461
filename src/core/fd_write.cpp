/*
 * Loops over `write`, dropping the accepted front of the buffer until none is left.
 */
#include "core/fd_write.h"

#include <unistd.h>
#include <cerrno>

#include "core/os_error.h"

namespace kv {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // Without this, a call that takes nothing would be repeated without end.
    if (n == 0) return std::unexpected(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kv
