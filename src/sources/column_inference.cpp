/*
 * Turns a column's sample values into a type in two steps: a scan reduces them to flags and
 * counts, then a decision reads only those, so row order matters at most to the date format
 * detection. `infer_column_type` runs both and sets the precedence: a name that forces text wins
 * over the spreadsheet's cell type, which wins over the values. A numeric result is then checked
 * once more and becomes text if the numbers are codes. The flags hold views into the rows, so the
 * rows must outlive them.
 */
#include "sources/column_inference.h"

#include <cmath>
#include <limits>

#include "core/number.h"
#include "core/text.h"
#include "sources/identifier_columns.h"
#include "telemetry/log.h"

namespace kv::sources {

namespace {

ColumnType from_dates(const ValueFlags& f, std::string_view column, const std::optional<std::string>& locale) {
  // The texts include those that did not look like dates, up to a fifth of the column, so the
  // detection has to cope with strays.
  auto d = detect_datetime_format(f.texts, column, locale);
  return {d.type, d.format};
}

std::string debug_some(const std::optional<std::string>& f) { return f ? "Some(" + json::quote(*f) + ")" : "None"; }

const char* tf(bool b) { return b ? "true" : "false"; }

// The column's values as the export writes them: texts as they are, numbers in their plain form.
std::vector<std::string> value_texts(std::string_view header, std::span<const RowMap> rows) {
  std::vector<std::string> out;
  for (const RowMap& row : rows) {
    auto it = row.find(header);
    if (it == row.end()) continue;
    const json::Value& v = it->second;
    // Nulls, booleans, nested values and non-finite numbers match no branch and add no text, so
    // the result can be shorter than the rows.
    if (v.is_string())
      out.push_back(v.as_string());
    else if (v.type() == json::Type::Int)
      out.push_back(std::to_string(v.as_int()));
    else if (v.type() == json::Type::UInt)
      out.push_back(std::to_string(v.as_uint()));
    else if (v.type() == json::Type::Float && std::isfinite(v.as_double()))
      out.push_back(number::plain_number_text(v.as_double()));
  }
  return out;
}

}  // namespace

bool name_forces_string(std::string_view header) {
  std::string l = text::to_lower(header);
  // Tested first, so that it overrides the patterns below: "id_fraction" stays open to a numeric
  // type, while "order_id" is text. "paid" matches none of them, as an ending needs its separator.
  if (l.find("fraction") != std::string::npos) return false;
  return l == "id" || l == "code" || l.ends_with("_id") || l.ends_with(" id") || l.ends_with("_code") ||
         l.starts_with("id_") || l.starts_with("id ") || l.starts_with("code_") || l.find("label") != std::string::npos;
}

bool numbers_keep_text(std::string_view header, std::span<const RowMap> rows) {
  if (name_forces_string(header)) return true;
  const std::vector<std::string> texts = value_texts(header, rows);
  // The views point into `texts`, which must stay alive and unchanged until the call below
  // returns.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  return numbers_stay_text(header, views);
}

ValueFlags scan_column_values(std::string_view header, std::span<const RowMap> rows) {
  ValueFlags f;
  for (const RowMap& row : rows) {
    auto it = row.find(header);
    // A missing key counts like a null: neither enters the total that the share of dates is taken
    // from.
    if (it == row.end() || it->second.is_null()) continue;
    const json::Value& v = it->second;
    ++f.total_non_null;
    switch (v.type()) {
      case json::Type::Bool:
        f.has_boolean = true;
        break;
      case json::Type::Int:
        f.has_integer = true;
        break;
      case json::Type::UInt:
        // Past the signed 64-bit range a whole number counts as decimal: 9223372036854775808 does,
        // 9223372036854775807 is still an integer.
        if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          f.has_decimal = true;
        else
          f.has_integer = true;
        break;
      case json::Type::Float: {
        double d = v.as_double();
        // 3.0 counts as an integer, 2.5 as a decimal. Infinity equals its own truncation, so
        // without the finite test it would pass for an integer.
        if (std::isfinite(d) && d == std::trunc(d))
          f.has_integer = true;
        else
          f.has_decimal = true;
        break;
      }
      case json::Type::String: {
        const std::string& s = v.as_string();
        f.texts.push_back(s);
        // The order decides: a text that looks like a date counts only as one, even if it would
        // also parse as a number.
        if (looks_like_date(s)) {
          f.has_date = true;
          ++f.date_count;
        } else if (number::parse_int64(s)) {
          f.has_integer = true;
        } else if (number::is_float_literal(s)) {
          // Reached by number texts that `parse_int64` does not take; without a decimal point they
          // still count as integers.
          if (s.find('.') != std::string::npos)
            f.has_decimal = true;
          else
            f.has_integer = true;
        } else {
          f.has_string = true;
        }
        break;
      }
      default:
        f.has_string = true;
        break;
    }
  }
  return f;
}

namespace {
bool date_share(const ValueFlags& f) {
  // Testing `has_date` first also keeps an empty column from dividing zero by zero. Four dates
  // among five non-null values give 0.8 and pass; three among four give 0.75 and do not.
  return f.has_date && static_cast<double>(f.date_count) / static_cast<double>(f.total_non_null) >= 0.8;
}

// Used when there is no cell-type map. It differs from `decide_column_type` in one case: a column
// of integers alone is "integer" here and "decimal" there. A change to any other case belongs in
// both.
ColumnType value_decision(const ValueFlags& f, std::string_view column, const std::optional<std::string>& locale) {
  if (date_share(f)) return from_dates(f, column, locale);
  // Some dates, but too few: the column is text even if all its other values are numbers.
  if (f.has_date) return {"string", std::nullopt};
  if (f.has_decimal && !f.has_boolean) return {"decimal", std::nullopt};
  if (f.has_integer && !f.has_decimal && !f.has_string && !f.has_boolean) return {"integer", std::nullopt};
  if (f.has_boolean && !f.has_integer && !f.has_decimal && !f.has_string) return {"boolean", std::nullopt};
  // Integers mixed with other text end here: 1, 2 and "n/a" give "decimal", not "string".
  if (f.has_integer && !f.has_boolean) return {"decimal", std::nullopt};
  return {"string", std::nullopt};
}
}  // namespace

ColumnType decide_column_type(const ValueFlags& f, std::string_view column, const std::optional<std::string>& locale) {
  if (date_share(f)) return from_dates(f, column, locale);
  if (f.has_date) return {"string", std::nullopt};
  // Booleans beside numbers share no narrower type than text; this must come before the numeric
  // test below, which ignores booleans.
  if ((f.has_integer || f.has_decimal) && f.has_boolean) return {"string", std::nullopt};
  if (f.has_integer || f.has_decimal) return {"decimal", std::nullopt};
  if (f.has_boolean && !f.has_string) return {"boolean", std::nullopt};
  return {"string", std::nullopt};
}

ColumnType infer_column_type(std::string_view header, std::span<const RowMap> rows, const ExcelCellTypes* excel,
                             const std::optional<std::string>& locale) {
  const std::string col(header);
  telemetry::debug_log([&] { return "Debug: Analyzing column '" + col + "'"; });
  const bool forced = name_forces_string(header);
  // Scanned even when the name or the cell type settles the column, because the summary logged at
  // the end reports the flags.
  ValueFlags f = scan_column_values(header, rows);
  ColumnType out;
  if (forced) {
    telemetry::debug_log([&] { return "Debug: Column '" + col + "' forced to string type"; });
    out = {"string", std::nullopt};
  } else if (excel) {
    telemetry::debug_log([&] { return "Debug: Column '" + col + "' checking Excel cell types map"; });
    auto it = excel->find(header);
    if (it != excel->end()) {
      const std::string& kind = it->second;
      telemetry::debug_log([&] { return "Debug: Column '" + col + "' has Excel type: " + kind; });
      if (kind == "decimal") {
        telemetry::debug_log(
            [&] { return "Debug: Setting column '" + col + "' to decimal type based on Excel analysis"; });
        out = {"decimal", std::nullopt};
      } else if (kind == "boolean") {
        telemetry::debug_log(
            [&] { return "Debug: Setting column '" + col + "' to boolean type based on Excel analysis"; });
        out = {"boolean", std::nullopt};
      } else if (kind == "datetime") {
        // The format is fixed here and not detected from the values, unlike that of a column found
        // to be dates by its texts.
        out = {"datetime", std::string("%Y-%m-%d %H:%M:%S")};
        telemetry::debug_log([&] {
          return "Debug: Setting column '" + col + "' to datetime type with format: " + debug_some(out.format);
        });
      } else if (kind == "potential_datetime") {
        telemetry::debug_log(
            [&] { return "Debug: Column '" + col + "' still marked as potential_datetime - defaulting to decimal"; });
        out = {"decimal", std::nullopt};
      } else {
        telemetry::debug_log(
            [&] { return "Debug: Column '" + col + "' Excel type '" + kind + "' - using fallback analysis"; });
        // An unknown kind is no error: the values decide, as they do for a column absent from the
        // map.
        out = decide_column_type(f, header, locale);
      }
    } else {
      telemetry::debug_log(
          [&] { return "Debug: Column '" + col + "' not found in Excel cell types - using fallback"; });
      telemetry::debug_log([&] {
        const std::string names = text::join(*excel, ", ", [](const auto& kv) { return json::quote(kv.first); });
        return "Debug: Available Excel cell types: [" + names + "]";
      });
      out = decide_column_type(f, header, locale);
    }
  } else {
    out = value_decision(f, header, locale);
  }
  // Numbers that are codes keep their text, as the import stores them: "000123" is no 123.
  if ((out.type == "integer" || out.type == "decimal") && numbers_keep_text(header, rows)) {
    // This also overrides a "decimal" taken from the cell-type map. Forced names never get here,
    // being "string" already.
    telemetry::debug_log([&] { return "Debug: Column '" + col + "' keeps its text: a leading zero or an identifier"; });
    out = {"string", std::nullopt};
  }
  telemetry::debug_log([&] { return "Debug: Column '" + col + "' analysis summary:"; });
  telemetry::debug_log([&] {
    return std::string("  - has_string: ") + tf(f.has_string) + ", has_integer: " + tf(f.has_integer) +
           ", has_decimal: " + tf(f.has_decimal) + ", has_boolean: " + tf(f.has_boolean) +
           ", has_date: " + tf(f.has_date);
  });
  telemetry::debug_log([&] {
    return "  - total_non_null: " + std::to_string(f.total_non_null) + ", date_count: " + std::to_string(f.date_count);
  });
  telemetry::debug_log([&] { return "  - final type: " + out.type + ", format: " + debug_some(out.format); });
  return out;
}

}  // namespace kv::sources
