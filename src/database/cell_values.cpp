/*
 * Formats the cell values that engines share, keeping no state between calls. The append functions
 * write digits straight into the caller's string, and date_text, time_text and datetime_text wrap
 * them. The hex forms share bytes_to_hex_literal, and the float functions divert NaN and the
 * infinities to non_finite_text before formatting a finite number.
 */
#include "database/cell_values.h"

#include <cmath>
#include <cstdio>

#include "core/number.h"
#include "core/time_text.h"
#include "core/utf8.h"

namespace kv::database {

TimeOfDay time_from_nanos(std::int64_t n) {
  constexpr std::int64_t kDay = 86'400'000'000'000;
  n %= kDay;
  // The remainder keeps the sign of a negative input, so a day is added to land in range: -1
  // becomes 86,399,999,999,999, which is 23:59:59.999999999.
  if (n < 0) n += kDay;
  const std::int64_t secs = n / 1'000'000'000;
  return TimeOfDay{static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                   static_cast<unsigned>(secs % 60), static_cast<std::uint32_t>(n % 1'000'000'000)};
}

void append_time_text(const TimeOfDay& t, std::string& out) {
  const char b[8] = {static_cast<char>('0' + t.hour / 10 % 10),   static_cast<char>('0' + t.hour % 10),   ':',
                     static_cast<char>('0' + t.minute / 10 % 10), static_cast<char>('0' + t.minute % 10), ':',
                     static_cast<char>('0' + t.second / 10 % 10), static_cast<char>('0' + t.second % 10)};
  out.append(b, sizeof b);
  timetext::append_second_fraction(t.nanosecond, out);
}

bool ordinary_year(const CivilDate& d) { return d.year >= 1 && d.year <= 9999; }

void append_date_text(const CivilDate& d, std::string& out) {
  // The bounds keep each computed character a digit; a year such as 12345 or -44 goes to the
  // printf form below, which writes 12345 or -044.
  if (d.year >= 0 && d.year <= 9999 && d.month <= 99 && d.day <= 99) {  // the usual case, without printf
    const unsigned y = static_cast<unsigned>(d.year);
    const char b[10] = {static_cast<char>('0' + y / 1000),
                        static_cast<char>('0' + y / 100 % 10),
                        static_cast<char>('0' + y / 10 % 10),
                        static_cast<char>('0' + y % 10),
                        '-',
                        static_cast<char>('0' + d.month / 10),
                        static_cast<char>('0' + d.month % 10),
                        '-',
                        static_cast<char>('0' + d.day / 10),
                        static_cast<char>('0' + d.day % 10)};
    out.append(b, sizeof b);
    return;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
  out.append(b);
}

std::string date_text(const CivilDate& d) {
  std::string out;
  append_date_text(d, out);
  return out;
}

std::string time_text(const TimeOfDay& t) {
  std::string out;
  append_time_text(t, out);
  return out;
}

std::string datetime_text(const CivilDateTime& dt, char sep) { return date_text(dt.date) + sep + time_text(dt.time); }

namespace {

template <class F>
std::string non_finite_text(F v) {
  // NaN must be tested first: it compares false with 0 and would otherwise come out as "-inf".
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

}  // namespace

json::Value float_json(double d) {
  // JSON numbers cannot express NaN or an infinity, so those become JSON strings.
  if (std::isfinite(d)) return json::Value(d);
  return json::Value(non_finite_text(d));
}

json::Value decimal_json(const std::string& text) { return json::Value(text); }

std::string bytes_to_hex_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  // The unsigned loop variable keeps the table index within 0 to 15; byte 0xAF gives 10 and 15,
  // written "af".
  for (unsigned char b : bytes) out.push_back(kHex[b >> 4]), out.push_back(kHex[b & 15]);
  return out;
}

std::string bytea_hex_text(std::string_view bytes) {
  std::string hex = bytes_to_hex_literal(bytes);
  // Swaps the leading 0 for a backslash, so "0x4a" becomes "\x4a"; the prefix is there even for
  // empty input.
  hex[0] = '\\';
  return hex;
}

std::string compact_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      // Copies the escaped character together with its backslash, so the \" in "a\" b" does not
      // end the string and the space after it is kept.
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

std::string plain_float_text(double d) {
  if (!std::isfinite(d)) return non_finite_text(d);
  return number::plain_number_text(d);
}

// A separate overload, since widening first would expose the float's rounding: 0.1f as a double
// prints as 0.10000000149011612.
std::string plain_float_text(float f) {
  if (!std::isfinite(f)) return non_finite_text(f);
  return number::plain_number_text(f);
}

}  // namespace kv::database
