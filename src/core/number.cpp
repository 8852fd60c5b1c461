#include "core/number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace kv::number {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a literal that does not fit a double is too small (rather than too large): the decimal
// exponent of its first significant digit is negative.
bool below_range(std::string_view body) {
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size(); ++i) exponent = std::min<long long>(exponent * 10 + (body[i] - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (i == point || mantissa[i] == '0') continue;
    long long position =
        i < int_digits ? static_cast<long long>(int_digits - i - 1) : -static_cast<long long>(i - int_digits);
    return position + exponent < 0;
  }
  return true;  // all zeros
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') neg = s[0] == '-', i = 1;
  if (i == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    auto d = static_cast<unsigned>(s[i] - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg)
    return v == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

bool is_float_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (text::ascii_iequals(rest, "inf") || text::ascii_iequals(rest, "infinity") || text::ascii_iequals(rest, "nan"))
    return true;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_float_literal(std::string_view s) {
  if (!is_float_literal(s)) return std::nullopt;
  bool neg = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') neg = body[0] == '-', body.remove_prefix(1);
  double v = 0;
  if (text::ascii_iequals(body, "inf") || text::ascii_iequals(body, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (text::ascii_iequals(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
      v = below_range(body) ? 0.0 : std::numeric_limits<double>::infinity();
    else if (r.ec != std::errc() || r.ptr != body.data() + body.size())
      return std::nullopt;
  }
  return neg ? -v : v;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

// A decimal number as the value it denotes, read in place: sign, the run of the text from its first
// to its last significant digit (a point may stand among them), power of ten of the last digit.
// Zero has no digits and no sign. None when the text is no plain decimal number.
struct DecimalValue {
  bool negative = false;
  std::string_view digits;
  long long exponent = 0;

  // Equal values: the same sign, power and digits, a point among them passed over.
  bool same_as(const DecimalValue& o) const {
    if (negative != o.negative || exponent != o.exponent) return false;
    std::size_t i = 0, j = 0;
    for (;; ++i, ++j) {
      if (i < digits.size() && digits[i] == '.') ++i;
      if (j < o.digits.size() && o.digits[j] == '.') ++j;
      if (i == digits.size() || j == o.digits.size()) return i == digits.size() && j == o.digits.size();
      if (digits[i] != o.digits[j]) return false;
    }
  }
};

std::optional<DecimalValue> decimal_value(std::string_view t) {
  DecimalValue v;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) v.negative = t[i++] == '-';
  const std::size_t start = i;
  std::size_t point = std::string_view::npos;
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) continue;
    if (t[i] != '.' || point != std::string_view::npos) break;
    point = i;
  }
  const std::size_t end = i;
  if (end - start - (point != std::string_view::npos) == 0) return std::nullopt;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    for (; i < t.size() && is_digit(t[i]); ++i)
      exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;
  auto significant = [&](std::size_t k) { return is_digit(t[k]) && t[k] != '0'; };
  std::size_t first = start, last = end;
  while (first < end && !significant(first)) ++first;
  if (first == end) return DecimalValue{};
  while (!significant(last - 1)) --last;
  // The power of ten of the last significant digit: the digits after it up to the point count up,
  // the fraction digits up to it count down.
  const std::size_t whole_end = point == std::string_view::npos ? end : point;
  const long long power =
      last - 1 < whole_end ? static_cast<long long>(whole_end - last) : -static_cast<long long>(last - 1 - whole_end);
  v.digits = t.substr(first, last - first);
  v.exponent = exponent + power;
  return v;
}

}  // namespace

std::optional<double> parse_exact_double(std::string_view s) {
  const auto written = decimal_value(s);
  if (!written) return std::nullopt;
  const auto d = parse_float_literal(s);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, *d);
  const auto stored = decimal_value(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  if (!stored || !stored->same_as(*written)) return std::nullopt;
  return d;
}

namespace {

// Shortest scientific digits of a finite value ("-1.25e-3"), set out in plain decimal notation.
std::string plain_from_scientific(std::string_view sci) {
  std::string out;
  if (sci.front() == '-') {
    out = "-";
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  // The digits: the first one, then those after its point.
  const std::string_view head = sci.substr(0, 1);
  const std::string_view tail = e > 2 ? sci.substr(2, e - 2) : std::string_view();
  if (head == "0") return out + "0";
  const std::size_t count = 1 + tail.size();
  // The point stands after exponent + 1 digits.
  const long point = static_cast<long>(exponent) + 1;
  out.reserve(out.size() + count + static_cast<std::size_t>(point < 0 ? -point : point) + 2);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += head;
    out += tail;
  } else if (static_cast<std::size_t>(point) >= count) {
    out += head;
    out += tail;
    out.append(static_cast<std::size_t>(point) - count, '0');
  } else {
    out += head;
    out += tail.substr(0, static_cast<std::size_t>(point) - 1);
    out += '.';
    out += tail.substr(static_cast<std::size_t>(point) - 1);
  }
  return out;
}

template <class F>
std::string plain_text_of(F v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return plain_from_scientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

}  // namespace

std::string plain_number_text(double d) { return plain_text_of(d); }
std::string plain_number_text(float f) { return plain_text_of(f); }

}  // namespace kv::number
