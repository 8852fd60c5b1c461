// Cell converters, batch document values and bulk-load values of the CSV import.
#include "import/import_values.h"

#include <atomic>
#include <cmath>

#include "core/civil_date.h"
#include "core/json.h"
#include "core/number.h"
#include "core/text.h"
#include "sources/date_format.h"
#include "sources/datetime.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

// A literal that parses to infinity or NaN counts as no number here, since JSON has no way to
// write either. Callers then give NULL, try the next reading or fall back to text.
std::optional<double> finite_float(std::string_view t) {
  auto d = number::parse_float_literal(t);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Expects text that is already trimmed. These words stand for a value left out, so openjson_value
// turns them into NULL without its debug line about an invalid number.
bool is_missing_word(std::string_view t) {
  const std::string l = text::to_lower(t);
  return l.empty() || l == "-" || l == "na" || l == "n/a" || l == "null";
}

}  // namespace

// The name is tested before the type, so "zip_code" of type integer is converted as text;
// openjson_value later reads that text by the column's type. A name holding "fraction" skips the
// name test and goes by type alone.
Converter converter_for(std::string_view name, std::string_view type, bool has_format) {
  const std::string lower = text::to_lower(name);
  if (lower.find("fraction") == std::string::npos &&
      (lower.find("id") != std::string::npos || lower.find("code") != std::string::npos ||
       lower.find("label") != std::string::npos))
    return Converter::Text;
  // With a known format the text is kept whole, because openjson_value parses it with that format.
  // Without one, parse_inferred_value has to find a reading by itself.
  if (type == "date" || type == "datetime") return has_format ? Converter::DatedText : Converter::Inferred;
  if (type == "number" || type == "decimal") return Converter::Float;
  if (type == "integer") return Converter::Integer;
  if (type == "boolean") return Converter::Boolean;
  return Converter::Text;
}

JsonCell parse_text_value(std::string_view cell) { return JsonCell::of(std::string(cell)); }

JsonCell parse_integer_value(std::string_view cell) {
  if (auto i = number::parse_int64(text::trim(cell))) return JsonCell::of(*i);
  return JsonCell::null();
}

JsonCell parse_float_value(std::string_view cell) {
  if (auto d = finite_float(text::trim(cell))) return JsonCell::of(*d);
  return JsonCell::null();
}

// An unknown word comes back as the untrimmed cell, not NULL, which leaves the decision to
// openjson_value: for a boolean column that reads "y" and "n" as well and makes NULL of the rest.
JsonCell parse_boolean_value(std::string_view cell) {
  const std::string l = text::to_lower(text::trim(cell));
  if (l == "1" || l == "yes" || l == "true") return JsonCell::of(true);
  if (l == "0" || l == "no" || l == "false") return JsonCell::of(false);
  return JsonCell::of(std::string(cell));
}

JsonCell keep_date_text_value(std::string_view cell) {
  if (text::trim(cell).empty()) return JsonCell::null();
  return JsonCell::of(std::string(cell));
}

// The readings go from strict to loose and the first that fits wins: "1" becomes the integer 1,
// never true, and "1.5" fails as an integer and becomes a float. Dates are tried only after
// numbers and boolean words, and text that fits nothing stays text.
JsonCell parse_inferred_value(std::string_view cell, DateFailures& date_failures) {
  const std::string_view t = text::trim(cell);
  if (t.empty()) return JsonCell::null();
  if (auto i = number::parse_int64(t)) return JsonCell::of(*i);
  if (auto d = finite_float(t)) return JsonCell::of(*d);
  const std::string l = text::to_lower(t);
  if (l == "yes" || l == "true") return JsonCell::of(true);
  if (l == "no" || l == "false") return JsonCell::of(false);
  if (sources::looks_like_date(t)) {
    // Month-first formats stand before day-first ones, so an ambiguous "03/04/2024 10:00:00" is
    // read as 4 March. Changing the order changes the stored dates. Formats with a time are tried
    // before the date-only list below.
    for (std::string_view f : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%m/%d/%Y %H:%M:%S", "%d/%m/%Y %H:%M:%S",
                               "%d.%m.%Y %H:%M:%S", "%d-%m-%Y %H:%M:%S"})
      if (auto dt = sources::parse_with_format(t, f, sources::ParseKind::DateTime))
        return JsonCell::of(sources::format_iso(*dt));
    for (std::string_view f : {"%Y-%m-%d", "%m/%d/%Y", "%d/%m/%Y", "%d.%m.%Y", "%d-%m-%Y"})
      if (auto dt = sources::parse_with_format(t, f, sources::ParseKind::Date))
        return JsonCell::of(sources::format_iso(*dt));
    // fetch_add returns the count before this failure, so the line is logged for failures 1, 1001,
    // 2001 and so on. Relaxed order is enough because the counter guards no other data.
    if (date_failures.fetch_add(1, std::memory_order_relaxed) % 1000 == 0)
      telemetry::debug_log(
          [] { return "DEBUG: Failed to parse a date value with any format (logged 1 of every 1000 failures)"; });
  }
  // The trimmed text is kept here, while parse_text_value keeps the surrounding spaces.
  return JsonCell::of(std::string(t));
}

