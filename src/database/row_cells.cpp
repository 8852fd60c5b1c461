#include "database/row_cells.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "database/cell_values.h"
#include "database/postgres/postgres_cells.h"
#include "database/sqlserver/sqlserver_cells.h"
#include "core/utf8.h"

namespace kv::database {

namespace {

constexpr std::uint8_t kSqliteInteger = 1, kSqliteFloat = 2, kSqliteBlob = 4;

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

// PostgreSQL types whose binary form is the text itself: name, text, unknown, bpchar, varchar.
bool postgres_text_type(std::uint32_t oid) { return oid == 19 || oid == 25 || oid == 705 || oid == 1042 || oid == 1043; }

// Cells whose bytes are a binary value, written as \x hex: MySQL's binary columns, SQLite's blobs.
bool binary_cell(Engine engine, const Column& column, const Cell& cell) {
  return (engine == Engine::MySql && column.binary) || (engine == Engine::Sqlite && cell.kind == kSqliteBlob);
}

enum class Refusal { None, NotUtf8, TextFormOnly };

// Whether a cell can be written exactly: text must be UTF-8 (it is never decoded another way), and
// a PostgreSQL type outside the binary readers' table must have been asked for in its text form.
Refusal refusal_of(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null() || binary_cell(engine, column, cell)) return Refusal::None;
  switch (engine) {
    case Engine::Postgres:
      if (!postgres_reads_binary(column.type)) return Refusal::TextFormOnly;
      return postgres_text_type(column.type) && !utf8::valid(cell.bytes) ? Refusal::NotUtf8 : Refusal::None;
    case Engine::MySql: return utf8::valid(cell.bytes) ? Refusal::None : Refusal::NotUtf8;
    case Engine::Sqlite:
      if (cell.kind == kSqliteInteger || cell.kind == kSqliteFloat) return Refusal::None;
      return utf8::valid(cell.bytes) ? Refusal::None : Refusal::NotUtf8;
    case Engine::SqlServer: return Refusal::None;
  }
  return Refusal::None;
}

std::string refusal_text(const Column& column, Refusal r) {
  const std::string head = "Column '" + column.name + "' holds a value that cannot be written exactly: ";
  if (r == Refusal::NotUtf8) return head + "text that is not valid UTF-8";
  return head + "its type (oid " + std::to_string(column.type) + ") is read only in the server's text form";
}

}  // namespace

std::expected<json::Value, std::string> cell_json(Engine engine, const Column& column, const Cell& cell) {
  if (cell.is_null()) return nullptr;
  if (const Refusal r = refusal_of(engine, column, cell); r != Refusal::None) return std::unexpected(refusal_text(column, r));
  if (binary_cell(engine, column, cell)) return json::Value(bytea_hex_text(cell.bytes));
  switch (engine) {
    case Engine::Postgres: return postgres_value_to_json(postgres_cell_value(column.type, cell));
    case Engine::SqlServer: return sqlserver_value_to_json(sqlserver_cell_value(column.wire_type, column.type, cell));
    case Engine::MySql: return mysql_cell_value(cell);
    case Engine::Sqlite:
      if (cell.kind == kSqliteInteger) return json::Value(as_int(cell.bytes));
      if (cell.kind == kSqliteFloat) {
        const double d = as_double(cell.bytes);
        return std::isfinite(d) ? json::Value(d) : json::Value(plain_float_text(d));
      }
      return json::Value(cell.bytes);
  }
  return nullptr;
}

std::optional<std::string> cell_text(Engine engine, const Column& column, const Cell& cell) {
  std::string out;
  if (cell.is_null() || !cell_text_into(engine, column, cell, out)) return std::nullopt;
  return out;
}

bool cell_text_into(Engine engine, const Column& column, const Cell& cell, std::string& out) {
  out.clear();
  std::string_view own;
  if (!cell_text_append(engine, column, cell, out, own)) return false;
  if (own.data()) out.assign(own);
  return true;
}

bool cell_text_append(Engine engine, const Column& column, const Cell& cell, std::string& arena, std::string_view& own) {
  own = {};
  if (cell.is_null()) return own = std::string_view(""), true;
  const std::string_view b = cell.bytes;
  const std::size_t before = arena.size();
  auto text = [&] {
    if (!utf8::valid(b)) return false;
    own = b;
    return true;
  };
  auto integer = [&](auto v) {
    char buf[24];
    arena.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    return true;
  };
  if (binary_cell(engine, column, cell)) return arena.append(bytea_hex_text(b)), true;
  switch (engine) {
    case Engine::Postgres: {
      auto big_endian = [&](auto v) {
        std::memcpy(&v, b.data(), sizeof v);
        if constexpr (sizeof v == 2) v = static_cast<decltype(v)>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
        else if constexpr (sizeof v == 4) v = static_cast<decltype(v)>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
        else v = static_cast<decltype(v)>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
        return integer(v);
      };
      switch (column.type) {
        case 21: if (b.size() == 2) return big_endian(std::int16_t{}); break;   // int2
        case 23: if (b.size() == 4) return big_endian(std::int32_t{}); break;   // int4
        case 20: if (b.size() == 8) return big_endian(std::int64_t{}); break;   // int8
        case 26: if (b.size() == 4) return big_endian(std::uint32_t{}); break;  // oid
        case 1082:  // date
          if (postgres_date_text_into(b, arena)) return true;
          break;
        case 1700:  // numeric
          if (postgres_numeric_text_into(b, arena)) return true;
          arena.resize(before);
          break;
        default: break;
      }
      if (postgres_text_type(column.type)) return text();
      if (!postgres_reads_binary(column.type)) return false;
      std::string value;
      postgres_value_text_into(postgres_cell_value(column.type, cell), value);
      arena.append(value);
      return true;
    }
    case Engine::SqlServer: arena.append(database_value_text(sqlserver_cell_value(column.wire_type, column.type, cell))); return true;
    case Engine::MySql: return text();
    case Engine::Sqlite:
      if (cell.kind == kSqliteInteger) return integer(as_int(b));
      if (cell.kind == kSqliteFloat) return arena.append(plain_float_text(as_double(b))), true;
      return text();
  }
  return true;
}

std::string cell_refusal(Engine engine, const Column& column, const Cell& cell) {
  const Refusal r = refusal_of(engine, column, cell);
  return r == Refusal::None ? std::string() : refusal_text(column, r);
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

std::expected<std::vector<json::Value>, std::string> rows_to_objects(Engine engine, std::span<const Column> columns, const RowBlock& block) {
  std::vector<json::Value> out;
  out.reserve(block.rows());
  for (std::size_t r = 0; r < block.rows(); ++r) {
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
