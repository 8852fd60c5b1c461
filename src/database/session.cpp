#include "database/session.h"

namespace kv::database {

std::optional<Engine> engine_of(std::string_view db_type) {
  if (db_type == "sqlserver") return Engine::SqlServer;
  if (db_type == "postgresql") return Engine::Postgres;
  if (db_type == "mysql") return Engine::MySql;
  if (db_type == "sqlite") return Engine::Sqlite;
  return std::nullopt;
}

void RowBlock::reset(std::size_t columns) {
  columns_ = columns;
  bytes_.clear();
  kinds_.clear();
  ends_.clear();
}

Cell RowBlock::cell(std::size_t row, std::size_t column) const {
  const std::size_t i = row * columns_ + column;
  const std::size_t begin = i ? ends_[i - 1] : 0;
  return Cell{kinds_[i], std::string_view(bytes_).substr(begin, ends_[i] - begin)};
}

std::expected<RowBlock, std::string> read_all(Rows& rows) {
  RowBlock all, part;
  all.reset(rows.columns().size());
  for (;;) {
    auto n = rows.fetch(part, 4096);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    for (std::size_t r = 0; r < part.rows(); ++r)
      for (std::size_t c = 0; c < part.columns(); ++c) {
        Cell cell = part.cell(r, c);
        if (cell.is_null()) all.add_null();
        else all.add(cell.bytes, cell.kind);
      }
  }
  return all;
}

}  // namespace kv::database
