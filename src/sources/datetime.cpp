/*
 * Turns text into DateTime values in two ways and prints them back. parse_with_format has scan
 * walk a format and the text side by side into Fields, then checks ranges and the fields its
 * ParseKind demands; it keeps the clock time as written. parse_rfc3339 reads fixed positions and
 * moves the time to UTC by its offset. Both refuse by returning nothing, and both must consume the
 * whole text.
 */
#include "sources/datetime.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "core/text.h"

namespace kv::sources {

namespace {

// The index plus one is the month number, and the first three letters of each name serve as its
// short form.
constexpr std::array<std::string_view, 12> kMonths = {"january",   "february", "march",    "april",
                                                      "may",       "june",     "july",     "august",
                                                      "september", "october",  "november", "december"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads min..max ASCII digits.
bool digits(std::string_view s, std::size_t& i, int min, int max, int& out) {
  // Takes as many digits as `max` allows: with 1..2, "123" gives 12 and leaves "3". `i` and `out`
  // change even when the result is false, so callers give up on failure.
  int n = 0, v = 0;
  while (i < s.size() && n < max && is_digit(s[i])) v = v * 10 + (s[i++] - '0'), ++n;
  out = v;
  return n >= min;
}

// The checks against 1 come before the casts, as a negative number would wrap when made unsigned.
// `ok()` knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29 accepted.
bool valid_date(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                     std::chrono::day{static_cast<unsigned>(d)}}
      .ok();
}

// -1 means "not read", which keeps an absent hour apart from midnight. `offset` records only that
// an offset was present, not its value.
struct Fields {
  int year = -1, month = -1, day = -1, hour = -1, hour12 = -1, ampm = -1, minute = -1, second = -1;
  std::uint32_t nano = 0;
  bool offset = false;
};

// Month name at s[i]: full names first when `full` is allowed, then the three-letter forms.
bool month_name(std::string_view s, std::size_t& i, bool full, int& out) {
  // Full names must be tried first: matching "jan" in "january" would leave "uary" behind and fail
  // the rest of the format.
  if (full)
    for (std::size_t m = 0; m < 12; ++m)
      if (text::ascii_istarts_with(s.substr(i), kMonths[m])) {
        i += kMonths[m].size();
        out = static_cast<int>(m) + 1;
        return true;
      }
  for (std::size_t m = 0; m < 12; ++m)
    if (text::ascii_istarts_with(s.substr(i), kMonths[m].substr(0, 3))) {
      i += 3;
      out = static_cast<int>(m) + 1;
      return true;
    }
  return false;
}

// `i` moves through the text and `k` through the format. On false, `x` may be partly filled and
// must not be used.
bool scan(std::string_view s, std::string_view f, Fields& x) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < f.size(); ++k) {
    char c = f[k];
    if (c == '%') {
      if (++k >= f.size()) return false;
      char d = f[k];
      switch (d) {
        case 'Y':
          if (!digits(s, i, 1, 4, x.year)) return false;
          break;
        case 'm':
          if (!digits(s, i, 1, 2, x.month)) return false;
          break;
        case 'd':
          if (!digits(s, i, 1, 2, x.day)) return false;
          break;
        case 'H':
          if (!digits(s, i, 1, 2, x.hour)) return false;
          break;
        case 'I':
          if (!digits(s, i, 1, 2, x.hour12)) return false;
          break;
        case 'M':
          if (!digits(s, i, 1, 2, x.minute)) return false;
          break;
        case 'S':
          if (!digits(s, i, 1, 2, x.second)) return false;
          break;
        case 'p':
          if (text::ascii_istarts_with(s.substr(i), "am"))
            x.ampm = 0;
          else if (text::ascii_istarts_with(s.substr(i), "pm"))
            x.ampm = 1;
          else
            return false;
          i += 2;
          break;
        case 'b':
          if (!month_name(s, i, false, x.month)) return false;
          break;
        case 'B':
          if (!month_name(s, i, true, x.month)) return false;
          break;
        case '.': {
          if (++k >= f.size() || f[k] != 'f') return false;
          // Nothing, or a point followed by the fraction of a second.
          if (i < s.size() && s[i] == '.') {
            ++i;
            int n = 0;
            std::uint32_t v = 0;
            while (i < s.size() && is_digit(s[i])) {
              // Digits past the ninth are read but dropped, which also keeps `v` within 32 bits.
              // Shorter fractions are padded to nanoseconds: ".5" becomes 500000000.
              if (n < 9) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
              ++n, ++i;
            }
            if (n == 0) return false;
            for (int p = n; p < 9; ++p) v *= 10;
            x.nano = v;
          }
          break;
        }
        case 'z': {
          // Accepts "+0530" and "+05:30" but not "Z". The numbers are checked for range and then
          // let go.
          if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
          ++i;
          int h = 0, m = 0;
          std::size_t start = i;
          if (!digits(s, i, 2, 2, h) || i - start != 2) return false;
          if (i < s.size() && s[i] == ':') ++i;
          start = i;
          if (!digits(s, i, 2, 2, m) || i - start != 2) return false;
          if (h > 23 || m > 59) return false;
          x.offset = true;
          break;
        }
        case '%':
          if (i >= s.size() || s[i] != '%') return false;
          ++i;
          break;
        default:
          return false;
      }
      continue;
    }
    // Only a "Z" that ends the format stands for an offset, the same test by which the candidate
    // table picks ParseKind::Offset. Elsewhere "Z" is compared like any other character.
    if (c == 'Z' && k + 1 == f.size()) {
      if (i >= s.size() || s[i] != 'Z') return false;
      ++i;
      x.offset = true;
      continue;
    }
    if (is_blank(c)) {
      // A blank in the format takes one or more blanks of the text.
      if (i >= s.size() || !is_blank(s[i])) return false;
      while (i < s.size() && is_blank(s[i])) ++i;
      continue;
    }
    if (i >= s.size() || s[i] != c) return false;
    ++i;
  }
  // Text left over after the format is a mismatch: "2024-01-15 10:00" does not fit "%Y-%m-%d".
  return i == s.size();
}

}  // namespace