JsonCell convert_cell(Converter c, std::string_view cell, DateFailures& date_failures) {
  switch (c) {
    case Converter::Text:
      return parse_text_value(cell);
    case Converter::Integer:
      return parse_integer_value(cell);
    case Converter::Float:
      return parse_float_value(cell);
    case Converter::Boolean:
      return parse_boolean_value(cell);
    case Converter::DatedText:
      return keep_date_text_value(cell);
    case Converter::Inferred:
      return parse_inferred_value(cell, date_failures);
  }
  // Reached only for a value outside the enumeration, as the switch returns for each named
  // converter.
  return parse_text_value(cell);
}

// Second step after convert_cell: it fits the converted value to the column's type. A kind the
// type cannot take becomes NULL, so an Absent cell ends as NULL in each branch.
JsonCell openjson_value(std::string_view type, const JsonCell& v, const std::string* date_format,
                        std::string_view column) {
  using K = JsonCell::Kind;
  if (type == "date" || type == "datetime") {
    if (v.kind != K::String || text::trim(v.text).empty()) return JsonCell::null();
    // With no format there is nothing left to parse: the text is either the ISO form
    // parse_inferred_value made or text it could not read, and it goes on unchanged.
    if (!date_format) return v;
    const std::string_view t = text::trim(v.text);
    // The reading with a time comes first so that a time in the cell is not lost. If only the date
    // reading fits, the first ten characters of the ISO text are kept: "31.01.2024" under
    // "%d.%m.%Y" gives "2024-01-31".
    if (auto dt = sources::parse_with_format(t, *date_format, sources::ParseKind::DateTime))
      return JsonCell::of(sources::format_iso(*dt));
    if (auto dt = sources::parse_with_format(t, *date_format, sources::ParseKind::Date))
      return JsonCell::of(sources::format_iso(*dt).substr(0, 10));
    return JsonCell::null();
  }
  if (type == "integer" || type == "decimal" || type == "number") {
    const bool integer = type == "integer";
    // A value that a converter already made a number is passed on without another check; only text
    // is parsed below.
    if (v.kind == K::Int || v.kind == K::Float) return v;
    if (v.kind != K::String) return JsonCell::null();
    const std::string_view t = text::trim(v.text);
    if (is_missing_word(t)) return JsonCell::null();
    // Whichever parse applies, a failure falls through to the shared debug line and NULL. The line
    // names the column but leaves out the cell's text.
    if (integer) {
      if (auto i = number::parse_int64(t)) return JsonCell::of(*i);
    } else if (auto d = finite_float(t)) {
      return JsonCell::of(*d);
    }
    telemetry::debug_log([&] {
      return std::string(integer ? "Invalid integer" : "Invalid decimal") + " value in column '" + std::string(column) +
             "', converting to NULL";
    });
    return JsonCell::null();
  }
  if (type == "boolean") {
    if (v.kind == K::Bool) return v;
    if (v.kind != K::String) return JsonCell::null();
    const std::string l = text::to_lower(text::trim(v.text));
    if (l == "1" || l == "y" || l == "yes" || l == "true") return JsonCell::of(true);
    if (l == "0" || l == "n" || l == "no" || l == "false") return JsonCell::of(false);
    return JsonCell::null();  // an unknown answer is no answer, not "false"
  }
  // Types not handled above are treated as text, so booleans and numbers are written as JSON
  // strings. Blank text becomes NULL, but other text keeps its spaces.
  switch (v.kind) {
    case K::String:
      return text::trim(v.text).empty() ? JsonCell::null() : v;
    case K::Bool:
      return JsonCell::of(std::string(v.boolean ? "true" : "false"));
    case K::Int:
      return JsonCell::of(std::to_string(v.integer));
    // The JSON writer formats the number because std::to_string prints six decimals and would turn
    // 0.0000001 into "0.000000".
    case K::Float: {
      json::Writer w;
      w.number(v.real);
      return JsonCell::of(w.take());
    }
    default:
      return JsonCell::null();
  }
}

