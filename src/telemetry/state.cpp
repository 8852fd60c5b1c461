/*
 * Creates the process-wide telemetry state and its log-file mutex on first use, and converts
 * between Unix milliseconds and UTC date-time text. Both formatters split the time through one
 * helper and differ only in precision and in what they give for a year outside 0 to 9999. The
 * parser goes the other way, checking fixed character positions first and calendar ranges after,
 * and gives nothing for malformed text. The conversions touch no shared state.
 */
#include "telemetry/state.h"

#include <cstdio>
#include <random>

#include "core/civil_date.h"

namespace kv::telemetry {

namespace {

std::string new_session_id() {
  std::random_device rd;
  std::uint32_t v = static_cast<std::uint32_t>(rd());
  // Eight hex digits and the terminating NUL; small values are padded with zeros, so the length is
  // constant.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millis;
};

Civil to_civil(std::int64_t ms) {
  std::int64_t secs = ms / 1000, rem = ms % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives rem 999 and
  // secs -1, then sod 86399 and days -1, which is 23:59:59.999 on the last day of 1969.
  if (rem < 0) rem += 1000, --secs;
  std::int64_t days = secs / 86400, sod = secs % 86400;
  if (sod < 0) sod += 86400, --days;
  const civil::Date date = civil::date_from_days(days);
  Civil c{};
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<unsigned>(sod / 3600);
  c.minute = static_cast<unsigned>(sod % 3600 / 60);
  c.second = static_cast<unsigned>(sod % 60);
  c.millis = static_cast<unsigned>(rem);
  return c;
}

}  // namespace

TelemetryState& state() {
  // The language runs this initialiser once even when threads race, so no caller sees the state
  // before its session and start time are filled in.
  static TelemetryState* s = [] {
    auto* st = new TelemetryState();  // never destroyed: the shipper may outlive static teardown
    st->session = new_session_id();
    st->started = std::chrono::steady_clock::now();
    return st;
  }();
  return *s;
}

std::mutex& log_file_lock() {
  static auto* m = new std::mutex();
  return *m;
}

std::uint64_t uptime_seconds() {
  // Read without taking `mu`, which is sound only while nothing writes `started` after creation.
  auto start = state().started;  // set once at creation, never written again
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string rfc3339_seconds(std::int64_t unix_ms) {
  Civil c = to_civil(unix_ms);
  if (c.year < 0 || c.year > 9999) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::string line_timestamp(std::int64_t unix_ms) {
  Civil c = to_civil(unix_ms);
  if (c.year < 0 || c.year > 9999) return std::to_string(unix_ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second, c.millis);
  return buf;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    // Tested before any character is read, so a field running past the end is a plain mismatch.
    if (pos + n > t.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, s;
  // The shortest valid text has 20 characters; settling that here makes the fixed indexes up to 16
  // below valid.
  if (!digits(0, 4, Y) || t.size() < 20 || t[4] != '-' || !digits(5, 2, M) || t[7] != '-' || !digits(8, 2, D))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!digits(11, 2, h) || t[13] != ':' || !digits(14, 2, m) || t[16] != ':' || !digits(17, 2, s)) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 100;
    // ".042" adds 0, 40 and 2. After the third digit `scale` is 0, so further digits are accepted
    // but cut off, not rounded.
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      frac_ms += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= t.size()) return std::nullopt;
  int offset_min = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !digits(pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // Minutes east of UTC, subtracted below: 19:00 at +01:00 becomes 18:00 UTC.
    offset_min = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != t.size()) return std::nullopt;
  static constexpr int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes `mdays`; February passes with 29 here and the leap-year
  // test follows.
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] || h > 23 || m > 59 || s > 60) return std::nullopt;
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M == 2 && D == 29 && !leap) return std::nullopt;
  if (s == 60) s = 59, frac_ms += 1000;  // a leap second counts as the end of the minute
  std::int64_t days = civil::days_from_date(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  std::int64_t secs = days * 86400 + h * 3600 + m * 60 + s - static_cast<std::int64_t>(offset_min) * 60;
  std::int64_t ms = secs * 1000 + frac_ms;
  return ms < 0 ? 0 : ms;
}

}  // namespace kv::telemetry
