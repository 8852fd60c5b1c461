/*
 * Converts the cells of a result by asking, for the cell's engine, the cell operations that
 * engine_operations holds. NULL is settled here before the engine is asked anything, and the JSON,
 * text and refusal paths then ask whether the cell is binary, so such a cell becomes hex text and
 * is not refused. The text functions are layered: cell_text calls cell_text_into, which calls
 * cell_text_append. rows_to_objects builds each row from cell_json. Nothing is kept between calls.
 */
#include "database/row_cells.h"

#include <charconv>
#include <map>

#include "core/utf8.h"
#include "database/cell_values.h"
#include "database/engine_operations.h"

namespace kv::database {

namespace {

std::string refusal_text(const Column& column, CellRefusal r) {
  const std::string head = "Column '" + column.name + "' holds a value that cannot be written exactly: ";
  if (r == CellRefusal::NotUtf8) return head + "text that is not valid UTF-8";
  return head + "its type (oid " + std::to_string(column.type) + ") is read only in the server's text form";
}

}  // namespace

bool own_utf8_text(std::string_view bytes, std::string_view& own) {
  if (!utf8::valid(bytes)) return false;
  own = bytes;
  return true;
}

std::expected<json::Value, std::string> cell_json(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return nullptr;
  const CellOperations& cells = engine_operations(engine).cells;
  if (cells.binary(column, cell)) return json::Value(bytea_hex_text(cell.bytes));
  if (const CellRefusal r = cells.refusal(column, cell); r != CellRefusal::None)
    return std::unexpected(refusal_text(column, r));
  return cells.json(column, cell);
}

std::optional<std::string> cell_text(Engine engine, const Column& column, const Cell& cell) {
  std::string out;
  // cell_text_into answers true with an empty text for NULL, so NULL is tested first here to keep
  // it apart from a cell whose text is empty.
  if (cell.is_null() || !cell_text_into(engine, column, cell, out)) return std::nullopt;
  return out;
}

bool cell_text_into(Engine engine, const Column& column, const Cell& cell, std::string& out) {
  out.clear();
  std::string_view own;
  if (!cell_text_append(engine, column, cell, out, own)) return false;
  // A view with data means the text was not put into `out` and has to be copied. A view without
  // data means it is there already, and assigning would wipe it.
  if (own.data()) out.assign(own);
  return true;
}

bool cell_text_append(Engine engine, const Column& column, const Cell& cell, std::string& arena,
                      std::string_view& own) {
  own = {};
  // The literal gives an empty view whose data pointer is not null, unlike the `{}` above, so a
  // caller does not go looking for this text in the arena.
  if (cell.is_null()) return own = std::string_view(""), true;
  const CellOperations& cells = engine_operations(engine).cells;
  if (cells.binary(column, cell)) return arena.append(bytea_hex_text(cell.bytes)), true;
  return cells.text_append(column, cell, arena, own);
}

std::string cell_refusal(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return {};
  const CellOperations& cells = engine_operations(engine).cells;
  // Asked in the same order as in cell_json, so both agree on which cells are refused.
  if (cells.binary(column, cell)) return {};
  const CellRefusal r = cells.refusal(column, cell);
  return r == CellRefusal::None ? std::string() : refusal_text(column, r);
}

std::optional<std::int64_t> cell_int64(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return std::nullopt;
  return engine_operations(engine).cells.int64(column, cell);
}

std::optional<std::int64_t> whole_number(std::string_view s) {
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that does not fit, so "12a" yields 12 with the pointer
  // short of the end and is turned down; a number beyond 64 bits sets `ec`.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::expected<std::vector<json::Value>, std::string> rows_to_objects(Engine engine, std::span<const Column> columns,
                                                                     const RowBlock& block) {
  std::vector<json::Value> out;
  out.reserve(block.rows());
  for (std::size_t r = 0; r < block.rows(); ++r) {
    // The map both sorts the keys and settles repeated names: columns b, a, b holding 1, 2, 3 give
    // a = 2, b = 3. Its keys are views into `columns`, copied to strings only when the object is
    // built.
    std::map<std::string_view, json::Value> row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      auto value = cell_json(engine, columns[c], block.cell(r, c));
      if (!value) return std::unexpected(std::move(value.error()));
      row.insert_or_assign(columns[c].name, std::move(*value));
    }
    json::Object object;
    object.reserve(row.size());
    for (auto& [k, v] : row) object.push_back(json::Member{std::string(k), std::move(v), 0});
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace kv::database
