// What the engines' catalogue reads share (engine_operations.h: `list_tables`, `estimate_rows`):
// a statement's whole result, row estimates by table name, the first cell as a number or a text
// (the connection test's too), and a three-column list of tables as the page's table records. Blocking; the session's
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/session.h"
#include "records/database_results.h"

namespace kv::database {

using Estimates = std::unordered_map<std::string, std::int64_t>;
using WholeResult = std::pair<std::vector<Column>, RowBlock>;

// All rows of one statement, or the client's text.
std::expected<WholeResult, QueryError> run_all(Session& session, std::string_view sql,
                                               std::span<const Param> params = {});
// name → count from a two-column result, rows with a NULL skipped; nothing when the statement fails.
void collect_estimates(Session& session, std::string_view sql, std::span<const Param> params, Estimates& out);
// The first cell of the statement's first row as a number: none without a row; "Estimate failed: …".
std::expected<std::optional<std::int64_t>, std::string> first_number(Session& session, std::string_view sql,
                                                                     std::span<const Param> params);
// The first cell of the statement's first row as text (none without a row, or for NULL), the rest
// of its rows read too: an error after the first row fails it; `read_failed` (when given) tells
// whether reading the rows failed rather than the statement.
std::expected<std::optional<std::string>, QueryError> first_text(Session& session, std::string_view sql,
                                                                 bool* read_failed = nullptr);
// The cells of the statement's first row as texts (NULL as empty); none where it fails or gives no row.
std::optional<std::vector<std::string>> first_row(Session& session, std::string_view sql,
                                                  std::span<const Param> params = {});
// (name, schema, type) rows as table records, each with its estimate where `estimates` has one.
std::vector<records::TableInfo> table_records(const Session& session, const WholeResult& list,
                                              const Estimates& estimates);

}  // namespace kv::database
