// Cell values of the CSV import: the converters that type a raw cell for the JSON batch, the
// rewrite a value gets for its column's SQL type in the batch document, and the typed value a
// cell becomes in a bulk load. Empty or unreadable numbers and unknown booleans become NULL,
// never 0 or false. Pure functions but for the import's count of unreadable dates, which is
// atomic; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "database/session.h"

namespace kv::import {

// A JSON value of a converted row; `Absent` when the row has no value for the column.
struct JsonCell {
  enum class Kind : std::uint8_t { Absent, Null, Bool, Int, Float, String } kind = Kind::Absent;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;

  static JsonCell null() { return {Kind::Null}; }
  static JsonCell of(bool b) {
    JsonCell c{Kind::Bool};
    c.boolean = b;
    return c;
  }
  static JsonCell of(std::int64_t i) {
    JsonCell c{Kind::Int};
    c.integer = i;
    return c;
  }
  static JsonCell of(double d) {
    JsonCell c{Kind::Float};
    c.real = d;
    return c;
  }
  static JsonCell of(std::string s) {
    JsonCell c{Kind::String};
    c.text = std::move(s);
    return c;
  }
  bool operator==(const JsonCell&) const = default;
};

enum class Converter : std::uint8_t { Text, Integer, Float, Boolean, DatedText, Inferred };

// The converter a column gets: text for names holding "id", "code" or "label" (unless they hold
// "fraction"), else by its type and whether a date format is known.
Converter converter_for(std::string_view name, std::string_view type, bool has_format);

JsonCell parse_text_value(std::string_view cell);
JsonCell parse_integer_value(std::string_view cell);   // NULL when not a 64-bit integer
JsonCell parse_float_value(std::string_view cell);     // NULL when not a finite number
JsonCell parse_boolean_value(std::string_view cell);   // true/false, else the text as it came
JsonCell keep_date_text_value(std::string_view cell);  // NULL when blank
// The values an import could read as no date: one debug line is written for every thousand.
using DateFailures = std::atomic<std::uint64_t>;
JsonCell parse_inferred_value(std::string_view cell, DateFailures& date_failures);
JsonCell convert_cell(Converter c, std::string_view cell, DateFailures& date_failures);

// The value written into the batch document for a column of `type`, given the converted value and
// the column's date format, if any. `column` names the column in debug messages.
JsonCell openjson_value(std::string_view type, const JsonCell& value, const std::string* date_format,
                        std::string_view column);

// The bulk-load value of one cell for a column of `type` (numbers, booleans and dates read from
// the trimmed cell; a text column's text as written); text where it does not read as the type,
// which the column then refuses.
database::BulkValue bulk_value(std::string_view cell, std::string_view type, const std::string* date_format);

}  // namespace kv::import
