/*
 * Describes a table's columns one at a time: each header goes with the full set of rows to
 * `infer_column_type`, whose type and format are moved into that column's record. The rows are
 * therefore walked again for each header, and no column's type depends on another's.
 */
#include "sources/analyze_columns.h"

#include "core/json.h"
#include "core/text.h"
#include "telemetry/log.h"

namespace kv::sources {

std::vector<records::CsvColumn> analyze_columns(std::span<const std::string> headers, std::span<const RowMap> rows,
                                                const ExcelCellTypes* excel, const std::optional<std::string>& locale) {
  telemetry::debug_log([&] {
    return "Debug: Starting column analysis for " + std::to_string(headers.size()) + " headers with " +
           std::to_string(rows.size()) + " rows";
  });
  if (excel)
    telemetry::debug_log([&] {
      const std::string map = text::join(
          *excel, ", ", [](const auto& kv) { return json::quote(kv.first) + ": " + json::quote(kv.second); });
      return "Debug: Excel cell types provided: {" + map + "}";
    });
  std::vector<records::CsvColumn> out;
  out.reserve(headers.size());
  for (const auto& h : headers) {
    ColumnType t = infer_column_type(h, rows, excel, locale);
    records::CsvColumn c;
    c.name = h;
    c.type = std::move(t.type);
    // Set without looking at the rows: a sample free of nulls proves nothing about later rows.
    c.nullable = true;
    c.format = std::move(t.format);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kv::sources
