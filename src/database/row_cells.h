// One cell of any engine as JSON, text or a whole number, and a row of cells as the JSON object a
// preview shows. Pure; any thread (several at once over one block).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "database/session.h"

namespace kv::database {

// The preview's JSON of a cell (SQLite: text, integer, finite real; BLOBs and invalid text null).
json::Value cell_json(Engine engine, const Column& column, const Cell& cell);
// The cell text of row filters and exports; none for NULL.
std::optional<std::string> cell_text(Engine engine, const Column& column, const Cell& cell);
// The same text into `out` (empty for NULL), reusing its buffer: PostgreSQL integers and texts
// are written straight from their bytes.
void cell_text_into(Engine engine, const Column& column, const Cell& cell, std::string& out);
// The cell as a signed 64-bit number; none for NULL or a value that is not one.
std::optional<std::int64_t> cell_int64(Engine engine, const Column& column, const Cell& cell);

// One JSON object per row, keys in ascending byte order of the column names (a later column of
// the same name replaces an earlier one).
std::vector<json::Value> rows_to_objects(Engine engine, std::span<const Column> columns, const RowBlock& block);

}  // namespace kv::database
