// How each command that reads a database words what it sends and what failed: what every engine
// shares per command (source_wording.cpp), and the shape of an engine's own row per command,
// which each engine's table of operations gives (engine_operations.h: `wording`), so that a
// difference between two commands or two engines is a cell and not a branch in the code that
// reads the source. The shapes and texts more than one engine's rows share are here. Pure data;
// any thread.
#pragma once

#include <string>
#include <string_view>

#include "database/session.h"

namespace kv::database {

// The commands that open a database source.
enum class SourceUse { ConnectionTest, TableList, Estimate, Preview, Count, ExportCsv, ExportNdjson };

// One engine's cells of a use (empty where the use sends no statement of the source; how a failed
// connect is worded is the engine's `connect_failed`). A statement shape is filled with {q} (the
// custom query, as its columns are named: engine_operations.h, `query_by_position`), {t} (the quoted
// table), {list} (the select list), {w} (" WHERE …" or nothing), {n} (the row limit) and {select}
// (the use's select statement); an empty shape: the use sends no such statement.
struct EngineWording {
  std::string_view query;           // over a custom query
  std::string_view filtered_query;  // over a custom query, when a filter gives a WHERE part
  std::string_view table;           // over a table
  std::string_view count_query, count_table;
  // The prefixes of failure texts: the statement failed while it was prepared or while it ran
  // (where the engine tells the two apart), reading its rows failed, the count failed.
  std::string_view prepare_failed, run_failed, read_failed, count_failed;
  // Whether a count statement that gives no row, or a count that is not an integer, fails the
  // count (otherwise the count is 0).
  bool count_needs_row = false, count_needs_integer = false;
};

// What every engine shares in a use.
struct UseWording {
  std::string_view read_only_failed;  // the read-only transaction of a read could not begin
  bool calls = false;                 // statements go as calls of the statement procedure, where the engine has one
  bool column_guards = false;         // the engine's column guards run (select list, query columns)
  bool reads_cells = false;           // the rows' cells are read (the columns read in another form are found)
  // The count is the command itself, on a connection of its own: its time limit covers the
  // connect and the server is told the limit. Otherwise the count serves another statement:
  // connected first, then raced against the limit alone. Every count runs read-only.
  bool count_alone = false;
};

const UseWording& use_wording(SourceUse use);

// The rows engines share. `kNoStatement`: a use that sends no statement of the source.
inline constexpr EngineWording kNoStatement{};
inline constexpr std::string_view kQueryFailed = "Query failed: ";
inline constexpr std::string_view kStreamError = "Stream error: ";

// The preview's first rows by LIMIT.
inline constexpr EngineWording kLimitPreview{.query = "SELECT * FROM ({q}) AS subquery{w} LIMIT {n}",
                                             .filtered_query = "SELECT * FROM ({q}) AS subquery{w} LIMIT {n}",
                                             .table = "SELECT * FROM {t}{w} LIMIT {n}",
                                             .prepare_failed = kQueryFailed,
                                             .run_failed = kQueryFailed,
                                             .read_failed = kQueryFailed};

// The exact row count command. Its select is the rows it counts, never sent: the statement whose
// reading the server is asked for before the count runs (of a table, where the engine judges it).
inline constexpr std::string_view kCountQuery = "SELECT COUNT(*) FROM ({q}) AS subquery{w}";
inline constexpr std::string_view kCountTable = "SELECT COUNT(*) FROM {t}{w}";
constexpr EngineWording count_row(std::string_view count_query, std::string_view count_table, bool needs_row,
                                  bool needs_integer) {
  constexpr std::string_view counted_rows = "SELECT * FROM ({q}) AS subquery{w}";
  return EngineWording{.query = counted_rows,
                       .filtered_query = counted_rows,
                       .table = "SELECT * FROM {t}{w}",
                       .count_query = count_query,
                       .count_table = count_table,
                       .count_failed = "Count failed: ",
                       .count_needs_row = needs_row,
                       .count_needs_integer = needs_integer};
}

// The export: the custom query always inside a subquery (also without a filter, so that no
// engine reads more of it than the check did), and its count around it.
constexpr EngineWording export_row(std::string_view prepare_failed, std::string_view run_failed,
                                   std::string_view read_failed) {
  return EngineWording{.query = "SELECT * FROM ({q}) AS _filtered{w}",
                       .filtered_query = "SELECT * FROM ({q}) AS _filtered{w}",
                       .table = "SELECT {list} FROM {t}{w}",
                       .count_query = "SELECT COUNT(*) as row_count FROM ({select}) AS _count_query",
                       .count_table = "SELECT COUNT(*) as row_count FROM ({select}) AS _count_query",
                       .prepare_failed = prepare_failed,
                       .run_failed = run_failed,
                       .read_failed = read_failed,
                       .count_failed = "Count query failed: "};
}

// `shape` with its {name} fields replaced (each field once, in one pass: a value is never read as
// a shape); `q_query_at`: where the custom query starts in `q` (which may wrap it); `select_query_at`:
// where it starts in `select` (npos: nowhere). {cols} is the list of a query's columns by position.
struct ShapeValues {
  std::string_view q, t, list, w, n, select, cols;
  std::size_t q_query_at = 0;
  std::size_t select_query_at = std::string::npos;
};
// A statement and where the custom query's text starts in it (npos: it holds none).
struct PlacedStatement {
  std::string text;
  std::size_t query_at = std::string::npos;
};
PlacedStatement fill_shape(std::string_view shape, const ShapeValues& values);

}  // namespace kv::database
