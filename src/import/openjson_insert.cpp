// OPENJSON batch statements of the parallel import.
#include "import/openjson_insert.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/json.h"
#include "import/duration_text.h"
#include "import/import_naming.h"
#include "telemetry/log.h"

namespace kv::import {

// For columns a, b, a this gives names {a, b}, slot_of {0, 1, 0} and last_column {2, 1}. Slots
// follow first appearance, while the last column of a name supplies its type when the document is
// written.
ColumnSlots::ColumnSlots(std::span<const records::CsvColumn> columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto it = std::find(names.begin(), names.end(), columns[i].name);
    std::size_t slot = static_cast<std::size_t>(it - names.begin());
    // A new name's slot equals the old size of names, so both vectors must grow together here or
    // the assignment to last_column below would be out of range.
    if (it == names.end()) names.push_back(columns[i].name), last_column.push_back(i);
    slot_of.push_back(slot);
    last_column[slot] = i;
  }
  for (std::size_t s = 0; s < names.size(); ++s) by_key.push_back(s);
  std::sort(by_key.begin(), by_key.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
}

// Keyed by name, so among columns that share a name the last one with a format wins.
DateFormatMap collect_date_formats(std::span<const records::CsvColumn> columns) {
  DateFormatMap m;
  for (const auto& c : columns) {
    if ((c.type == "date" || c.type == "datetime") && c.format) {
      telemetry::debug_log([&] { return "Using pre-detected format '" + *c.format + "' for column '" + c.name + "'"; });
      m[c.name] = *c.format;
    }
  }
  return m;
}

// Writes an array with one object per row. Each object holds every slot's key once, in by_key
// order, even where the value is null.
std::expected<std::string, std::string> rows_to_openjson_text(std::span<const ConvertedRow> rows,
                                                              std::span<const records::CsvColumn> columns,
                                                              const ColumnSlots& slots, const DateFormatMap& formats) {
  // Formats are looked up once per slot instead of once per cell. The pointers refer into the
  // caller's map, which must stay unchanged during the call.
  std::vector<const std::string*> format_of(slots.names.size(), nullptr);
  for (std::size_t s = 0; s < slots.names.size(); ++s)
    if (auto it = formats.find(slots.names[s]); it != formats.end()) format_of[s] = &it->second;
  json::Writer w;
  w.begin_array();
  for (const auto& row : rows) {
    w.begin_object();
    for (std::size_t s : slots.by_key) {
      w.key(slots.names[s]);
      static const JsonCell absent;
      // A row shorter than the slot list is allowed: its missing cells count as Absent and are
      // written as null.
      const JsonCell& in = s < row.size() ? row[s] : absent;
      const JsonCell v = openjson_value(columns[slots.last_column[s]].type, in, format_of[s], slots.names[s]);
      switch (v.kind) {
        case JsonCell::Kind::Bool:
          w.boolean(v.boolean);
          break;
        case JsonCell::Kind::Int:
          w.integer(v.integer);
          break;
        case JsonCell::Kind::Float:
          w.number(v.real);
          break;
        case JsonCell::Kind::String:
          w.string(v.text);
          break;
        default:
          w.null();
          break;
      }
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Wider columns and longer rows mean fewer rows per statement. With 20 columns, 2,000 rows and
// 4,000,000 bytes, the base is 75,000; the mean of 2,000 bytes per row cuts it to 56,250, and at
// under 4 MiB no size cap applies.
std::size_t rows_per_statement(std::size_t c, std::size_t l, std::size_t r) {
  std::size_t base = c > 50 ? 25'000 : c >= 31 ? 50'000 : c >= 16 ? 75'000 : 100'000;
  const std::size_t mean = r ? l / r : 0;
  if (mean > 3'000)
    base /= 2;
  else if (mean > 1'500)
    base = base * 3 / 4;
  const double mib = static_cast<double>(l) / 1'048'576.0;
  // Below any base reached above, the smallest being 12,500, so here the size of the document
  // alone decides.
  if (mib > 50) return 10'000;
  if (mib > 20) return std::min<std::size_t>(base, 25'000);
  return base;
}

namespace {

std::expected<std::uint64_t, std::string> run_statement(database::Session& session, const std::string& statement,
                                                        const std::string& document) {
  const auto start = std::chrono::steady_clock::now();
  auto n = import_statements().insert_json(session, statement, document);
  if (!n) return n;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Only large or slow statements are logged, so many small batches do not flood the debug log.
  if (*n > 10'000 || elapsed >= std::chrono::seconds(6))
    telemetry::debug_log([&] {
      const double secs = std::chrono::duration<double>(elapsed).count();
      char rate[48];
      std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(*n) / secs);
      return "OPENJSON: " + std::to_string(*n) + " rows in " + duration_text(elapsed) + " (" + rate + " rows/sec)";
    });
  return *n;
}

}  // namespace

std::expected<std::uint64_t, std::string> insert_rows_via_openjson(database::Session& session, std::string_view table,
                                                                   std::span<const records::CsvColumn> columns,
                                                                   const ColumnSlots& slots,
                                                                   std::span<const ConvertedRow> rows,
                                                                   const DateFormatMap& formats) {
  if (rows.empty()) return 0;
  // Depends only on the table and columns, so one statement text serves every slice.
  const std::string statement = import_statements().insert_from_json(table, columns, stored_names(columns));
  // The whole document is built first because its size decides the slicing. If the rows fit one
  // statement it is sent as it is; otherwise each slice is written again as a document of its own.
  auto doc = rows_to_openjson_text(rows, columns, slots, formats);
  if (!doc) return std::unexpected(doc.error());
  const std::size_t per = rows_per_statement(columns.size(), doc->size(), rows.size());
  if (rows.size() <= per) return run_statement(session, statement, *doc);
  telemetry::debug_log([&] {
    return "Large dataset: " + std::to_string(rows.size()) + " rows, chunking into " + std::to_string(per / 1000) +
           "k row batches";
  });
  // Rounds up so the remainder gets its own statement: 250,000 rows at 100,000 each make 3 slices,
  // the last of 50,000.
  const std::size_t k = (rows.size() + per - 1) / per;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < k; ++i) {
    auto slice = rows.subspan(i * per, std::min(per, rows.size() - i * per));
    auto part = rows_to_openjson_text(slice, columns, slots, formats);
    if (!part) return std::unexpected(part.error());
    auto n = run_statement(session, statement, *part);
    if (!n) return n;
    total += *n;
    // Reports batches 1, 11, 21 and so on, and always the last.
    if (i % 10 == 0 || i == k - 1)
      telemetry::debug_log([&] {
        return "JSON Batch " + std::to_string(i + 1) + "/" + std::to_string(k) + ": " + std::to_string(*n) +
               " rows inserted";
      });
  }
  return total;
}

}  // namespace kv::import