// Works from the raw cell without the converters above. The main difference from openjson_value is
// a value that does not read as its type: it is sent on as text instead of becoming NULL.
database::BulkValue bulk_value(std::string_view cell, std::string_view type, const std::string* date_format) {
  using database::BulkValue;
  const std::string_view t = text::trim(cell);
  BulkValue v;
  // Replaces the kind the calling branch has already set, and carries the trimmed cell.
  auto as_text = [&] {
    v.kind = BulkValue::Kind::Text;
    v.null = false;
    v.text = std::string(t);
    return v;
  };
  if (type == "integer") {
    v.kind = BulkValue::Kind::Integer;
    // The comma expression sets the flag first and then returns v; the returns below use the same
    // form.
    if (t.empty()) return v.null = true, v;
    if (auto i = number::parse_int64(t)) return v.integer = *i, v;
    return as_text();
  }
  if (type == "number" || type == "decimal") {
    v.kind = BulkValue::Kind::Float;
    if (t.empty()) return v.null = true, v;
    if (auto d = finite_float(t)) return v.real = *d, v;  // the server keeps no infinity or NaN
    return as_text();
  }
  if (type == "boolean") {
    v.kind = BulkValue::Kind::Bit;
    if (t.empty()) return v.null = true, v;
    const std::string l = text::to_lower(t);
    // "y" and "n" are not read here, unlike in openjson_value, and go on as text.
    if (l == "1" || l == "true" || l == "yes") return v.integer = 1, v;
    if (l == "0" || l == "false" || l == "no") return v.integer = 0, v;
    return as_text();
  }
  if (type == "date" || type == "datetime") {
    v.kind = type == "date" ? BulkValue::Kind::Date : BulkValue::Kind::DateTime;
    if (t.empty()) return v.null = true, v;
    if (!date_format) return as_text();
    // The column's own format is tried first, with and without a time. The ISO forms are a
    // fallback, so "2024-01-31" is still read in a column whose format is "%d.%m.%Y".
    std::optional<sources::DateTime> dt = sources::parse_with_format(t, *date_format, sources::ParseKind::DateTime);
    if (!dt) dt = sources::parse_with_format(t, *date_format, sources::ParseKind::Date);
    if (!dt) dt = sources::parse_with_format(t, "%Y-%m-%dT%H:%M:%S", sources::ParseKind::DateTime);
    if (!dt) dt = sources::parse_with_format(t, "%Y-%m-%d", sources::ParseKind::Date);
    if (!dt) return as_text();
    // Dates are counted in days from 1 January 1900, which is day 0: 2024-01-01 gives 45290, and
    // 1899-12-31 gives -1.
    const std::int64_t days = civil::days_from_date(dt->year, dt->month, dt->day) - civil::days_from_date(1900, 1, 1);
    v.days = static_cast<std::int32_t>(days);
    // The time of day is counted in 1/300 second: 01:00:00 gives 1,080,000 and 23:59:59 gives
    // 25,919,700, well within 32 bits. A Date value does not set ticks.
    if (v.kind == BulkValue::Kind::DateTime) v.ticks = (dt->hour * 3600u + dt->minute * 60u + dt->second) * 300u;
    return v;
  }
  // A text column keeps the text as it was written, spaces included; only a blank cell is NULL.
  v.kind = BulkValue::Kind::Text;
  if (t.empty()) return v.null = true, v;
  v.null = false;
  v.text = std::string(cell);
  return v;
}

}  // namespace kv::import
