/*
 * Holds the SQL values of the test server and turns them into what a column of a given type would
 * store, or into the error message a server would send. A type written as SQL text is first parsed
 * into a column; `convert` then picks a helper by the column's type, and each helper branches on
 * the kind of the incoming value. Exact numbers travel as a 128-bit integer with a decimal scale,
 * dates as days from 0001-01-01 and times as 100-ns ticks since midnight. Failed conversions come
 * back as an unexpected ServerMessage rather than an exception. The last part writes stored values
 * as text by type and style number, and expects them to have the column's kind already.
 */
#include "support/tds/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "support/tds/bytes.h"

namespace kv::test::tds {
namespace {

// Returns a view into the caller's text, so that text must outlive the result. The cast to
// unsigned char is needed because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Peels off the last digit with % 10 and puts it in front of those already found. Zero is handled
// first because the loop would leave an empty string for it.
std::string u128_digits(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string d;
  while (v) {
    d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return d;
}

// Gives 1 for zero or a negative exponent. The largest power of ten that fits 128 unsigned bits is
// 10^38, which matches the highest decimal precision.
unsigned __int128 pow10(int n) {
  unsigned __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The negation happens after the change to unsigned, where it wraps as defined; negating the
// smallest __int128 directly would overflow.
unsigned __int128 magnitude(__int128 v) {
  return v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
}

// Writes the digits and sets the point `scale` places from the right. Zeros are put in front when
// there are too few digits: -5 with scale 2 becomes "005", then "-0.05", so a digit always stands
// before the point.
std::string decimal_text(__int128 unscaled, int scale) {
  std::string digits = u128_digits(magnitude(unscaled));
  std::string out = unscaled < 0 ? "-" : "";
  if (scale <= 0) return out + digits;
  if (digits.size() <= static_cast<std::size_t>(scale)) digits = std::string(scale + 1 - digits.size(), '0') + digits;
  std::size_t point = digits.size() - static_cast<std::size_t>(scale);
  return out + digits.substr(0, point) + "." + digits.substr(point);
}

// Rescales an exact number, rounding half away from zero.
__int128 rescale(__int128 v, int from, int to) {
  // Raising the scale is exact: 5 taken from scale 0 to 2 becomes 500.
  if (to >= from) return v * static_cast<__int128>(pow10(to - from));
  unsigned __int128 div = pow10(from - to);
  unsigned __int128 m = magnitude(v);
  unsigned __int128 q = m / div;
  // A remainder of half the divisor or more rounds the magnitude up, and the sign is put back
  // afterwards: 12345 from scale 3 to 2 gives 1235, and -12345 gives -1235.
  if ((m % div) * 2 >= div) ++q;
  return v < 0 ? -static_cast<__int128>(q) : static_cast<__int128>(q);
}

// "[+-]digits[.digits]" → (unscaled, scale).
std::optional<std::pair<__int128, int>> parse_exact(std::string_view s) {
  // "-12.50" gives (-1250, 2): trailing zeros count towards the scale. "5." and ".5" are accepted,
  // while a sign or a point alone is not.
  s = trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned __int128 v = 0;
  int scale = 0, digits = 0;
  bool point = false;
  for (char c : s) {
    // A second point fails this test and is then refused by the digit check below.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // At most 38 digits are taken, which keeps the number below 10^38 and so within a signed
    // 128-bit integer. Zeros ahead of the first nonzero digit are not counted before the point,
    // but are counted after it.
    if (digits >= 38) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v != 0 || point) ++digits;
    if (point) ++scale;
  }
  if (s.empty() || s == ".") return std::nullopt;
  __int128 r = static_cast<__int128>(v);
  return std::pair{neg ? -r : r, scale};
}

// from_chars takes no leading plus, so it is removed by hand. The whole text must be used up:
// "12.5" and "12a" are refused, as is a number beyond 64 bits.
std::optional<std::int64_t> parse_int(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_float(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan"; isfinite turns them away, as a SQL float has no such
  // values.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string shortest(double d) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, p);
}

// Date and time pieces read from text: "2024-01-15", "10:30[:45[.1234567]]", both with " " or
// "T" between them, and an optional offset "+01:00", "-05:00" or "Z".
struct DateTimeText {
  bool has_date = false, has_time = false, has_offset = false;
  // The date a time without a date falls on, which is SQL Server's base date.
  int y = 1900, m = 1, d = 1;
  // 100-ns units since midnight, as read on the clock in the text, with no shift by the offset.
  std::int64_t ticks = 0;
  // Minutes east of UTC, negative to the west; it stays 0 for "Z" and for text without an offset.
  int offset = 0;
};

// Takes exactly `digits` digits. On failure `s` is not moved on, but `out` may already have been
// overwritten.
bool read_number(std::string_view& s, int digits, int& out) {
  if (s.size() < static_cast<std::size_t>(digits)) return false;
  out = 0;
  for (int i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(digits);
  return true;
}

// Steps over `c` if it comes next and otherwise leaves `s` alone, so callers can use it both for
// required characters and to test for optional ones.
bool eat(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Reads from left to right, each part eating its characters from `s`: date, separator, time,
// fraction, offset. A date alone is a full result; whatever is left over at the end makes the text
// invalid.
std::optional<DateTimeText> parse_date_time(std::string_view s) {
  s = trim(s);
  DateTimeText t;
  // `m` must be 1 to 12, as it indexes the table. 2000 is a leap year because 400 divides it, 1900
  // is not.
  auto days_in = [](int y, int m) {
    static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : k[m - 1];
  };
  // A dash in fifth place marks a date; other text is read as a time. The size test comes first so
  // that s[4] exists.
  if (s.size() >= 10 && s[4] == '-') {
    if (!read_number(s, 4, t.y) || !eat(s, '-') || !read_number(s, 2, t.m) || !eat(s, '-') || !read_number(s, 2, t.d))
      return std::nullopt;
    // The month range is tested before days_in is called, which relies on it.
    if (t.y < 1 || t.m < 1 || t.m > 12 || t.d < 1 || t.d > days_in(t.y, t.m)) return std::nullopt;
    t.has_date = true;
    if (s.empty()) return t;
    if (!eat(s, 'T') && !eat(s, ' ')) return std::nullopt;
    // Further blanks between date and time are allowed.
    s = trim(s);
  }
  int h = 0, mi = 0, sec = 0;
  if (!read_number(s, 2, h) || !eat(s, ':') || !read_number(s, 2, mi)) return std::nullopt;
  // Seconds may be left out, but once their colon is there two digits must follow.
  if (eat(s, ':') && !read_number(s, 2, sec)) return std::nullopt;
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  std::int64_t frac = 0;
  if (eat(s, '.')) {
    int n = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      // Digits after the seventh are read but cut, not rounded: ".12345678" gives 1234567 ticks.
      if (n < 7) frac = frac * 10 + (s[0] - '0');
      ++n;
      s.remove_prefix(1);
    }
    if (n == 0) return std::nullopt;
    // Short fractions are filled up to seven digits, so ".5" becomes 5000000 ticks, half a second.
    for (int i = n; i < 7; ++i) frac *= 10;
  }
  t.has_time = true;
  t.ticks = ((h * 60 + mi) * 60 + sec) * kTicksPerSecond + frac;
  s = trim(s);
  if (s.empty()) return t;
  if (eat(s, 'Z')) {
    t.has_offset = true;
    return s.empty() ? std::optional(t) : std::nullopt;
  }
  // The sign is noted before `eat` removes it. `s` is not empty here, so s[0] can be read.
  bool neg = s[0] == '-';
  if (!eat(s, '+') && !eat(s, '-')) return std::nullopt;
  int oh = 0, om = 0;
  if (!read_number(s, 2, oh) || !eat(s, ':') || !read_number(s, 2, om) || !s.empty() || oh > 14 || om > 59)
    return std::nullopt;
  t.has_offset = true;
  // The sign applies to hours and minutes together: "-05:30" gives -330.
  t.offset = (neg ? -1 : 1) * (oh * 60 + om);
  return t;
}

std::string two(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string date_text(std::int32_t days) {
  int y, m, d;
  civil_from_days(days, y, m, d);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

// hh:mm:ss and the fraction rounded to `scale` digits, trailing zeros dropped.
std::string time_text(std::int64_t ticks, int scale) {
  // `scale` must be 0 to 7. With scale 3 the unit is 10000 ticks, and half a unit is added before
  // the division to round; with scale 7 the unit is 1 and nothing changes.
  std::int64_t unit = static_cast<std::int64_t>(pow10(7 - scale));
  ticks = (ticks + unit / 2) / unit * unit;
  std::int64_t secs = ticks / kTicksPerSecond, frac = ticks % kTicksPerSecond;
  // The % 24 shows a time rounded up to a full day as 00:00:00.
  std::string out = two(static_cast<int>(secs / 3600 % 24)) + ":" + two(static_cast<int>(secs / 60 % 60)) + ":" +
                    two(static_cast<int>(secs % 60));
  if (frac) {
    char b[32];
    // Seven digits keep the leading zeros: 500 ticks print as ".0000500" and end as ".00005". As
    // the fraction is not zero, the trimming stops at a digit before it reaches the point.
    std::snprintf(b, sizeof b, ".%07lld", static_cast<long long>(frac));
    std::string f = b;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

std::string offset_text(int minutes) {
  // Works on the absolute value so that the minus sign appears once, in front: -330 becomes
  // "-05:30".
  int a = minutes < 0 ? -minutes : minutes;
  return std::string(minutes < 0 ? "-" : "+") + two(a / 60) + ":" + two(a % 60);
}

// Names the SQL type a value's own kind stands for, whatever column it is headed for. Error texts
// use it for the source side, and `variant_base_type` for the base type.
const char* kind_type_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::Text:
      return "nvarchar";
    case Value::Kind::Int:
      return "bigint";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::Bool:
      return "bit";
    case Value::Kind::Bytes:
      return "varbinary";
    case Value::Kind::Decimal:
      return "numeric";
    case Value::Kind::Date:
      return "date";
    case Value::Kind::Time:
      return "time";
    case Value::Kind::DateTime:
      return "datetime2";
    case Value::Kind::DateTimeOffset:
      return "datetimeoffset";
    case Value::Kind::Guid:
      return "uniqueidentifier";
    case Value::Kind::Null:
      break;
  }
  return "null";
}

// For pairs of kind and column type that have no conversion at all, whatever the value is.
ServerMessage clash(const Value& v, const Column& c) {
  return server_error(
      206, std::string("Operand type clash: ") + kind_type_name(v.kind()) + " is incompatible with " + c.type_text());
}

// For text that could be converted in principle but does not read as the target type; the
// offending text is quoted.
ServerMessage text_failed(const Value& v, const Column& c) {
  return server_error(245, "Conversion failed when converting the nvarchar value '" + v.text() + "' to data type " +
                               c.type_text() + ".");
}

// For a number that was read well but lies outside the column's range.
ServerMessage overflow(const Value& v, const Column& c) {
  return server_error(8115, std::string("Arithmetic overflow error converting ") + kind_type_name(v.kind()) +
                                " to data type " + c.type_text() + ".");
}

// Brings each accepted kind into a 128-bit integer first and checks the column's range once at the
// end, so the kinds share one set of limits.
std::expected<Value, ServerMessage> to_integer(const Value& v, const Column& c) {
  __int128 n = 0;
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Bool:
      n = v.integer();
      break;
    case Value::Kind::Float:
      // Casting a double that the integer type cannot hold is undefined, so huge values and
      // infinity are stopped before the cast. The bound lies a little above the bigint maximum;
      // what slips between is caught by the range check below.
      if (std::fabs(v.real()) >= 9.3e18) return std::unexpected(overflow(v, c));
      // The fraction is cut towards zero, so -2.7 becomes -2.
      n = static_cast<__int128>(std::trunc(v.real()));
      break;
    case Value::Kind::Decimal:
      // Integer division cuts the fraction as well: 1299 with scale 2 is 12.99 and becomes 12.
      n = v.unscaled() / static_cast<__int128>(pow10(v.scale()));
      break;
    case Value::Kind::Text: {
      // Unlike a float or decimal, text with a fraction is not cut but refused: "12.5" fails.
      auto p = parse_int(v.text());
      if (!p) return std::unexpected(text_failed(v, c));
      n = *p;
      break;
    }
    default:
      return std::unexpected(clash(v, c));
  }
  __int128 lo = 0, hi = 0;
  switch (c.type) {
    case SqlType::TinyInt:
      // tinyint has no sign, so -1 overflows just as 256 does.
      lo = 0, hi = 255;
      break;
    case SqlType::SmallInt:
      lo = -32768, hi = 32767;
      break;
    case SqlType::Int:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    default:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
  }
  if (n < lo || n > hi) {
    // tinyint reports its overflow under another number, with the value in the text: 300 ends in
    // "value = 300.".
    if (c.type == SqlType::TinyInt)
      return std::unexpected(
          server_error(220, "Arithmetic overflow error for data type tinyint, value = " + decimal_text(n, 0) + "."));
    return std::unexpected(overflow(v, c));
  }
  return Value(static_cast<long long>(n));
}

std::expected<Value, ServerMessage> to_float(const Value& v, const Column& c) {
  double d = 0;
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Bool:
      d = static_cast<double>(v.integer());
      break;
    case Value::Kind::Float:
      d = v.real();
      break;
    case Value::Kind::Decimal:
      // Going through the decimal text gives the double nearest to the exact number, without the
      // extra rounding of a division. The result is used unchecked because decimal_text writes
      // plain digits that parse_float accepts.
      d = *parse_float(decimal_text(v.unscaled(), v.scale()));
      break;
    case Value::Kind::Text: {
      auto p = parse_float(v.text());
      if (!p)
        return std::unexpected(server_error(8114, "Error converting data type nvarchar to " + c.type_text() + "."));
      d = *p;
      break;
    }
    default:
      return std::unexpected(clash(v, c));
  }
  // Narrowing to float and back leaves the value a four-byte real can hold: 0.1 becomes about
  // 0.100000001.
  if (c.type == SqlType::Real) d = static_cast<double>(static_cast<float>(d));
  return Value(d);
}

// Nonzero numbers become 1, so -0.5 counts as true. Text may be "true" or "false" in either case
// or an exact number: "0.00" is false, "2" is true, and empty text is an error.
std::expected<Value, ServerMessage> to_bit(const Value& v, const Column& c) {
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Bool:
      return Value(v.integer() != 0);
    case Value::Kind::Float:
      return Value(v.real() != 0);
    case Value::Kind::Decimal:
      return Value(v.unscaled() != 0);
    case Value::Kind::Text: {
      std::string t = ascii_lower(trim(v.text()));
      if (t == "true") return Value(true);
      if (t == "false") return Value(false);
      if (auto n = parse_exact(t)) return Value(n->first != 0);
      return std::unexpected(text_failed(v, c));
    }
    default:
      return std::unexpected(clash(v, c));
  }
}

// Brings the value to the column's scale, rounding halves away from zero, and then checks whether
// the rounded number fits. The result carries the column's scale, not that of the input.
std::expected<Value, ServerMessage> to_exact(const Value& v, const Column& c) {
  int scale = c.scale;
  int precision = c.precision;
  // The money types have fixed scales, so these values replace whatever the column holds.
  if (c.type == SqlType::Money) scale = 4, precision = 19;
  if (c.type == SqlType::SmallMoney) scale = 4, precision = 10;
  __int128 n = 0;
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::Bool:
      n = rescale(v.integer(), 0, scale);
      break;
    case Value::Kind::Decimal:
      n = rescale(v.unscaled(), v.scale(), scale);
      break;
    case Value::Kind::Float: {
      char buf[64];
      // printf rounds the float at the target scale, so the rescale after it changes nothing.
      // Infinity, or a number with more than 38 digits, does not get through parse_exact and is
      // reported as overflow.
      std::snprintf(buf, sizeof buf, "%.*f", scale, v.real());
      auto p = parse_exact(buf);
      if (!p) return std::unexpected(overflow(v, c));
      n = rescale(p->first, p->second, scale);
      break;
    }
    case Value::Kind::Text: {
      auto p = parse_exact(v.text());
      if (!p)
        return std::unexpected(server_error(
            8114, "Error converting data type nvarchar to " +
                      std::string(c.type == SqlType::Money || c.type == SqlType::SmallMoney ? "money" : "numeric") +
                      "."));
      n = rescale(p->first, p->second, scale);
      break;
    }
    default:
      return std::unexpected(clash(v, c));
  }
  // The test runs on the rounded number: for decimal(5,2) the limit is 100000, so 999.99 fits as
  // 99999, while 999.995 rounds up to 100000 and overflows.
  bool fits = magnitude(n) < pow10(precision);
  // The money types are limited by their storage, a count of ten-thousandths in 64 or 32 bits, and
  // not by a number of digits. smallmoney therefore ends at 214748.3647.
  if (c.type == SqlType::Money) fits = n >= INT64_MIN && n <= INT64_MAX;
  if (c.type == SqlType::SmallMoney) fits = n >= INT32_MIN && n <= INT32_MAX;
  if (!fits) return std::unexpected(overflow(v, c));
  return Value::decimal(n, static_cast<std::uint8_t>(scale));
}

// Rounds 100-ns ticks to the precision of a time-bearing column.
std::int64_t round_ticks(std::int64_t ticks, const Column& c) {
  // Rounding up near midnight can return a full day of ticks, which callers have to wrap or carry
  // into the date.
  switch (c.type) {
    case SqlType::DateTime: {
      std::int64_t t300 = (ticks * 3 + 50'000) / 100'000;  // ticks × 300 / 10^7, rounded
      // Back to 100-ns ticks, with the remainder cut: 1/300 s is 33333 ticks and 2/300 s is 66666.
      // An input of 50000 ticks (5 ms) comes out as 66666.
      return t300 * 100'000 / 3;
    }
    case SqlType::SmallDateTime:
      // To the nearest minute: 10:30:29 stays at 10:30, 10:30:30 becomes 10:31.
      return (ticks + 30 * kTicksPerSecond) / (60 * kTicksPerSecond) * (60 * kTicksPerSecond);
    default: {
      // datetime2(3) has a unit of 10000 ticks, so .1234567 s becomes .1230000 s.
      std::int64_t unit = static_cast<std::int64_t>(pow10(7 - c.scale));
      return (ticks + unit / 2) / unit * unit;
    }
  }
}

// Splits the value into days, ticks and offset, whatever its kind, and then builds what the column
// keeps of them. Parts the source lacks are filled in: midnight for a missing time, 1900-01-01 for
// a missing date, 0 for a missing offset.
std::expected<Value, ServerMessage> to_temporal(const Value& v, const Column& c) {
  std::int32_t days = 0;
  std::int64_t ticks = 0;
  int offset = 0;
  bool has_date = true, has_time = true;
  switch (v.kind()) {
    case Value::Kind::Date:
      days = v.days(), has_time = false;
      break;
    case Value::Kind::Time:
      ticks = v.ticks(), has_date = false, days = days_from_civil(1900, 1, 1);
      break;
    case Value::Kind::DateTime:
      days = v.days(), ticks = v.ticks();
      break;
    case Value::Kind::DateTimeOffset:
      days = v.days(), ticks = v.ticks(), offset = v.offset_minutes();
      break;
    case Value::Kind::Text: {
      auto t = parse_date_time(v.text());
      if (!t)
        return std::unexpected(
            server_error(241, "Conversion failed when converting date and/or time from character string."));
      has_date = t->has_date;
      has_time = t->has_time;
      days = t->has_date ? days_from_civil(t->y, t->m, t->d) : days_from_civil(1900, 1, 1);
      ticks = t->ticks;
      offset = t->offset;
      break;
    }
    default:
      return std::unexpected(clash(v, c));
  }
  (void)has_time;
  if (c.type == SqlType::Time) {
    std::int64_t t = round_ticks(ticks, c);
    // A time has no day to carry into, so 23:59:59.9999999 rounded to whole seconds wraps to
    // midnight.
    if (t >= kTicksPerDay) t -= kTicksPerDay;
    Value r = Value::time(t);
    return r;
  }
  if (c.type == SqlType::Date) {
    // A time value is refused for a date column, but text holding just a time is accepted and
    // gives 1900-01-01.
    if (!has_date && v.kind() == Value::Kind::Time) return std::unexpected(clash(v, c));
    return Value::date(days);
  }
  std::int64_t t = round_ticks(ticks, c);
  // The carry comes before the range check, so 9999-12-31 23:59:59.9999999 stored as datetime2(0)
  // moves past the last day and is refused.
  if (t >= kTicksPerDay) t -= kTicksPerDay, ++days;
  std::int32_t lo = days_from_civil(1, 1, 1), hi = days_from_civil(9999, 12, 31);
  // datetime starts in 1753 and smalldatetime covers 1900-01-01 to 2079-06-06; the other types
  // take the full range of years 1 to 9999.
  if (c.type == SqlType::DateTime) lo = days_from_civil(1753, 1, 1);
  if (c.type == SqlType::SmallDateTime) lo = days_from_civil(1900, 1, 1), hi = days_from_civil(2079, 6, 6);
  if (days < lo || days > hi)
    return std::unexpected(server_error(242, std::string("The conversion of a ") + kind_type_name(v.kind()) +
                                                 " data type to a " + c.type_text() +
                                                 " data type resulted in an out-of-range value."));
  // Days and ticks hold the local clock reading. The other types drop the offset without shifting
  // the time.
  if (c.type == SqlType::DateTimeOffset) return Value::datetimeoffset(days, t, static_cast<std::int16_t>(offset));
  return Value::datetime(days, t);
}

// Reads 32 hex digits with dashes in the usual 8-4-4-4-12 layout. The bytes are kept in the order
// they are written, which `str` relies on when it prints them.
std::optional<std::array<std::uint8_t, 16>> parse_guid(std::string_view s) {
  s = trim(s);
  // 38 characters are the 36 of the plain form and a pair of braces.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  int k = 0;
  // The step is one over a dash and two over a pair of digits. Each group has an even number of
  // digits, so a pair never runs across a dash or past the end, and exactly 16 bytes are filled.
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto hex = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    };
    int hi = hex(s[i]), lo = hex(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Needs the "0x" prefix and whole pairs of digits; "0x" alone is a valid empty value. An empty
// optional means the text is not hex, and `convert` then uses it as it stands.
std::optional<std::string> parse_hex(std::string_view s) {
  if (s.size() < 2 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || s.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 2; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    // from_chars stops at the first character that is no hex digit, so a pair like "4g" is caught
    // by its end position.
    if (ec != std::errc() || p != s.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

bool is_char_type(SqlType t) {
  switch (t) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::Text:
    case SqlType::NChar:
    case SqlType::NVarChar:
    case SqlType::NText:
    case SqlType::Xml:
      return true;
    default:
      return false;
  }
}

struct TypeName {
  const char* name;
  SqlType type;
};
// Several names share a type: sysname is an nvarchar, rowversion and timestamp are binary, and the
// three spatial and hierarchy names are Udt. `make_column` goes back to the name for what the type
// alone no longer tells. Names must be in lower case, as they are compared with lowered text.
constexpr TypeName kTypeNames[] = {
    {"bit", SqlType::Bit},
    {"tinyint", SqlType::TinyInt},
    {"smallint", SqlType::SmallInt},
    {"int", SqlType::Int},
    {"integer", SqlType::Int},
    {"bigint", SqlType::BigInt},
    {"real", SqlType::Real},
    {"float", SqlType::Float},
    {"decimal", SqlType::Decimal},
    {"dec", SqlType::Decimal},
    {"numeric", SqlType::Numeric},
    {"money", SqlType::Money},
    {"smallmoney", SqlType::SmallMoney},
    {"date", SqlType::Date},
    {"time", SqlType::Time},
    {"datetime", SqlType::DateTime},
    {"smalldatetime", SqlType::SmallDateTime},
    {"datetime2", SqlType::DateTime2},
    {"datetimeoffset", SqlType::DateTimeOffset},
    {"char", SqlType::Char},
    {"character", SqlType::Char},
    {"varchar", SqlType::VarChar},
    {"nchar", SqlType::NChar},
    {"nvarchar", SqlType::NVarChar},
    {"sysname", SqlType::NVarChar},
    {"text", SqlType::Text},
    {"ntext", SqlType::NText},
    {"binary", SqlType::Binary},
    {"varbinary", SqlType::VarBinary},
    {"image", SqlType::Image},
    {"rowversion", SqlType::Binary},
    {"timestamp", SqlType::Binary},
    {"uniqueidentifier", SqlType::UniqueIdentifier},
    {"xml", SqlType::Xml},
    {"sql_variant", SqlType::SqlVariant},
    {"geometry", SqlType::Udt},
    {"geography", SqlType::Udt},
    {"hierarchyid", SqlType::Udt},
};

}  // namespace

// Builds the message for the conversion failures here; fields other than these three keep their
// defaults.
ServerMessage server_error(std::int32_t number, std::string text, std::uint8_t severity) {
  ServerMessage m;
  m.number = number;
  m.text = std::move(text);
  m.severity = severity;
  return m;
}

// Counts days in the Gregorian calendar, with 0001-01-01 as day 0; 1900-01-01 is day 693595. The
// month and day must be valid, as they are not checked.
std::int32_t days_from_civil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The shift for negative years makes the division round
  // down instead of towards zero.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from 1 March, which is 0; 1 January is 306. The factor 153/5 follows the
  // pattern of 31 and 30-day months.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468 + 719162;  // from 1970-01-01, moved to 0001-01-01
}

// The inverse of `days_from_civil`, using the same years that start in March.
void civil_from_days(std::int32_t days, int& y, int& m, int& d) {
  int z = days - 719162 + 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the year within the era.
  // For day 693595 the day of the era is 109513 and the year 299.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months count from March as 0, so 10 and 11 are January and February; they belong to the next
  // calendar year, which the line below adds.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe) + era * 400 + (m <= 2);
}

// Splits the type into a base name and arguments, looks the name up, and then checks the arguments
// by type. "Decimal(10, 2)" gives the base "decimal" and the parts "10" and "2". Bad input returns
// the error text and no column.
std::expected<Column, std::string> make_column(std::string name, std::string_view sql_type) {
  std::string t = ascii_lower(trim(sql_type));
  std::string base = t, args;
  if (auto open = t.find('('); open != std::string::npos) {
    if (t.back() != ')') return std::unexpected("Incorrect syntax near '" + std::string(sql_type) + "'.");
    base = std::string(trim(std::string_view(t).substr(0, open)));
    args = t.substr(open + 1, t.size() - open - 2);
  }
  Column c;
  c.name = std::move(name);
  bool found = false;
  for (const auto& n : kTypeNames) {
    if (base == n.name) {
      c.type = n.type;
      found = true;
      break;
    }
  }
  if (!found) {
    // The message shows the name as the caller wrote it, so it is cut again from the original text
    // and not from the lowered copy.
    std::string_view written = trim(sql_type);
    written = trim(written.substr(0, written.find('(')));
    return std::unexpected("Column, parameter, or variable #1: Cannot find data type " + std::string(written) + ".");
  }
  std::vector<std::string> parts;
  if (!args.empty()) {
    std::size_t start = 0;
    // Runs one step past the end so that the last argument is closed like the others. An empty
    // argument, as in "10,", stays in the list as an empty string, which `number` refuses.
    for (std::size_t i = 0; i <= args.size(); ++i) {
      if (i == args.size() || args[i] == ',') {
        parts.emplace_back(trim(std::string_view(args).substr(start, i - start)));
        start = i + 1;
      }
    }
  }
  // Leaves `out` as it was on failure. The caller must know that parts[i] exists, which is why the
  // size tests come first in the conditions below.
  auto number = [&](std::size_t i, int lo, int hi, int& out) {
    auto v = parse_int(parts[i]);
    if (!v || *v < lo || *v > hi) return false;
    out = static_cast<int>(*v);
    return true;
  };
  std::string bad = "The size (" + args + ") given to the type '" + base + "' exceeds the maximum allowed (8000).";
  switch (c.type) {
    case SqlType::Char:
    case SqlType::VarChar:
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::NChar:
    case SqlType::NVarChar: {
      bool wide = c.type == SqlType::NChar || c.type == SqlType::NVarChar;
      int limit = wide ? 4000 : 8000;
      // Without a size the length is 1, except for the names with a built-in one.
      c.length = base == "sysname" ? 128 : base == "rowversion" || base == "timestamp" ? 8 : 1;
      // At this point a length of 8 can come just from rowversion or timestamp, which take no
      // size.
      if (c.length == 8 && !parts.empty())
        return std::unexpected("Cannot specify a column width on data type " + base + ".");
      if (parts.size() > 1) return std::unexpected(bad);
      if (parts.size() == 1) {
        bool variable = c.type == SqlType::VarChar || c.type == SqlType::VarBinary || c.type == SqlType::NVarChar;
        // "max" is for the variable-length types; char(max) goes on to the number check and fails
        // there.
        if (parts[0] == "max" && variable)
          c.length = kMax;
        else if (int n = 0; number(0, 1, limit, n))
          c.length = n;
        else
          return std::unexpected(bad);
      }
      break;
    }
    case SqlType::Decimal:
    case SqlType::Numeric: {
      // Plain decimal is decimal(18,0). The precision is read before the scale because it is the
      // upper limit for the scale: decimal(5,6) is refused.
      int p = 18, s = 0;
      if (parts.size() > 2 || (!parts.empty() && !number(0, 1, 38, p)) || (parts.size() == 2 && !number(1, 0, p, s)))
        return std::unexpected("Column or parameter #1: Specified column precision " + args +
                               " is greater than the maximum precision of 38.");
      c.precision = static_cast<std::uint8_t>(p);
      c.scale = static_cast<std::uint8_t>(s);
      break;
    }
    case SqlType::Float: {
      int n = 53;
      if (parts.size() > 1 || (parts.size() == 1 && !number(0, 1, 53, n)))
        return std::unexpected("Invalid float precision " + args + ".");
      // float(1) to float(24) are real; plain float has 53 bits and stays a double.
      if (n <= 24) c.type = SqlType::Real;
      break;
    }
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: {
      int s = 7;
      if (parts.size() > 1 || (parts.size() == 1 && !number(0, 0, 7, s)))
        return std::unexpected("Specified scale " + args + " is invalid.");
      c.scale = static_cast<std::uint8_t>(s);
      break;
    }
    case SqlType::Text:
    case SqlType::Image:
      c.length = INT32_MAX;
      break;
    case SqlType::NText:
      // Half the limit of text, as ntext counts characters of two bytes.
      c.length = INT32_MAX / 2;
      break;
    case SqlType::Udt:
      c.udt_name = base;
      break;
    default:
      if (!parts.empty()) return std::unexpected("Cannot specify a column width on data type " + base + ".");
      break;
  }
  if (c.type == SqlType::Money) c.precision = 19, c.scale = 4;
  if (c.type == SqlType::SmallMoney) c.precision = 10, c.scale = 4;
  // sysname is nvarchar(128) NOT NULL.
  if (base == "sysname") c.nullable = false;
  return c;
}

// Turns a bad type text into std::invalid_argument, for callers that write the type in code and do
// not expect it to fail.
Column::Column(std::string column_name, std::string_view sql_type, bool is_nullable) {
  auto c = make_column(std::move(column_name), sql_type);
  if (!c) throw std::invalid_argument(c.error());
  *this = std::move(*c);
  // Set after the assignment, which replaces the whole column; the argument thus also wins over
  // the NOT NULL of sysname.
  nullable = is_nullable;
}

// Writes the type from the stored fields, not as it was first given: "dec(5)" comes back as
// "decimal(5,0)", "float(10)" as "real" and "sysname" as "nvarchar(128)".
std::string Column::type_text() const {
  auto sized = [&](const char* n) {
    return std::string(n) + "(" + (length == kMax ? std::string("max") : std::to_string(length)) + ")";
  };
  auto scaled = [&](const char* n) { return std::string(n) + "(" + std::to_string(scale) + ")"; };
  switch (type) {
    case SqlType::Bit:
      return "bit";
    case SqlType::TinyInt:
      return "tinyint";
    case SqlType::SmallInt:
      return "smallint";
    case SqlType::Int:
      return "int";
    case SqlType::BigInt:
      return "bigint";
    case SqlType::Real:
      return "real";
    case SqlType::Float:
      return "float";
    case SqlType::Decimal:
      return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case SqlType::Numeric:
      return "numeric(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
    case SqlType::Money:
      return "money";
    case SqlType::SmallMoney:
      return "smallmoney";
    case SqlType::Date:
      return "date";
    case SqlType::Time:
      return scaled("time");
    case SqlType::DateTime:
      return "datetime";
    case SqlType::SmallDateTime:
      return "smalldatetime";
    case SqlType::DateTime2:
      return scaled("datetime2");
    case SqlType::DateTimeOffset:
      return scaled("datetimeoffset");
    case SqlType::Char:
      return sized("char");
    case SqlType::VarChar:
      return sized("varchar");
    case SqlType::NChar:
      return sized("nchar");
    case SqlType::NVarChar:
      return sized("nvarchar");
    case SqlType::Text:
      return "text";
    case SqlType::NText:
      return "ntext";
    case SqlType::Binary:
      return sized("binary");
    case SqlType::VarBinary:
      return sized("varbinary");
    case SqlType::Image:
      return "image";
    case SqlType::UniqueIdentifier:
      return "uniqueidentifier";
    case SqlType::Xml:
      return "xml";
    case SqlType::SqlVariant:
      return "sql_variant";
    case SqlType::Udt:
      return udt_name;
  }
  return "?";
}

// Bytes share the string member with text and are told apart by the kind alone.
Value Value::bytes(std::string raw) {
  Value v;
  v.kind_ = Kind::Bytes;
  v.s_ = std::move(raw);
  return v;
}

// The number is unscaled / 10^scale, so 12345 with scale 2 means 123.45.
Value Value::decimal(__int128 unscaled, std::uint8_t scale) {
  Value v;
  v.kind_ = Kind::Decimal;
  v.n_ = unscaled;
  v.scale_ = scale;
  return v;
}

Value Value::date(std::int32_t days) {
  Value v;
  v.kind_ = Kind::Date;
  v.days_ = days;
  return v;
}

Value Value::time(std::int64_t ticks) {
  Value v;
  v.kind_ = Kind::Time;
  v.ticks_ = ticks;
  return v;
}

Value Value::datetime(std::int32_t days, std::int64_t ticks) {
  Value v;
  v.kind_ = Kind::DateTime;
  v.days_ = days;
  v.ticks_ = ticks;
  return v;
}

// Days and ticks are the local reading at the given offset, not UTC.
Value Value::datetimeoffset(std::int32_t days, std::int64_t ticks, std::int16_t offset_minutes) {
  Value v = datetime(days, ticks);
  v.kind_ = Kind::DateTimeOffset;
  v.offset_ = offset_minutes;
  return v;
}

Value Value::guid(const std::array<std::uint8_t, 16>& bytes) {
  Value v;
  v.kind_ = Kind::Guid;
  v.s_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return v;
}

// Gives the text form that `convert` stores in character columns. A null gives the word "NULL"
// here, so `convert` handles nulls before it gets this far.
std::string Value::str() const {
  switch (kind_) {
    case Kind::Null:
      return "NULL";
    case Kind::Text:
      return s_;
    case Kind::Int:
    case Kind::Bool:
      return std::to_string(integer());
    case Kind::Float:
      return shortest(f_);
    case Kind::Decimal:
      return decimal_text(n_, scale_);
    case Kind::Date:
      return date_text(days_);
    case Kind::Time:
      // Scale 7 is the full tick precision, so nothing is rounded; trailing zeros are still
      // dropped, and 10:30 prints as "10:30:00".
      return time_text(ticks_, 7);
    case Kind::DateTime:
      return date_text(days_) + " " + time_text(ticks_, 7);
    case Kind::DateTimeOffset:
      return date_text(days_) + " " + time_text(ticks_, 7) + " " + offset_text(offset_);
    case Kind::Bytes: {
      static const char* hex = "0123456789abcdef";
      std::string out = "0x";
      for (unsigned char c : s_) out += {hex[c >> 4], hex[c & 15]};
      return out;
    }
    case Kind::Guid: {
      static const char* hex = "0123456789ABCDEF";
      std::string out;
      for (std::size_t i = 0; i < s_.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving the layout `parse_guid` reads.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        unsigned char c = static_cast<unsigned char>(s_[i]);
        out += {hex[c >> 4], hex[c & 15]};
      }
      return out;
    }
  }
  return {};
}

// Entry point for storing a value in a column. Null passes for every type, and whether the column
// allows it is not checked here. Each type group goes to its helper; identifiers, binary and
// character types are handled in place.
std::expected<Value, ServerMessage> convert(const Value& v, const Column& c) {
  if (v.is_null()) return Value();
  switch (c.type) {
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt:
      return to_integer(v, c);
    case SqlType::Real:
    case SqlType::Float:
      return to_float(v, c);
    case SqlType::Bit:
      return to_bit(v, c);
    case SqlType::Decimal:
    case SqlType::Numeric:
    case SqlType::Money:
    case SqlType::SmallMoney:
      return to_exact(v, c);
    case SqlType::Date:
    case SqlType::Time:
    case SqlType::DateTime:
    case SqlType::SmallDateTime:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset:
      return to_temporal(v, c);
    case SqlType::UniqueIdentifier:
      if (v.kind() == Value::Kind::Guid) return v;
      if (v.kind() == Value::Kind::Text) {
        if (auto g = parse_guid(v.text())) return Value::guid(*g);
        return std::unexpected(
            server_error(8169, "Conversion failed when converting from a character string to uniqueidentifier."));
      }
      return std::unexpected(clash(v, c));
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::Image:
    case SqlType::Udt: {
      // Bytes and identifiers are copied raw. Text is decoded when it is valid hex and otherwise
      // gives its own bytes: "0x41" is one byte, "41" is two.
      std::string b;
      if (v.kind() == Value::Kind::Bytes || v.kind() == Value::Kind::Guid)
        b = v.text();
      else if (v.kind() == Value::Kind::Text)
        b = parse_hex(v.text()).value_or(v.text());
      else
        return std::unexpected(clash(v, c));
      if (c.length > 0 && b.size() > static_cast<std::size_t>(c.length))
        return std::unexpected(server_error(8152, "String or binary data would be truncated."));
      // binary has a fixed size, so shorter values get zero bytes at the end: two bytes in
      // binary(4) are followed by two zeros.
      if (c.type == SqlType::Binary) b.resize(c.length, '\0');
      return Value::bytes(std::move(b));
    }
    case SqlType::SqlVariant:
      return v;
    default:
      break;
  }
  // Character types: any value's text form.
  if (v.kind() == Value::Kind::Bytes && is_char_type(c.type)) return std::unexpected(clash(v, c));
  std::string t = v.str();
  bool narrow = c.type == SqlType::Char || c.type == SqlType::VarChar || c.type == SqlType::Text;
  // Passing through code page 1252 and back leaves the text as a narrow column would return it,
  // and the length below is measured on that result.
  if (narrow) t = cp1252_to_utf8(utf8_to_cp1252(t));
  // The column length counts code page bytes or UTF-16 units, not the UTF-8 bytes of `t`: "€"
  // takes three bytes in UTF-8 but counts as 1 in both.
  std::size_t len = narrow ? utf8_to_cp1252(t).size() : utf16_units(t);
  if (c.length > 0 && len > static_cast<std::size_t>(c.length))
    return std::unexpected(server_error(8152, "String or binary data would be truncated."));
  // Fixed-length types are filled with blanks: "ab" in char(5) gets three. The check above ensures
  // `len` is not larger than the length, so the subtraction cannot wrap.
  if ((c.type == SqlType::Char || c.type == SqlType::NChar) && c.length > 0) t.append(c.length - len, ' ');
  return Value(std::move(t));
}

}  // namespace kv::test::tds

namespace kv::test::tds {

std::string variant_base_type(const Value& v) {
  // Integers share one kind, so the size decides: 2147483647 is an int, 2147483648 a bigint.
  if (v.kind() == Value::Kind::Int && v.integer() >= INT32_MIN && v.integer() <= INT32_MAX) return "int";
  return kind_type_name(v.kind());
}

namespace {

// `d` in `digits` significant digits, scientific: "3.1415926535897931E+0".
std::string scientific(double d, int digits) {
  char b[64];
  // One digit stands before the point, so the precision is one less than the digits wanted.
  std::snprintf(b, sizeof b, "%.*E", digits - 1, d);
  std::string s = b;
  const std::size_t e = s.find('E');
  // printf writes at least two exponent digits; reading the exponent as a number and printing it
  // again turns "E+00" into "E+0" and "E-05" into "E-5".
  const int exponent = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e + 1) + (exponent < 0 ? "-" : "+") + std::to_string(exponent < 0 ? -exponent : exponent);
}

// Style 0 of float and real: at most 6 significant digits, a three-digit exponent when one is
// needed ("1e+006").
std::string six_digits(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6g", d);
  std::string s = b;
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  // Skips the "e" and its sign, so that zeros are put in front of the digits alone: "1e+06"
  // becomes "1e+006".
  std::string exp = s.substr(e + 2);
  while (exp.size() < 3) exp.insert(exp.begin(), '0');
  return s.substr(0, e + 2) + exp;
}

// hh:mm:ss and `scale` fraction digits.
std::string clock_text(std::int64_t ticks, int scale) {
  // Unlike `time_text`, this cuts the fraction instead of rounding it and keeps trailing zeros:
  // half a second at scale 3 gives ".500". Values already rounded to the column's scale lose
  // nothing.
  const std::int64_t secs = ticks / kTicksPerSecond;
  std::string out = two(static_cast<int>(secs / 3600 % 24)) + ":" + two(static_cast<int>(secs / 60 % 60)) + ":" +
                    two(static_cast<int>(secs % 60));
  if (scale > 0) {
    char b[16];
    std::snprintf(b, sizeof b, "%07lld", static_cast<long long>(ticks % kTicksPerSecond));
    // Keeps the first `scale` of the seven digits, so `scale` must not be above 7.
    out += "." + std::string(b, static_cast<std::size_t>(scale));
  }
  return out;
}

}  // namespace

// Writes a value as text the way its column type and the style number ask for. The value must
// already have the kind `convert` gives for that type, since its parts are read without a check.
// Float, money, datetime and binary types refuse styles they do not know; the other types ignore
// the style.
std::expected<std::string, ServerMessage> nvarchar_text(const Value& v, const Column& type, int style) {
  auto bad_style = [&] {
    return std::unexpected(server_error(281, std::to_string(style) +
                                                 " is not a valid style number when converting from " +
                                                 type.type_text() + " to a character string."));
  };
  if (v.is_null()) return std::string();  // NULL stays NULL; callers keep it
  switch (type.type) {
    case SqlType::Real:
    case SqlType::Float:
      if (style == 0) return six_digits(v.real());
      // 9 digits for a real and 17 for a float are enough to read back the same number.
      if (style == 3) return scientific(v.real(), type.type == SqlType::Real ? 9 : 17);
      return bad_style();
    case SqlType::Money:
    case SqlType::SmallMoney:
      // Style 0 rounds money to two decimals, so 1.2350 gives "1.24"; style 2 keeps all four.
      if (style == 0) return decimal_text(rescale(v.unscaled(), v.scale(), 2), 2);
      if (style == 2) return decimal_text(rescale(v.unscaled(), v.scale(), 4), 4);
      return bad_style();
    case SqlType::DateTime:
    case SqlType::SmallDateTime: {
      int y, m, d;
      civil_from_days(v.days(), y, m, d);
      const std::string date = date_text(v.days());
      if (style == 120) return date + " " + clock_text(v.ticks(), 0);
      if (style == 121) {  // the 1/300 s ticks rounded to milliseconds, as SQL Server shows them
        char ms[8];
        // 1/300 s is stored as 33333 ticks and shows as ".003", 2/300 s as 66666 and shows as
        // ".007". The last step of a second gives ".997", so the rounding never reaches 1000.
        std::snprintf(ms, sizeof ms, ".%03lld", static_cast<long long>((v.ticks() % kTicksPerSecond + 5000) / 10000));
        return date + " " + clock_text(v.ticks(), 0) + ms;
      }
      if (style != 0) return bad_style();
      static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      const std::int64_t minutes = v.ticks() / (60 * kTicksPerSecond);
      // On the 12-hour clock both midnight and noon are written as 12: hour 0 is 12AM, 12 is 12PM
      // and 13 is 1PM.
      const int hour = static_cast<int>(minutes / 60), h12 = hour % 12 == 0 ? 12 : hour % 12;
      char b[48];
      // Day and hour are filled with a blank to two places, as in "Jan  5 2024  9:07AM". Seconds
      // are left out, not rounded.
      std::snprintf(b, sizeof b, "%s %2d %d %2d:%02d%s", months[m - 1], d, y, h12, static_cast<int>(minutes % 60),
                    hour < 12 ? "AM" : "PM");
      return std::string(b);
    }
    case SqlType::Binary:
    case SqlType::VarBinary:
    case SqlType::Image: {
      // Style 0 takes the bytes themselves as UTF-16LE text, while style 1 writes them as hex
      // digits: the bytes 41 00 give "A" or "0x4100".
      if (style == 0) return utf16le_to_utf8(v.text());
      if (style != 1) return bad_style();
      static const char* hex = "0123456789ABCDEF";
      std::string out = "0x";
      for (unsigned char c : v.text()) out += {hex[c >> 4], hex[c & 15]};
      return out;
    }
    case SqlType::Time:
      // The fraction has as many digits as the column's scale, zeros included: time(3) at half
      // past ten gives "10:30:00.000".
      return clock_text(v.ticks(), type.scale);
    case SqlType::DateTime2:
      return date_text(v.days()) + " " + clock_text(v.ticks(), type.scale);
    case SqlType::DateTimeOffset:
      return date_text(v.days()) + " " + clock_text(v.ticks(), type.scale) + " " + offset_text(v.offset_minutes());
    default:
      return v.str();  // integers, bit, numerics with their scale, date, identifiers, character data
  }
}

}  // namespace kv::test::tds
