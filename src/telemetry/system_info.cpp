/*
 * Reads the system's display name from the os-release files and the kernel release from uname,
 * giving an empty text when neither source answers.
 */
#include "telemetry/system_info.h"

#include <sys/utsname.h>

#include <string_view>

#include "env/env.h"

namespace kv::telemetry {

std::string os_long_name(env::Env& env) {
  // The second path is tried when the first cannot be read or has no PRETTY_NAME line.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = env.read_file(path);
    if (!text) continue;
    for (std::string_view rest = *text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string v(line.substr(12));
      // Only a matching pair of outer quotes is removed; backslash escapes inside stay as written.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

std::string os_version() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.release;
}

}  // namespace kv::telemetry
