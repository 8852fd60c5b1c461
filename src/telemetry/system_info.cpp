#include "telemetry/system_info.h"

#include <sys/utsname.h>

#include <fstream>

namespace kv::telemetry {

std::string os_long_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string v = line.substr(12);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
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
