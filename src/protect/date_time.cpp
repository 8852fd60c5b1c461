/*
 * Reads dates and times out of free text and writes them back in one ISO form. A small cursor
 * walks the text while a strftime-like pattern is interpreted, filling a set of optional fields;
 * those are then combined and range-checked into a `DateTime` whose time part is nanoseconds since
 * midnight. Zoned timestamps have their own fixed-position parser. The flexible reader ties these
 * together by trying the caller's format, then the zoned form, then built-in patterns, and the
 * first success wins, so the order of attempts decides how ambiguous text is read.
 */
#include "protect/date_time.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "protect/text_rules.h"

namespace kv::protect {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Month and day are checked here before they are narrowed to chrono types; `ok()` then settles the
// month's length, so 29 February passes for 2024 and fails for 2023.
bool valid_date(std::int64_t y, int m, int d) {
  if (y < -262143 || y > 262142 || m < 1 || m > 12 || d < 1) return false;
  return std::chrono::year_month_day(std::chrono::year(static_cast<int>(y)), std::chrono::month(m),
                                     std::chrono::day(d))
      .ok();
}

// Days since 1970-01-01, negative before it; the time of day is ignored.
std::int64_t days_of(const DateTime& d) {
  auto ymd = std::chrono::year_month_day(std::chrono::year(d.year), std::chrono::month(d.month), std::chrono::day(d.day));
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// The inverse of `days_of`. `nanos` is stored as given, so the caller must already have brought it
// within one day.
DateTime from_days(std::int64_t days, std::int64_t nanos) {
  std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  return DateTime{static_cast<int>(ymd.year()), static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                  static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())), nanos};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr std::array<std::string_view, 12> kMonths{"january", "february", "march",     "april",   "may",      "june",
                                                   "july",    "august",   "september", "october", "november", "december"};

// What a pattern has read so far. An empty optional means the pattern had no such part, which
// differs from a zero; a part read twice keeps the later value. `year2` stays apart from `year`
// because its century is chosen only after the whole pattern has matched.
struct Fields {
  std::optional<std::int64_t> year;
  std::optional<int> year2;
  std::optional<int> month, day, ordinal, hour, hour12, minute, second;
  std::optional<bool> pm;
  std::int64_t nanos = 0;
};

// A forward-only cursor. A failed read may already have moved it, so a reader is dropped after a
// failure and each attempt starts with a new one.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  bool done() const { return i_ >= t_.size(); }
  char peek() const { return done() ? '\0' : t_[i_]; }
  void skip_blanks() {
    while (!done() && is_blank(t_[i_])) ++i_;
  }
  bool literal(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // 1..max digits.
  std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
    // Stops at `max` even if more digits follow, which lets adjacent fields such as "1530" split
    // into 15 and 30.
    std::size_t st = i_;
    std::int64_t v = 0;
    while (!done() && i_ - st < max && t_[i_] >= '0' && t_[i_] <= '9') v = v * 10 + (t_[i_++] - '0');
    if (i_ - st < min) return std::nullopt;
    return v;
  }
  std::optional<std::int64_t> signed_year() {
    bool neg = false;
    if (peek() == '+' || peek() == '-') {
      neg = peek() == '-';
      ++i_;
    }
    // Up to nine digits belong to the year, so a pattern needs a non-digit between it and a
    // following number.
    auto v = digits(1, 9);
    if (!v) return std::nullopt;
    return neg ? -*v : *v;
  }
  std::optional<int> month_name() {
    std::size_t st = i_;
    while (!done() && ((t_[i_] | 0x20) >= 'a' && (t_[i_] | 0x20) <= 'z')) ++i_;
    // The whole run of letters must be a full name or its first three letters: "Sep" and
    // "september" match, "Sept" doesn't.
    std::string w = to_lower_default(t_.substr(st, i_ - st));
    for (std::size_t m = 0; m < kMonths.size(); ++m)
      if (w == kMonths[m] || w == kMonths[m].substr(0, 3)) return static_cast<int>(m + 1);
    return std::nullopt;
  }
  std::optional<bool> am_pm() {
    if (t_.size() - i_ < 2) return std::nullopt;
    // Setting bit 0x20 folds ASCII capitals to small letters, so "PM" and "pm" read alike.
    char a = static_cast<char>(t_[i_] | 0x20), b = static_cast<char>(t_[i_ + 1] | 0x20);
    if (b != 'm' || (a != 'a' && a != 'p')) return std::nullopt;
    i_ += 2;
    return a == 'p';
  }
  std::optional<std::int64_t> fraction_nanos() {
    std::size_t st = i_;
    std::int64_t v = 0;
    std::size_t n = 0;
    while (!done() && t_[i_] >= '0' && t_[i_] <= '9') {
      // Digits past the ninth are consumed but dropped, so the value is truncated to nanoseconds
      // and the cursor still ends after the number.
      if (n < 9) {
        v = v * 10 + (t_[i_] - '0');
        ++n;
      }
      ++i_;
    }
    if (i_ == st) return std::nullopt;
    // Scales a short fraction up: "5" becomes 500,000,000 and "123" becomes 123,000,000.
    for (; n < 9; ++n) v *= 10;
    return v;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

// Matches the pattern from the cursor on and stops at the first mismatch, leaving `x` partly
// filled. Text left over is not an error here, since nested patterns end midway; the outer caller
// checks for it.
bool run_format(Reader& r, std::string_view f, Fields& x) {
  for (std::size_t k = 0; k < f.size(); ++k) {
    char c = f[k];
    // A blank in the pattern matches any run of blanks, including none.
    if (is_blank(c)) {
      r.skip_blanks();
      continue;
    }
    if (c != '%') {
      if (!r.literal(c)) return false;
      continue;
    }
    if (++k >= f.size()) return false;
    char s = f[k];
    auto set = [&](std::optional<int>& slot, std::size_t min, std::size_t max) {
      auto v = r.digits(min, max);
      if (!v) return false;
      slot = static_cast<int>(*v);
      return true;
    };
    switch (s) {
      case 'Y': {
        auto v = r.signed_year();
        if (!v) return false;
        x.year = *v;
        break;
      }
      case 'y':
        if (!set(x.year2, 2, 2)) return false;
        break;
      case 'm':
        if (!set(x.month, 1, 2)) return false;
        break;
      case 'd':
        if (!set(x.day, 1, 2)) return false;
        break;
      case 'e':
        // Accepts a day padded with a blank, as in " 5".
        r.skip_blanks();
        if (!set(x.day, 1, 2)) return false;
        break;
      case 'j':
        if (!set(x.ordinal, 1, 3)) return false;
        break;
      case 'H':
        if (!set(x.hour, 1, 2)) return false;
        break;
      case 'I':
        if (!set(x.hour12, 1, 2)) return false;
        break;
      case 'M':
        if (!set(x.minute, 1, 2)) return false;
        break;
      case 'S':
        if (!set(x.second, 1, 2)) return false;
        break;
      case 'p':
      case 'P': {
        auto v = r.am_pm();
        if (!v) return false;
        x.pm = *v;
        break;
      }
      case 'b':
      case 'h':
      case 'B': {
        auto v = r.month_name();
        if (!v) return false;
        x.month = *v;
        break;
      }
      case 'f': {
        auto v = r.fraction_nanos();
        if (!v) return false;
        x.nanos = *v;
        break;
      }
      case '.': {
        // The dot form is valid only as "%.f". The fraction is optional: "10:20:30" passes with
        // `nanos` untouched, while "10:20:30." fails because a dot must be followed by digits.
        if (k + 1 >= f.size() || f[k + 1] != 'f') return false;
        ++k;
        if (r.literal('.')) {
          auto v = r.fraction_nanos();
          if (!v) return false;
          x.nanos = *v;
        }
        break;
      }
      case 'T':
        // Shorthands run their expansion on the same reader and fields, so the outer pattern
        // continues where they stop.
        if (!run_format(r, "%H:%M:%S", x)) return false;
        break;
      case 'R':
        if (!run_format(r, "%H:%M", x)) return false;
        break;
      case 'D':
        if (!run_format(r, "%m/%d/%y", x)) return false;
        break;
      case 'F':
        if (!run_format(r, "%Y-%m-%d", x)) return false;
        break;
      case '%':
        if (!r.literal('%')) return false;
        break;
      default:
        // An unknown specifier fails just like text that doesn't match.
        return false;
    }
  }
  return true;
}

}  // namespace

// With `date_only` false the pattern must supply an hour and a minute; with it true the time is
// optional and the result is at midnight.
std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format, bool date_only) {
  Reader r(text);
  Fields x;
  if (!run_format(r, format, x) || !r.done()) return std::nullopt;
  std::int64_t year;
  if (x.year) year = *x.year;
  else if (x.year2) year = *x.year2 < 70 ? 2000 + *x.year2 : 1900 + *x.year2;
  else return std::nullopt;
  int month, day;
  if (x.month && x.day) {
    month = *x.month;
    day = *x.day;
  } else if (x.ordinal && !x.month && !x.day) {
    if (year < -262143 || year > 262142 || *x.ordinal < 1) return std::nullopt;
    std::chrono::sys_days jan1{std::chrono::year(static_cast<int>(year)) / 1 / 1};
    // Counts on from 1 January: day 60 is 29 February in 2024 and 1 March in 2023. Day 366 of a
    // common year lands in the next year, which the check below rejects.
    auto d = from_days(jan1.time_since_epoch().count() + *x.ordinal - 1, 0);
    if (d.year != year) return std::nullopt;
    month = d.month;
    day = d.day;
  } else {
    return std::nullopt;
  }
  if (!valid_date(year, month, day)) return std::nullopt;
  std::int64_t nanos = 0;
  bool has_time = x.hour || x.hour12 || x.minute || x.second;
  if (has_time || !date_only) {
    int hour;
    if (x.hour) hour = *x.hour;
    else if (x.hour12 && x.pm) {
      if (*x.hour12 < 1 || *x.hour12 > 12) return std::nullopt;
      // The remainder turns 12 into 0 before the afternoon is added: 12 AM is 0, 12 PM is 12 and 1
      // PM is 13.
      hour = *x.hour12 % 12 + (*x.pm ? 12 : 0);
    } else return std::nullopt;
    if (!x.minute) return std::nullopt;
    int sec = x.second.value_or(0);
    if (hour > 23 || *x.minute > 59 || sec > 59) return std::nullopt;
    nanos = (static_cast<std::int64_t>(hour) * 3600 + *x.minute * 60 + sec) * kNanosPerSecond + x.nanos;
    // The time was still checked above, so an impossible hour rejects the text even when only the
    // date is wanted.
    if (date_only) nanos = 0;
  }
  return DateTime{static_cast<std::int32_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day), nanos};
}

