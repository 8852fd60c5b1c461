#include "files/sys_error.h"

#include <cstring>

namespace kv::files {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string rather than buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace kv::files
