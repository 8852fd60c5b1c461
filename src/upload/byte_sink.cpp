#include "upload/byte_sink.h"

#include <cerrno>
#include <unistd.h>

#include "core/os_error.h"

namespace kv::upload {

std::expected<void, std::string> FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kv::upload
