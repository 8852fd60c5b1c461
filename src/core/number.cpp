#include "core/number.h"

#include <charconv>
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
    long long position = i < int_digits ? static_cast<long long>(int_digits - i - 1)
                                        : -static_cast<long long>(i - int_digits);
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
  if (neg) return v == (std::uint64_t(1) << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

bool is_float_literal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (text::ascii_iequals(rest, "inf") || text::ascii_iequals(rest, "infinity") || text::ascii_iequals(rest, "nan")) return true;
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

}  // namespace kv::number