std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format, ParseKind kind) {
  Fields x;
  if (!scan(text, format, x)) return std::nullopt;
  if (x.year < 0 || x.month < 0 || x.day < 0 || !valid_date(x.year, x.month, x.day)) return std::nullopt;
  DateTime dt{x.year, static_cast<unsigned>(x.month), static_cast<unsigned>(x.day)};
  // Time fields that were read must be in range even when only the date is wanted.
  int hour = x.hour;
  if (x.hour12 >= 0) {
    if (x.hour12 < 1 || x.hour12 > 12 || x.ampm < 0) return std::nullopt;
    // 12 counts as 0 before the afternoon is added: 12 AM gives 0, 12 PM gives 12, 3 PM gives 15.
    hour = x.hour12 % 12 + (x.ampm == 1 ? 12 : 0);
    if (x.hour >= 0 && x.hour != hour) return std::nullopt;
  } else if (x.ampm >= 0 && x.hour >= 0 && (x.hour >= 12) != (x.ampm == 1)) {
    return std::nullopt;
  }
  // Fields that were not read are -1 and pass here; the lines below decide whether they were
  // needed.
  if (hour > 23 || x.minute > 59 || x.second > 59) return std::nullopt;
  if (kind == ParseKind::Date) return dt;
  // Hour and minute are required for a time, while missing seconds count as 0.
  if (hour < 0 || x.minute < 0) return std::nullopt;
  if (kind == ParseKind::Offset && !x.offset) return std::nullopt;
  dt.hour = static_cast<unsigned>(hour);
  dt.minute = static_cast<unsigned>(x.minute);
  dt.second = x.second < 0 ? 0 : static_cast<unsigned>(x.second);
  dt.nanosecond = x.nano;
  return dt;
}

std::optional<DateTime> parse_rfc3339(std::string_view s) {
  auto fixed = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (!is_digit(s[i])) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index, so the fixed positions up to 18 can be
  // read without further checks. Twenty bytes are the 19 of date and time plus at least a "Z".
  if (!fixed(0, 4, y) || s.size() < 20 || s[4] != '-' || !fixed(5, 2, mo) || s[7] != '-' || !fixed(8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!fixed(11, 2, h) || s[13] != ':' || !fixed(14, 2, mi) || s[16] != ':' || !fixed(17, 2, se)) return std::nullopt;
  std::size_t i = 19;
  std::uint32_t nano = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (n < 9) nano = nano * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++n, ++i;
    }
    if (n == 0) return std::nullopt;
    for (int p = n; p < 9; ++p) nano *= 10;
  }
  // The offset is mandatory; a time without one has no place in UTC.
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int sign = s[i] == '-' ? -1 : 1, oh, om;
    // `s[i + 3]` is read only after the bound check beside it, since `fixed` vouches just for the
    // two hour digits.
    if (!fixed(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !fixed(i + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_min = sign * (oh * 60 + om);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  using namespace std::chrono;
  sys_days days{year_month_day{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}}};
  // Subtracting the offset gives UTC and may cross a day or year: 2024-01-01T00:30:00+02:00
  // becomes 2023-12-31T22:30:00.
  auto t = days + hours{h} + minutes{mi} + seconds{se} - minutes{offset_min};
  // `floor` rounds down for times before 1970 as well, where truncation would pick the next day
  // and leave a negative time of day.
  auto dp = floor<std::chrono::days>(t);
  year_month_day ymd{dp};
  hh_mm_ss tod{t - dp};
  DateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<unsigned>(ymd.month());
  out.day = static_cast<unsigned>(ymd.day());
  out.hour = static_cast<unsigned>(tod.hours().count());
  out.minute = static_cast<unsigned>(tod.minutes().count());
  out.second = static_cast<unsigned>(tod.seconds().count());
  // The fraction stays out of the arithmetic, since an offset of whole minutes cannot change it.
  out.nanosecond = nano;
  return out;
}

// Writes whole seconds without fraction or offset, as in "2024-01-05T09:03:00"; values parsed with
// nanoseconds lose them here.
std::string format_iso(const DateTime& dt) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                dt.second);
  return buf;
}

}  // namespace kv::sources
