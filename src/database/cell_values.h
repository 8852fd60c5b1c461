// The program's own values of database cells and their two outside forms: the JSON a preview
// shows, and the text that row filters and exports write. SQL Server and PostgreSQL cells are read
// into `SqlServerValue` / `PostgresValue` (sqlserver_cells.h, postgres_cells.h); MySQL cells, which arrive as
// text, go straight to JSON or text. Pure functions; any thread.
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

struct SqlServerValue {
  enum class Kind {
    Null,
    Text,
    Integer,
    Float32,
    Float64,
    Boolean,
    Decimal,
    Date,
    DateTime,
    Time,
    DateTimeOffset,
    Guid,
    Xml,
    Binary
  };
  Kind kind = Kind::Null;
  std::string text;  // Text, Decimal, Guid, Xml; the bytes of Binary
  std::int64_t integer = 0;
  double number = 0;  // Float64
  float real = 0;     // Float32
  bool boolean = false;
  CivilDateTime datetime;  // Date, DateTime, Time (time part), DateTimeOffset (local date and time)
  std::int32_t offset_seconds = 0;
};

struct PostgresValue {
  enum class Kind {
    Json,
    Null,
    Text,
    Integer,
    Float32,
    Float64,
    Boolean,
    Decimal,
    Date,
    Timestamp,
    TimestampTz,
    Time,
    Bytes
  };
  Kind kind = Kind::Null;
  json::Value json;
  std::string text;  // Text, Decimal; the bytes of Bytes; the server's text of Json (empty when built from a value)
  std::int64_t integer = 0;
  double number = 0;
  float real = 0;
  bool boolean = false;
  CivilDateTime datetime;  // Date, Timestamp, TimestampTz (UTC), Time (time part)
};

// "0x" and two lower-case hex digits per byte.
std::string bytes_to_hex_literal(std::string_view bytes);
// "\x" and two lower-case hex digits per byte: the text of binary values (PostgreSQL's bytea,
// MySQL's binary strings, SQLite's blobs).
std::string bytea_hex_text(std::string_view bytes);
// A JSON text without the white space between its tokens; every token as written (numbers keep
// every digit). `text` must be well-formed JSON.
std::string compact_json_text(std::string_view text);

json::Value sqlserver_value_to_json(const SqlServerValue& v);
json::Value postgres_value_to_json(const PostgresValue& v);
// A MySQL text-protocol cell: null, the text when it is UTF-8, else a text naming its bytes
// (row_cells.h refuses such a cell of a text column and writes a binary column's cells as hex).
json::Value mysql_cell_value(const Cell& cell);

// Cell texts of row filters and exports (dates as 2024-01-15T00:00:00Z, times on 1900-01-01, the
// fraction of a second where there is one in 3, 6 or 9 digits, floats in their shortest plain
// form, binary as hex). The preview's JSON writes dates and times with a blank between them and
// the same fraction.
std::string database_value_text(const SqlServerValue& v);
// The text of a PostgreSQL value, into `out` (its buffer reused).
void postgres_value_text_into(const PostgresValue& v, std::string& out);

// Shortest decimal text without exponent that reads back as the same number (1 for 1.0);
// "NaN", "inf", "-inf".
std::string plain_float_text(double d);
std::string plain_float_text(float f);

}  // namespace kv::database
