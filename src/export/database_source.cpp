#include "export/database_source.h"

#include <algorithm>

#include "database/cell_values.h"
#include "database/row_cells.h"

namespace kv::exporter {

namespace {

using database::Engine;

struct DatabaseBlock final : SourceBlock {
  database::RowBlock cells;
};

}  // namespace

std::string export_cell_text(Engine engine, const database::Column& column, const database::Cell& cell) {
  if (engine == Engine::Sqlite && cell.kind == 4 /* SQLITE_BLOB */) return {};
  return database::cell_text(engine, column, cell).value_or(std::string());
}

DatabaseRowSource::DatabaseRowSource(std::unique_ptr<database::Session> session, database::SourceQuery query,
                                     std::optional<database::ReadOnlyScope> read_only, std::unique_ptr<database::Rows> rows,
                                     std::uint64_t progress_rows)
    : session_(std::move(session)),
      query_(std::move(query)),
      read_only_(std::move(read_only)),
      rows_(std::move(rows)),
      columns_(rows_->columns()),
      progress_rows_(std::max<std::uint64_t>(1, progress_rows)) {
  for (const auto& c : columns_) names_.push_back(c.name);
}

DatabaseRowSource::~DatabaseRowSource() = default;

std::unique_ptr<SourceBlock> DatabaseRowSource::new_block() const { return std::make_unique<DatabaseBlock>(); }

std::expected<bool, std::string> DatabaseRowSource::read(SourceBlock& block, std::size_t max_rows) {
  auto& b = static_cast<DatabaseBlock&>(block);
  b.rows.clear();
  b.cells.reset(columns_.size());
  if (!rows_) return false;
  // A block never passes the next multiple of the progress cadence.
  const std::uint64_t to_cadence = progress_rows_ - read_ % progress_rows_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(1, max_rows), to_cadence));
  auto n = rows_->fetch(b.cells, want);
  if (!n) return std::unexpected(query_.read_failure(n.error(), *session_).text);
  if (*n == 0) {
    rows_.reset();  // read to its end: the statement is done with
    return false;
  }
  read_ += *n;
  return true;
}

void DatabaseRowSource::decode(SourceBlock& block) const {
  auto& b = static_cast<DatabaseBlock&>(block);
  SourceRows& out = b.rows;
  out.count = b.cells.rows();
  if (out.rows.size() < out.count) out.rows.resize(out.count);
  const Engine engine = query_.engine();
  for (std::size_t r = 0; r < out.count; ++r) {
    auto& fields = out.rows[r];
    fields.resize(columns_.size());
    for (std::size_t c = 0; c < columns_.size(); ++c) fields[c] = export_cell_text(engine, columns_[c], b.cells.cell(r, c));
  }
}

}  // namespace kv::exporter
