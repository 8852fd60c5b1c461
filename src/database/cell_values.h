// What every engine's cells share on their way to their two outside forms (the JSON a preview
// shows, and the text that row filters and exports write): dates and times, hex forms of bytes,
// JSON text, floats and decimals. Each engine's own values and their forms are in its room (its
// cells header). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/civil_date.h"
#include "core/json.h"
#include "database/session.h"

namespace kv::database {

using CivilDate = civil::Date;
struct TimeOfDay {
  unsigned hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
};
struct CivilDateTime {
  CivilDate date;
  TimeOfDay time;
};

// The time of day `nanos` nanoseconds after midnight (taken modulo a day).
TimeOfDay time_from_nanos(std::int64_t nanos_since_midnight);
// The date as YYYY-MM-DD (more year digits or a sign where it has them), appended to `out`.
void append_date_text(const CivilDate& d, std::string& out);
// The time as hh:mm:ss and the fraction of the second it has (3, 6 or 9 digits), appended to `out`.
void append_time_text(const TimeOfDay& t, std::string& out);
// Whether the program's date forms hold the date: a year from 1 to 9999. The others (a year past
// 9999, a year before 1 in the Christian era) are written as their server writes them.
bool ordinary_year(const CivilDate& d);

// "0x" and two lower-case hex digits per byte.
std::string bytes_to_hex_literal(std::string_view bytes);
// "\x" and two lower-case hex digits per byte: the text of binary values (PostgreSQL's bytea,
// MySQL's binary strings, SQLite's blobs).
std::string bytea_hex_text(std::string_view bytes);
// A JSON text without the white space between its tokens; every token as written (numbers keep
// every digit). `text` must be well-formed JSON.
std::string compact_json_text(std::string_view text);

// The date as YYYY-MM-DD, the time as hh:mm:ss with its fraction, and both with `sep` between.
std::string date_text(const CivilDate& d);
std::string time_text(const TimeOfDay& t);
std::string datetime_text(const CivilDateTime& dt, char sep);

// A floating-point value as a JSON number, or its text where it is not finite ("NaN", "inf", "-inf").
json::Value float_json(double d);
// A decimal's JSON: its exact text, as the exports write it and a MySQL decimal arrives (a double
// would round 12345678901234567890.123456789 and drop the last zero of 1.50).
json::Value decimal_json(const std::string& text);

// Shortest decimal text without exponent that reads back as the same number (1 for 1.0);
// "NaN", "inf", "-inf".
std::string plain_float_text(double d);
std::string plain_float_text(float f);

}  // namespace kv::database
