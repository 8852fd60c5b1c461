#include "database/row_cells.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "database/cell_values.h"
#include "database/pg_cells.h"
#include "database/tds_cells.h"
#include "core/utf8.h"

namespace kv::database {

namespace {

constexpr std::uint8_t kSqliteInteger = 1, kSqliteFloat = 2, kSqliteText = 3;

std::int64_t as_int(std::string_view b) {
  std::int64_t v = 0;
  std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
  return v;
}
double as_double(std::string_view b) {
  double v = 0;
  std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
  return v;
}
std::optional<std::int64_t> parse_int(std::string_view s) {
  std::int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

json::Value cell_json(Engine engine, const Column& column, const Cell& cell) {
  switch (engine) {
    case Engine::Postgres: return postgres_value_to_json(postgres_cell_value(column.type, cell));
    case Engine::SqlServer: return sqlserver_value_to_json(sqlserver_cell_value(column.wire_type, column.type, cell));
    case Engine::MySql: return mysql_cell_value(cell);
    case Engine::Sqlite:
      if (cell.kind == kSqliteText && utf8::valid(cell.bytes)) return json::Value(cell.bytes);
      if (cell.kind == kSqliteInteger) return json::Value(as_int(cell.bytes));
      if (cell.kind == kSqliteFloat) {
        const double d = as_double(cell.bytes);
        return std::isfinite(d) ? json::Value(d) : json::Value(0.0);
      }
      return nullptr;
  }
  return nullptr;
}

std::optional<std::string> cell_text(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return std::nullopt;
  switch (engine) {
    case Engine::Postgres: return postgres_value_text(postgres_cell_value(column.type, cell));
    case Engine::SqlServer: return database_value_text(sqlserver_cell_value(column.wire_type, column.type, cell));
    case Engine::MySql: return database_row_text(cell);
    case Engine::Sqlite:
      if (cell.kind == kSqliteInteger) return std::to_string(as_int(cell.bytes));
      if (cell.kind == kSqliteFloat) return plain_float_text(as_double(cell.bytes));
      return database_row_text(cell);
  }
  return std::nullopt;
}

void cell_text_into(Engine engine, const Column& column, const Cell& cell, std::string& out) {
  out.clear();
  if (cell.is_null()) return;
  if (engine == Engine::Postgres) {
    const std::string_view b = cell.bytes;
    auto integer = [&](auto v) {
      std::memcpy(&v, b.data(), sizeof v);
      if constexpr (sizeof v == 2) v = static_cast<decltype(v)>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
      else if constexpr (sizeof v == 4) v = static_cast<decltype(v)>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
      else v = static_cast<decltype(v)>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
      char buf[24];
      out.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    };
    switch (column.type) {
      case 21: if (b.size() == 2) return integer(std::int16_t{}); break;   // int2
      case 23: if (b.size() == 4) return integer(std::int32_t{}); break;   // int4
      case 20: if (b.size() == 8) return integer(std::int64_t{}); break;   // int8
      case 26: if (b.size() == 4) return integer(std::uint32_t{}); break;  // oid
      case 19: case 25: case 705: case 1042: case 1043:                    // name, text, unknown, bpchar, varchar
        if (utf8::valid(b)) out.assign(b);
        return;
      default: break;
    }
  }
  // MySQL cells, and SQLite cells that are neither integers nor reals, are texts: valid UTF-8 is
  // its own text, copied into the reused buffer (anything else goes the lossy way below).
  if (engine == Engine::MySql || (engine == Engine::Sqlite && cell.kind != kSqliteInteger && cell.kind != kSqliteFloat)) {
    if (utf8::valid(cell.bytes)) return (void)out.assign(cell.bytes);
  } else if (engine == Engine::Sqlite && cell.kind == kSqliteInteger) {
    char buf[24];
    return (void)out.assign(buf, std::to_chars(buf, buf + sizeof buf, as_int(cell.bytes)).ptr);
  }
  if (auto t = cell_text(engine, column, cell)) out = std::move(*t);
}

std::optional<std::int64_t> cell_int64(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return std::nullopt;
  switch (engine) {
    case Engine::Sqlite:
      if (cell.kind == kSqliteInteger) return as_int(cell.bytes);
      return std::nullopt;
    case Engine::MySql: return parse_int(cell.bytes);
    case Engine::Postgres: {
      PostgresValue v = postgres_cell_value(column.type, cell);
      if (v.kind == PostgresValue::Kind::Integer) return v.integer;
      return parse_int(v.text);
    }
    case Engine::SqlServer: {
      SqlServerValue v = sqlserver_cell_value(column.wire_type, column.type, cell);
      if (v.kind == SqlServerValue::Kind::Integer) return v.integer;
      return parse_int(v.text);
    }
  }
  return std::nullopt;
}

std::vector<json::Value> rows_to_objects(Engine engine, std::span<const Column> columns, const RowBlock& block) {
  std::vector<json::Value> out;
  out.reserve(block.rows());
  for (std::size_t r = 0; r < block.rows(); ++r) {
    std::map<std::string_view, json::Value> row;
    for (std::size_t c = 0; c < columns.size(); ++c) row.insert_or_assign(columns[c].name, cell_json(engine, columns[c], block.cell(r, c)));
    json::Object object;
    object.reserve(row.size());
    for (auto& [k, v] : row) object.push_back(json::Member{std::string(k), std::move(v), 0});
    out.emplace_back(std::move(object));
  }
  return out;
}

}  // namespace kv::database
