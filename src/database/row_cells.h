// One cell of any engine as JSON, text or a whole number, and a row of cells as the JSON object a
// preview shows. A cell is written as its source gives it (or in the program's form of its kind);
// one that cannot be written exactly (text that is not UTF-8, a PostgreSQL type whose binary form
// is not read) is refused, never changed. Pure; any thread (several at once over one block).
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "database/session.h"

namespace kv::database {

// The preview's JSON of a cell (binary values as \x hex), or the refusal of `cell_refusal`.
std::expected<json::Value, std::string> cell_json(Engine engine, const Column& column, const Cell& cell);
// The cell text of row filters and exports; none for NULL and for a cell that is refused.
std::optional<std::string> cell_text(Engine engine, const Column& column, const Cell& cell);
// The same text into `out` (empty for NULL), reusing its buffer: PostgreSQL integers and texts
// are written straight from their bytes. False, with `out` empty, for a refused cell.
bool cell_text_into(Engine engine, const Column& column, const Cell& cell, std::string& out);
// The same text with no copy of what needs no change: `own` a view of the cell's own bytes (an
// empty text for NULL) where the text is them, else the text appended to `arena` and `own` a view
// without data. False, with `arena` as it was, for a refused cell.
bool cell_text_append(Engine engine, const Column& column, const Cell& cell, std::string& arena, std::string_view& own);
// Why a cell cannot be written exactly, naming its column; empty for a cell that can.
std::string cell_refusal(Engine engine, const Column& column, const Cell& cell);
// The cell as a signed 64-bit number; none for NULL or a value that is not one.
std::optional<std::int64_t> cell_int64(Engine engine, const Column& column, const Cell& cell);

// For the engines' cell readers: `own` a view of `bytes` when they are UTF-8 text (true), else
// false; and a whole decimal number of all of `s` (none for anything else).
bool own_utf8_text(std::string_view bytes, std::string_view& own);
std::optional<std::int64_t> whole_number(std::string_view s);
// `v` in decimal appended to `arena`; true.
template <class Integer>
bool append_integer(Integer v, std::string& arena) {
  char buf[24];
  arena.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return true;
}

// One JSON object per row, keys in ascending byte order of the column names (a later column of
// the same name replaces an earlier one); the first refusal of a cell fails them all.
std::expected<std::vector<json::Value>, std::string> rows_to_objects(Engine engine, std::span<const Column> columns,
                                                                     const RowBlock& block);

}  // namespace kv::database
