// The sink: cleaning, redaction, queueing and the "app.log" line of every record.
#include <mutex>

#include "env/env.h"
#include "telemetry/app_log.h"
#include "telemetry/log.h"
#include "telemetry/redact.h"
#include "telemetry/state.h"
#include "telemetry/system_info.h"

namespace kv::telemetry {

namespace {

std::string_view level_text(Level l) {
  switch (l) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "info";
}

Level level_from_text(std::string_view s) {
  if (s == "debug") return Level::Debug;
  if (s == "warn") return Level::Warn;
  if (s == "error") return Level::Error;
  return Level::Info;
}

void write_line(env::Env& files, const std::filesystem::path& folder, const TelemetryRecord& r, bool enhanced) {
  if (enhanced)
    append_app_log(files, folder, r, kEnhancedLogLimit, 2);
  else
    append_app_log(files, folder, r, kNormalLogLimit, 1);
}

// The common path of the cleaned log calls. Cleaning and redaction run before the lock is taken;
// under it the record gets its time and session and a copy joins the queue; the file line is
// written after the lock is released, so a slow disk does not block other threads on the mutex.
void sink(Level level, std::string_view code, const std::map<std::string, std::string>& given) {
  if (level == Level::Debug && !enhanced_logging_active()) return;
  TelemetryRecord r;
  r.level = std::string(level_text(level));
  r.code = sanitize_token(code, 128, "unknown");
  r.fields = cleaned_fields(given);
  // Asked again because the window can end while the fields are being cleaned; a debug record is
  // then discarded. The answer also picks the log limits in `write_line`.
  bool enhanced = enhanced_logging_active();
  if (level == Level::Debug && !enhanced) return;

  std::optional<std::filesystem::path> folder;
  env::Env* files = nullptr;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    r.ts = s.clock.now_unix_ms();
    // Set after cleaning, so it replaces a "session" field from the caller and does not count
    // towards the 20 fields.
    r.fields["session"] = s.session;
    if (level != Level::Debug && s.enabled) {
      // When the queue is full, the oldest record makes room for the new one and is counted as
      // dropped.
      if (s.queue.size() >= kQueueLimit) {
        s.queue.pop_front();
        add_saturating(s.dropped_total, 1);
      }
      s.queue.push_back(r);
      // Erased from the queued copy only; `r` still has the field for "app.log".
      s.queue.back().fields.erase(std::string(kLocalOnlyField));
    }
    folder = s.log_folder;
    files = s.files;
  }
  // Before `init_telemetry_log`, or without a folder, the record is at most queued.
  if (folder && files) write_line(*files, *folder, r, enhanced);
}

std::map<std::string, std::string> to_map(Fields pairs) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : pairs) m[std::move(k)] = std::move(v);  // a key given twice: the later value wins
  return m;
}

}  // namespace

void log_event(Level level, std::string_view code, Fields fields) { sink(level, code, to_map(std::move(fields))); }

void log_event_text(std::string_view level, std::string_view code, const std::map<std::string, std::string>& fields) {
  sink(level_from_text(level), code, fields);
}

// Skips the queue and the enabled flag, and does not hold back debug records itself. A "session"
// field from the caller is ignored in favour of the real one; for other repeated keys the later
// value stays.
void log_event_local_only(Level level, std::string_view code, Fields fields) {
  bool enhanced = enhanced_logging_active();
  std::optional<std::filesystem::path> folder;
  env::Env* files = nullptr;
  TelemetryRecord r;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    folder = s.log_folder;
    files = s.files;
    r.ts = s.clock.now_unix_ms();
    r.fields["session"] = s.session;
  }
  if (!folder || !files) return;
  r.level = std::string(level_text(level));
  r.code = std::string(code);
  for (auto& [k, v] : fields)
    if (k != "session") r.fields[std::move(k)] = std::move(v);
  write_line(*files, *folder, r, enhanced);
}

void log_debug_message(std::string message) {
  log_event(Level::Debug, kDebugMessageCode, {{"message", std::move(message)}});
}

void log_warning_message(std::string message) {
  log_event(Level::Warn, kWarningMessageCode, {{"message", std::move(message)}});
}

// Keeps only the address of `files`, so that object must outlive all logging. The result of
// creating the folder is ignored: a failure there does not stop the start-up.
void init_telemetry_log(const std::optional<std::filesystem::path>& folder, WallClock clock, env::Env& files) {
  if (folder) (void)files.create_private_directories(*folder);
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.log_folder = folder;
  s.files = &files;
  s.clock = std::move(clock);
}

std::optional<std::filesystem::path> app_log_path() {
  auto& s = state();
  std::lock_guard lk(s.mu);
  if (!s.log_folder) return std::nullopt;
  return *s.log_folder / "app.log";
}

// Call it after `init_telemetry_log`; before that there is no file system to read, so "os" falls
// back to "linux" and "log_path" is empty. The paths are redacted like other values:
// "/home/ann/logs" is logged as "%USERPROFILE%/logs".
void log_app_start(std::string_view version, const std::optional<std::filesystem::path>& config_folder) {
  env::Env* files = nullptr;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    files = s.files;
  }
  std::string os = files ? os_long_name(*files) : std::string();
  auto log = app_log_path();
  log_event(Level::Info, "app_start",
            {{"version", std::string(version)},
             {"os", os.empty() ? std::string("linux") : os},
             {"os_build", os_version()},
             {"arch", kArch},
             {"log_path", log ? log->string() : std::string()},
             {"config_dir", config_folder ? config_folder->string() : std::string()}});
}

// "uptime_s" is one of the numeric keys, so an uptime of 1234567 seconds stays readable instead of
// becoming "[redacted-num]".
void log_app_exit() { log_event(Level::Info, "app_exit", {{"uptime_s", std::to_string(uptime_seconds())}}); }

}  // namespace kv::telemetry
