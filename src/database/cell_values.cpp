#include "database/cell_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/number.h"
#include "core/time_text.h"
#include "core/utf8.h"

namespace kv::database {

TimeOfDay time_from_nanos(std::int64_t n) {
  constexpr std::int64_t kDay = 86'400'000'000'000;
  n %= kDay;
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

namespace {

std::string two(unsigned v) {
  v %= 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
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

// RFC 3339 with the value's own offset: fraction only when not zero (3, 6 or 9 digits), offset
// always as +hh:mm.
std::string offset_text(const CivilDateTime& local, std::int32_t offset_seconds) {
  std::string out = datetime_text(local, 'T');
  const std::int32_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  out += offset_seconds < 0 ? '-' : '+';
  out += two(static_cast<unsigned>(a / 3600)) + ":" + two(static_cast<unsigned>(a / 60 % 60));
  return out;
}

template <class F>
std::string non_finite_text(F v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

json::Value finite_or_text(double d) {
  if (std::isfinite(d)) return json::Value(d);
  return json::Value(non_finite_text(d));
}

// A decimal text as a JSON number when the whole text reads as a finite double.
json::Value decimal_json(const std::string& text) {
  double d = 0;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, d);
  if (r.ec == std::errc() && r.ptr == end && std::isfinite(d) && !text.empty()) return json::Value(d);
  return json::Value(text);
}

}  // namespace

std::string bytes_to_hex_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (unsigned char b : bytes) out.push_back(kHex[b >> 4]), out.push_back(kHex[b & 15]);
  return out;
}

std::string bytea_hex_text(std::string_view bytes) {
  std::string hex = bytes_to_hex_literal(bytes);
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

std::string plain_float_text(float f) {
  if (!std::isfinite(f)) return non_finite_text(f);
  return number::plain_number_text(f);
}

json::Value sqlserver_value_to_json(const SqlServerValue& v) {
  using K = SqlServerValue::Kind;
  switch (v.kind) {
    case K::Null:
      return nullptr;
    case K::Text:
    case K::Guid:
    case K::Xml:
      return json::Value(v.text);
    case K::Integer:
      return json::Value(v.integer);
    case K::Float32:
      if (std::isfinite(v.real)) return json::Value(static_cast<double>(v.real));
      return json::Value(non_finite_text(v.real));
    case K::Float64:
      return finite_or_text(v.number);
    case K::Boolean:
      return json::Value(v.boolean);
    case K::Decimal:
      return decimal_json(v.text);
    case K::Date:
      return json::Value(date_text(v.datetime.date));
    case K::DateTime:
      return json::Value(datetime_text(v.datetime, ' '));
    case K::Time:
      return json::Value(time_text(v.datetime.time));
    case K::DateTimeOffset:
      return json::Value(offset_text(v.datetime, v.offset_seconds));
    case K::Binary:
      return json::Value(bytes_to_hex_literal(v.text));
  }
  return nullptr;
}

json::Value postgres_value_to_json(const PostgresValue& v) {
  using K = PostgresValue::Kind;
  switch (v.kind) {
    case K::Json:  // the text the export writes: a JSON value read again would lose a repeated key and digits
      return json::Value(v.text.empty() ? json::to_string(v.json) : compact_json_text(v.text));
    case K::Null:
      return nullptr;
    case K::Text:
      return json::Value(v.text);
    case K::Integer:
      return json::Value(v.integer);
    case K::Float32: {
      if (!std::isfinite(v.real)) return json::Value(non_finite_text(v.real));
      // The float's shortest decimal form read back as a double: 0.1f stays 0.1.
      char b[64];
      auto r = std::to_chars(b, b + sizeof b, v.real);
      double d = 0;
      std::from_chars(b, r.ptr, d);
      return json::Value(d);
    }
    case K::Float64:
      return finite_or_text(v.number);
    case K::Boolean:
      return json::Value(v.boolean);
    case K::Decimal:
      return decimal_json(v.text);
    case K::Date:
      return json::Value(date_text(v.datetime.date));
    case K::Timestamp:
    case K::TimestampTz:
      return json::Value(datetime_text(v.datetime, ' '));
    case K::Time:
      return json::Value(time_text(v.datetime.time));
    case K::Bytes:
      return json::Value(bytea_hex_text(v.text));
  }
  return nullptr;
}

json::Value mysql_cell_value(const Cell& cell) {
  if (cell.is_null()) return nullptr;
  if (utf8::valid(cell.bytes)) return json::Value(cell.bytes);
  return json::Value("Bytes(" + bytes_to_hex_literal(cell.bytes) + ")");
}

std::string database_value_text(const SqlServerValue& v) {
  using K = SqlServerValue::Kind;
  switch (v.kind) {
    case K::Null:
      return {};
    case K::Text:
    case K::Decimal:
    case K::Guid:
    case K::Xml:
      return v.text;
    case K::Integer:
      return std::to_string(v.integer);
    case K::Float32:
      return plain_float_text(v.real);
    case K::Float64:
      return plain_float_text(v.number);
    case K::Boolean:
      return v.boolean ? "true" : "false";
    case K::Date:
      return date_text(v.datetime.date) + "T00:00:00Z";
    case K::DateTime:
      return datetime_text(v.datetime, 'T') + "Z";
    case K::Time:
      return "1900-01-01T" + time_text(v.datetime.time) + "Z";
    case K::DateTimeOffset:
      return offset_text(v.datetime, v.offset_seconds);
    case K::Binary:
      return bytes_to_hex_literal(v.text);
  }
  return {};
}

void postgres_value_text_into(const PostgresValue& v, std::string& out) {
  using K = PostgresValue::Kind;
  switch (v.kind) {
    case K::Json:
      out = v.text.empty() ? json::to_string(v.json) : compact_json_text(v.text);
      return;
    case K::Null:
      out.clear();
      return;
    case K::Text:
    case K::Decimal:
      out.assign(v.text);
      return;
    case K::Integer:
      out = std::to_string(v.integer);
      return;
    case K::Float32:
      out = plain_float_text(v.real);
      return;
    case K::Float64:
      out = plain_float_text(v.number);
      return;
    case K::Boolean:
      out.assign(v.boolean ? "true" : "false");
      return;
    case K::Date:
      out.assign(date_text(v.datetime.date));
      out.append("T00:00:00Z");
      return;
    case K::Timestamp:
    case K::TimestampTz:
      out.assign(datetime_text(v.datetime, 'T'));
      out += 'Z';
      return;
    case K::Time:
      out.assign("1900-01-01T");
      out.append(time_text(v.datetime.time));
      out += 'Z';
      return;
    case K::Bytes:
      out = bytea_hex_text(v.text);
      return;
  }
  out.clear();
}

}  // namespace kv::database
