/*
 * Manages the time-limited window of enhanced logging and reports the telemetry status. The
 * window's end lives in the shared state under its lock and is mirrored in "diagnostics.json", so
 * that it outlasts a restart. restore_enhanced_logging must run first, since it records the folder
 * and environment that later writes need. Expiry has no timer here: it is noticed when
 * enhanced_logging_active is called.
 */
#include "telemetry/diagnostics.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>

#include "core/record.h"
#include "env/atomic_write.h"
#include "telemetry/log.h"
#include "telemetry/state.h"

namespace kv::telemetry {

namespace {

// The caller holds s.mu. This tells only whether an end is set, not whether it has passed.
bool window_open_locked(TelemetryState& s) { return s.enhanced_until.has_value(); }

// The log's clock, read under the telemetry lock.
std::int64_t now_ms(TelemetryState& s) {
  std::lock_guard lk(s.mu);
  return s.clock.now_unix_ms();
}

}  // namespace

std::string plain_number(double d) {
  // Room for the longest fixed form of a double: about 309 digits before the point, or some 325
  // after it for the tiniest values.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Only digits after a point are trimmed, so 100 keeps its zeros and 1.5 stays "1.5".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

bool enhanced_logging_active() {
  auto& s = state();
  std::int64_t ended;
  {
    std::lock_guard lk(s.mu);
    if (!s.enhanced_until) return false;
    if (s.clock.now_unix_ms() < *s.enhanced_until) return true;
    ended = *s.enhanced_until;
    // Cleared under the same lock as the check, so of several threads that find the window expired
    // only one goes on to rewrite the file and log the event.
    s.enhanced_until.reset();
  }
  (void)write_diagnostics_settings(std::nullopt);
  log_event(Level::Info, "enhanced_logging_disabled", {{"reason", "expired"}, {"expired_at", rfc3339_seconds(ended)}});
  return false;
}

std::expected<void, std::string> write_diagnostics_settings(std::optional<std::int64_t> until_ms) {
  std::optional<std::filesystem::path> folder;
  env::Env* env = nullptr;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    folder = s.settings_folder;
    env = s.settings_env;
  }
  // Until restore_enhanced_logging has run there is nowhere to write, and opening a window fails
  // here.
  if (!folder || !env) return std::unexpected(std::string("diagnostics settings directory not initialised"));
  (void)env->create_private_directories(*folder);
  // The key is present only while a window is open; without one the file is "{}".
  json::Writer w(true);
  w.begin_object();
  if (until_ms) w.key("enhancedLoggingUntil").string(rfc3339_seconds(*until_ms));
  w.end_object();
  // Written to "diagnostics.json.tmp" and renamed over the file: a failure keeps the earlier one.
  const auto path = *folder / "diagnostics.json";
  env::ReplaceOptions options;
  options.temp = *folder / "diagnostics.json.tmp";
  options.new_file_mode = 0644;
  if (auto r = env::replace_file(*env, path, w.str(), options); !r)
    return std::unexpected("could not write " + path.string() + ": " + r.error().error.message());
  return {};
}

void restore_enhanced_logging(const std::filesystem::path& config_folder, env::Env& env) {
  auto& s = state();
  std::optional<std::int64_t> until;
  {
    const auto path = config_folder / "diagnostics.json";
    auto text = env::read_settings_file(env, path);
    // A missing file is the normal case of no window and passes silently; other read errors are
    // logged and treated as no window.
    if (!text && text.error().code != ENOENT)
      log_warning_message("⚠️ Diagnostics settings " + path.string() + " could not be read: " + text.error().text);
    if (text) {
      if (auto file = rec::from_text<records::DiagnosticsFile>(*text); file && file->enhanced_logging_until) {
        if (auto t = parse_rfc3339(*file->enhanced_logging_until)) {
          // A window is never longer than the longest one the user can open, counted from now.
          std::int64_t now = now_ms(s);
          std::int64_t cap = now + static_cast<std::int64_t>(kMaxEnhancedHours * 3'600'000);
          // An end already past leaves `until` empty. With a cap of 24 hours, say, an end 30 hours
          // ahead would be cut to 24.
          if (now < *t) until = std::min(*t, cap);
        }
      }
    }
  }
  {
    std::lock_guard lk(s.mu);
    // Set even when the file was missing or unreadable, so that later writes have their target.
    s.settings_folder = config_folder;
    s.settings_env = &env;
    s.enhanced_until = until;
  }
  if (until)
    log_event(Level::Info, "enhanced_logging_enabled", {{"reason", "restored"}, {"expires", rfc3339_seconds(*until)}});
}

std::expected<records::TelemetryStatus, std::string> set_enhanced_logging(std::optional<double> hours) {
  auto& s = state();
  // No value, zero, a negative number, infinity and NaN all go to the closing branch.
  if (hours && std::isfinite(*hours) && *hours > 0) {
    double h = std::min(*hours, kMaxEnhancedHours);
    // The length is capped first, then turned into milliseconds: 1.5 hours adds 5,400,000.
    std::int64_t end = now_ms(s) + static_cast<std::int64_t>(h * 3'600'000.0);
    // The file is written before the state changes, so if it fails no window opens and the caller
    // gets the error.
    if (auto w = write_diagnostics_settings(end); !w) return std::unexpected(w.error());
    {
      std::lock_guard lk(s.mu);
      s.enhanced_until = end;
    }
    log_event(Level::Info, "enhanced_logging_enabled",
              {{"reason", "user"}, {"hours", plain_number(h)}, {"expires", rfc3339_seconds(end)}});
  } else {
    bool was_open;
    {
      std::lock_guard lk(s.mu);
      // Remembered before the reset, so that closing a window that was not open logs no event.
      was_open = window_open_locked(s);
      s.enhanced_until.reset();
    }
    if (auto w = write_diagnostics_settings(std::nullopt); !w) return std::unexpected(w.error());
    if (was_open) log_event(Level::Info, "enhanced_logging_disabled", {{"reason", "user"}});
  }
  return diagnostics_status();
}

records::TelemetryStatus diagnostics_status() {
  // Must run before the lock below is taken, as it takes the same one. It also retires an expired
  // window, so the status never shows it as active.
  bool active = enhanced_logging_active();
  auto& s = state();
  std::lock_guard lk(s.mu);
  records::TelemetryStatus st;
  st.enhanced = active;
  // The end is checked again because another thread may have closed the window between the call
  // above and this lock.
  if (active && s.enhanced_until) st.expires_at = rfc3339_seconds(*s.enhanced_until);
  if (s.last_ship_ok) st.last_ship_ok = rfc3339_seconds(*s.last_ship_ok);
  st.consecutive_failures = s.consecutive_failures;
  st.last_failure = s.last_failure;
  st.dropped_events = s.dropped_total;
  st.queued_events = s.queue.size();
  return st;
}

}  // namespace kv::telemetry
