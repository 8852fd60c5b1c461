/*
 * Runs catalogue statements and reduces their results to the shapes callers need. run_all reads a
 * whole result into a block beside its columns; collect_estimates and first_number build on it,
 * while first_text and first_row query the session themselves. Counts gathered by name are joined
 * to a table list in table_records.
 */
#include "database/catalogue.h"

#include "database/row_cells.h"

namespace kv::database {

std::expected<WholeResult, QueryError> run_all(Session& s, std::string_view sql, std::span<const Param> params) {
  auto rows = s.query(sql, params);
  if (!rows) return std::unexpected(rows.error());
  auto block = read_all(**rows);
  if (!block) return std::unexpected(QueryError{block.error()});
  return std::make_pair((*rows)->columns(), std::move(*block));
}

void collect_estimates(Session& s, std::string_view sql, std::span<const Param> params, Estimates& out) {
  auto all = run_all(s, sql, params);
  if (!all) return;
  auto& [cols, block] = *all;
  if (cols.size() < 2) return;
  for (std::size_t r = 0; r < block.rows(); ++r) {
    auto name = cell_text(s.engine(), cols[0], block.cell(r, 0));
    auto count = cell_int64(s.engine(), cols[1], block.cell(r, 1));
    // Inserts the name if absent, then overwrites its count, so the last row for a name wins, also
    // over an entry already in `out`: rows (a, 5) and (a, 7) leave a at 7.
    if (name && count) (*out.try_emplace(*name, 0).first).second = *count;
  }
}

std::expected<std::optional<std::int64_t>, std::string> first_number(Session& s, std::string_view sql,
                                                                     std::span<const Param> params) {
  auto all = run_all(s, sql, params);
  if (!all) return std::unexpected("Estimate failed: " + all.error().text);
  auto& [cols, block] = *all;
  // An empty result is a success without a number, which callers can tell from a failed statement.
  if (block.rows() == 0 || cols.empty()) return std::optional<std::int64_t>();
  return cell_int64(s.engine(), cols[0], block.cell(0, 0));
}

std::vector<records::TableInfo> table_records(const Session& s, const WholeResult& list, const Estimates& estimates) {
  std::vector<records::TableInfo> tables;
  auto& [cols, block] = list;
  // The column check guards the reads of cells 0 to 2 below; a narrower list gives no tables.
  for (std::size_t r = 0; r < block.rows() && cols.size() >= 3; ++r) {
    auto text = [&](std::size_t col) { return cell_text(s.engine(), cols[col], block.cell(r, col)).value_or(""); };
    records::TableInfo t{text(0), text(1), text(2), std::nullopt};
    if (auto it = estimates.find(t.name); it != estimates.end()) t.row_count = it->second;
    tables.push_back(std::move(t));
  }
  return tables;
}

std::expected<std::optional<std::string>, QueryError> first_text(Session& s, std::string_view sql, bool* read_failed) {
  auto rows = s.query(sql);
  if (!rows) return std::unexpected(rows.error());
  RowBlock block;
  auto n = (*rows)->fetch(block, 1);
  if (!n) {
    // Only ever set to true, never cleared, so the caller must start it at false.
    if (read_failed) *read_failed = true;
    return std::unexpected(QueryError{n.error()});
  }
  if (*n == 0 || (*rows)->columns().empty()) return std::optional<std::string>();
  auto text = cell_text(s.engine(), (*rows)->columns()[0], block.cell(0, 0));
  // The rest of the batch is read too: an error after the first row fails the test.
  if (auto end = read_to_end(**rows); !end) {
    if (read_failed) *read_failed = true;
    return std::unexpected(QueryError{end.error()});
  }
  return text;
}

std::optional<std::vector<std::string>> first_row(Session& session, std::string_view sql,
                                                  std::span<const Param> params) {
  auto rows = session.query(sql, params);
  if (!rows) return std::nullopt;
  auto all = read_all(**rows);
  if (!all || all->rows() == 0) return std::nullopt;
  std::vector<std::string> out;
  // Takes each cell's raw bytes, without the engine-specific conversion that first_text gets from
  // cell_text.
  for (std::size_t c = 0; c < all->columns(); ++c) out.emplace_back(all->cell(0, c).bytes);
  return out;
}

}  // namespace kv::database
