#include "core/os_error.h"

#include <cstring>

namespace kv {

std::string os_error_message(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string rather than buf).
  return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) { return os_error_message(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace kv
