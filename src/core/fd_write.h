// Writing a whole buffer to an open file descriptor, past short writes and interrupted calls. For
// streams the file-system seam does not cover (archives, unpacked update files, probes). Any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv {

// Writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace kv
