/*
 * Turns a telemetry record into one line of text and appends it to the log, moving an oversized
 * log aside first. format_log_line builds the line, sending free text through append_escaped, and
 * append_app_log does the file work under the log-file lock. Failures to rotate or write are not
 * reported to the caller.
 */
#include "telemetry/app_log.h"

#include <cstdio>
#include <mutex>

#include "env/env.h"

namespace kv::telemetry {

namespace {

// Copies `s`, writing control characters (C0, DEL, C1, line and paragraph separators) as escapes.
void append_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(s[i + 1]));
      out += buf;
      ++i;
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string_view upper_level(std::string_view level) {
  if (level == "debug") return "DEBUG";
  if (level == "info") return "INFO";
  if (level == "warn") return "WARN";
  if (level == "error") return "ERROR";
  return {};
}

}  // namespace

std::string format_log_line(const TelemetryRecord& r) {
  std::string line = line_timestamp(r.ts);
  line += " [";
  if (auto u = upper_level(r.level); !u.empty()) {
    line += u;
  } else {
    // A level outside the four known ones is raised in ASCII only and then escaped: "trace" prints
    // as TRACE.
    std::string upper = r.level;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    append_escaped(line, upper);
  }
  line += "] ";
  append_escaped(line, r.code);
  if (auto it = r.fields.find("session"); it != r.fields.end()) {
    line += " session=";
    append_escaped(line, it->second);
  }
  for (const auto& [k, v] : r.fields) {
    // Already written ahead of the other fields, so it must not appear twice.
    if (k == "session") continue;
    line += ' ';
    append_escaped(line, k);
    line += '=';
    append_escaped(line, v);
  }
  line += '\n';
  return line;
}

void append_app_log(env::Env& env, const std::filesystem::path& folder, const TelemetryRecord& record,
                    std::uint64_t size_limit, int backups) {
  namespace fs = std::filesystem;
  std::string line = format_log_line(record);
  std::lock_guard lk(log_file_lock());
  fs::path log = folder / "app.log";
  // The size is checked before the append, so a file of exactly size_limit bytes still takes one
  // more line. The oldest backup is removed first, then the newer one moves up, which frees
  // "app.log.1" for the current log.
  if (auto st = env.stat(log); st && st->regular && st->size > size_limit) {
    fs::path b1 = folder / "app.log.1", b2 = folder / "app.log.2";
    (void)env.remove(backups == 2 ? b2 : b1);
    if (backups == 2) (void)env.rename(b1, b2);
    (void)env.rename(log, b1);
  }
  auto f = env.open_writable(log, env::OpenMode::Append);
  if (!f) return;
  (void)(*f)->append(line);
  (void)(*f)->close();
}

}  // namespace kv::telemetry
