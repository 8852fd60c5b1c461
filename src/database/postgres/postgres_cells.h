// PostgreSQL cells in the binary transfer format → `PostgresValue`, its JSON and text, and the
// type names the column describer classifies. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "database/cell_values.h"
#include "database/session.h"

namespace kv::database {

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

PostgresValue postgres_cell_value(std::uint32_t type_oid, const Cell& cell);

// The preview's JSON of a value, and its text in row filters and exports (into `out`, its buffer
// reused; the forms are those of database_value_text, sqlserver_cells.h, bytes as \x hex).
json::Value postgres_value_to_json(const PostgresValue& v);
void postgres_value_text_into(const PostgresValue& v, std::string& out);

// Whether cells of this type are read from their binary form: the types whose readings above
// give the server's own text or the program's form of the value. Every other type (arrays,
// ranges, geometric types, enumerations, composites, intervals, "char", extensions' types, ...)
// is asked of the server in its text form (source_query.h) and never decoded from wire bytes;
// money is asked of it as a numeric (its binary form is a count of the currency's smallest unit,
// and how many digits that unit has is the server's lc_monetary, not known here).
bool postgres_reads_binary(std::uint32_t type_oid);
inline constexpr std::uint32_t kPostgresMoney = 790;

// A built-in type by its catalogue name with a capital first letter (Int4, Timestamptz,
// Int4Array); none for a type this table does not know.
std::optional<std::string> postgres_builtin_type_name(std::uint32_t oid);
// The text of a type the table does not know: its name, oid, kind and schema.
std::string postgres_other_type_name(std::string_view name, std::uint32_t oid, char kind, std::string_view schema);

// The numeric binary form as decimal text ("NaN", "Infinity", "-Infinity"), none when malformed.
std::optional<std::string> postgres_numeric_text(std::string_view bytes);
// The same text appended to `out`; false (with `out` as it may have grown) when malformed.
bool postgres_numeric_text_into(std::string_view bytes, std::string& out);
// A date's export text (2024-01-15T00:00:00Z) appended to `out`; false, `out` untouched, for
// bytes that are not a finite date.
bool postgres_date_text_into(std::string_view bytes, std::string& out);

}  // namespace kv::database
