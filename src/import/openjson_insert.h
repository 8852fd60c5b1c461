// Writing a batch of converted rows into an import table as statements that insert from a JSON
// document (the engine's, import_naming.h: `import_statements`): the batch document, the rows per
// statement, and the run over one session. `insert_rows_via_openjson` uses its session alone, on
// the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "database/session.h"
#include "import/import_values.h"
#include "records/csv_import_records.h"

namespace kv::import {

// The file's columns as the pipeline addresses them: each distinct name gets one slot (its
// first position); a converted row holds one cell per slot.
struct ColumnSlots {
  std::vector<std::string> names;        // per slot
  std::vector<std::size_t> slot_of;      // per column
  std::vector<std::size_t> last_column;  // per slot: the last column with that name
  std::vector<std::size_t> by_key;       // slots in ascending byte order of their names
  explicit ColumnSlots(std::span<const records::CsvColumn> columns);
};

using ConvertedRow = std::vector<JsonCell>;  // one cell per slot
using DateFormatMap = std::map<std::string, std::string, std::less<>>;

DateFormatMap collect_date_formats(std::span<const records::CsvColumn> columns);

std::expected<std::string, std::string> rows_to_openjson_text(std::span<const ConvertedRow> rows,
                                                              std::span<const records::CsvColumn> columns,
                                                              const ColumnSlots& slots, const DateFormatMap& formats);
std::size_t rows_per_statement(std::size_t columns, std::size_t document_bytes, std::size_t rows);

// Inserts the rows, one statement per slice of `rows_per_statement`; the first failing statement
// ends the call with "OPENJSON insert failed: {}" (earlier slices stay).
std::expected<std::uint64_t, std::string> insert_rows_via_openjson(database::Session& session, std::string_view table,
                                                                   std::span<const records::CsvColumn> columns,
                                                                   const ColumnSlots& slots,
                                                                   std::span<const ConvertedRow> rows,
                                                                   const DateFormatMap& formats);

}  // namespace kv::import