// Parses "YYYY-MM-DDThh:mm:ss", an optional fraction and a mandatory zone. The result is shifted
// to UTC, unless `keep_local` asks for the clock time as written, with the offset dropped.
std::optional<DateTime> parse_rfc3339(std::string_view t, bool keep_local) {
  auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  // Having the seconds proves the text holds at least 19 characters, so the fixed positions
  // indexed below exist.
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  std::size_t i = 19;
  std::int64_t frac = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t st = i, n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (n < 9) {
        frac = frac * 10 + (t[i] - '0');
        ++n;
      }
      ++i;
    }
    if (i == st) return std::nullopt;
    for (; n < 9; ++n) frac *= 10;
  }
  // Text without a zone is refused here; `read_flexible_datetime` picks it up with its own
  // patterns.
  if (i >= t.size()) return std::nullopt;
  int offset_min = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || i + 3 >= t.size() || t[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Signed minutes east of UTC: "-05:30" gives -330.
    offset_min = (*oh * 60 + *om) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  if (!valid_date(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  int sec = *s == 60 ? 59 : *s;  // a leap second reads as the last second of its minute
  DateTime local{*y, static_cast<std::uint8_t>(*mo), static_cast<std::uint8_t>(*d),
                 (static_cast<std::int64_t>(*h) * 3600 + *mi * 60 + sec) * kNanosPerSecond + frac};
  if (keep_local || offset_min == 0) return local;
  // UTC is local time minus the offset, so 01:00 at +02:00 becomes 23:00 on the day before.
  std::int64_t total = days_of(local) * 86400 * kNanosPerSecond + local.nanos -
                       static_cast<std::int64_t>(offset_min) * 60 * kNanosPerSecond;
  const std::int64_t per_day = 86400 * kNanosPerSecond;
  std::int64_t days = total / per_day, rest = total % per_day;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder. One hour
  // before the epoch gives day 0 and -1 h, corrected to day -1 and 23 h.
  if (rest < 0) {
    rest += per_day;
    --days;
  }
  return from_days(days, rest);
}

std::optional<DateTime> read_flexible_datetime(std::string_view text, const std::optional<std::string>& format,
                                               const std::optional<std::string>& date_locale) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // The caller's format is tried with a time first, so that a time in the text isn't lost to the
  // date-only reading. If both fail, the built-in forms still get their turn.
  if (format) {
    if (auto d = parse_with_format(t, *format, false)) return d;
    if (auto d = parse_with_format(t, *format, true)) return d;
  }
  if (auto d = parse_rfc3339(t)) return d;
  // Compared exactly, case included; other values, or none, mean month first.
  bool day_first = date_locale && (*date_locale == "dmy" || *date_locale == "uk" || *date_locale == "gb");
  // "%.f" also matches nothing, so one pattern serves times with and without a fraction.
  static constexpr std::string_view head[] = {"%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M",
                                              "%Y-%m-%d %H:%M"};
  static constexpr std::string_view month_first[] = {"%m/%d/%Y %H:%M:%S%.f", "%m/%d/%Y %H:%M", "%m/%d/%Y %I:%M:%S %p",
                                                     "%m/%d/%Y %I:%M %p"};
  static constexpr std::string_view day_first_f[] = {"%d/%m/%Y %H:%M:%S%.f", "%d/%m/%Y %H:%M", "%d/%m/%Y %I:%M:%S %p",
                                                     "%d/%m/%Y %I:%M %p"};
  static constexpr std::string_view tail[] = {"%d.%m.%Y %H:%M:%S%.f", "%d-%m-%Y %H:%M:%S%.f", "%d.%m.%Y %H:%M",
                                              "%d-%m-%Y %H:%M"};
  for (auto f : head)
    if (auto d = parse_with_format(t, f, false)) return d;
  // The locale sets which slash order goes first, not which is allowed. "03/04/2024 10:00" is 3
  // April for "dmy" and 4 March otherwise, but "25/12/2024 10:00" is 25 December for both, since
  // month 25 fails and the second pass reads it.
  for (int pass = 0; pass < 2; ++pass)
    for (auto f : (pass == 0) == day_first ? day_first_f : month_first)
      if (auto d = parse_with_format(t, f, false)) return d;
  // Dotted and dashed forms that start with the day are read day first whatever the locale.
  for (auto f : tail)
    if (auto d = parse_with_format(t, f, false)) return d;
  std::string_view dates[] = {"%Y-%m-%d", day_first ? "%d/%m/%Y" : "%m/%d/%Y", day_first ? "%m/%d/%Y" : "%d/%m/%Y",
                              "%d.%m.%Y", "%d-%m-%Y"};
  // Plain dates give midnight.
  for (auto f : dates)
    if (auto d = parse_with_format(t, f, true)) return d;
  return std::nullopt;
}

std::string format_iso_datetime(const DateTime& d) {
  // Whole seconds only: the fraction is dropped, not rounded, and no zone is written. For 47,109
  // seconds the parts come out as 13:05:09.
  std::int64_t secs = d.nanos / kNanosPerSecond;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", d.year, d.month, d.day,
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

}  // namespace kv::protect
