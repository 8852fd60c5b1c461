#include "database/source_wording.h"

namespace kv::database {

namespace {

using enum ConnectText;

// Connect wording only: the commands that send no source statement.
constexpr EngineWording connect_only(ConnectText c) { return EngineWording{.connect = c}; }

constexpr std::string_view kQueryFailed = "Query failed: ";

// The preview: the first rows, with the row limit.
constexpr EngineWording kPreviewSqlServer{.connect = AtTime,
                                          .query = "SELECT TOP {n} * FROM ({q}) AS subquery{w}",
                                          .filtered_query = "SELECT TOP {n} * FROM ({q}) AS subquery{w}",
                                          .table = "SELECT TOP {n} {list} FROM {t}{w}",
                                          .prepare_failed = kQueryFailed,
                                          .run_failed = kQueryFailed,
                                          .read_failed = "Failed to get result set: "};
constexpr EngineWording kPreviewServer{.connect = AtTime,
                                       .query = "SELECT * FROM ({q}) AS subquery{w} LIMIT {n}",
                                       .filtered_query = "SELECT * FROM ({q}) AS subquery{w} LIMIT {n}",
                                       .table = "SELECT * FROM {t}{w} LIMIT {n}",
                                       .prepare_failed = kQueryFailed,
                                       .run_failed = kQueryFailed,
                                       .read_failed = kQueryFailed};
constexpr EngineWording kPreviewSqlite{.connect = FileAtTime,
                                       .query = "SELECT * FROM ({q}){w} LIMIT {n}",
                                       .filtered_query = "SELECT * FROM ({q}){w} LIMIT {n}",
                                       .table = "SELECT * FROM {t}{w} LIMIT {n}",
                                       .prepare_failed = "Failed to prepare query: ",
                                       .run_failed = "Failed to execute query: ",
                                       .read_failed = "Error reading row: "};

// The exact row count command ("COUNT_BIG(*)" on SQL Server). Its select is the rows it counts,
// never sent: the statement whose reading the server is asked for before the count runs.
constexpr std::string_view kCountedRows = "SELECT * FROM ({q}) AS subquery{w}";
constexpr EngineWording count_row(ConnectText c, std::string_view count_query, std::string_view count_table,
                                  bool needs_row, bool needs_integer) {
  return EngineWording{.connect = c,
                       .query = kCountedRows,
                       .filtered_query = kCountedRows,
                       .count_query = count_query,
                       .count_table = count_table,
                       .count_failed = "Count failed: ",
                       .count_needs_row = needs_row,
                       .count_needs_integer = needs_integer};
}
constexpr std::string_view kCountQuery = "SELECT COUNT(*) FROM ({q}) AS subquery{w}";
constexpr std::string_view kCountTable = "SELECT COUNT(*) FROM {t}{w}";

// The export: the custom query always inside a subquery (also without a filter, so that no
// engine reads more of it than the check did), and its count around it.
constexpr EngineWording export_row(ConnectText c, std::string_view prepare_failed, std::string_view run_failed,
                                   std::string_view read_failed) {
  return EngineWording{.connect = c,
                       .query = "SELECT * FROM ({q}) AS _filtered{w}",
                       .filtered_query = "SELECT * FROM ({q}) AS _filtered{w}",
                       .table = "SELECT {list} FROM {t}{w}",
                       .count_query = "SELECT COUNT(*) as row_count FROM ({select}) AS _count_query",
                       .count_table = "SELECT COUNT(*) as row_count FROM ({select}) AS _count_query",
                       .prepare_failed = prepare_failed,
                       .run_failed = run_failed,
                       .read_failed = read_failed,
                       .count_failed = "Count query failed: "};
}
constexpr std::string_view kStreamError = "Stream error: ";
constexpr std::string_view kQueryStreamFailed = "Query stream failed: ";
constexpr std::string_view kPrepareFailed = "Failed to prepare query: ";

// Rows in the order of `Engine`: SQL Server, PostgreSQL, MySQL, SQLite.
constexpr UseWording kUses[] = {
    // ConnectionTest
    {.engines = {connect_only(AtTime), connect_only(AtTime), connect_only(AtTime), connect_only(FileAtTime)}},
    // TableList
    {.engines = {connect_only(AtTime), connect_only(AtTime), connect_only(AtTime), connect_only(FileAtTime)}},
    // Estimate
    {.engines = {connect_only(AtTime), connect_only(AtTime), connect_only(Plain), connect_only(File)}},
    // Preview
    {.engines = {kPreviewSqlServer, kPreviewServer, kPreviewServer, kPreviewSqlite},
     .read_only_failed = kQueryFailed,
     .sqlserver_guards = true,
     .reads_cells = true},
    // Count
    {.engines = {count_row(AtTime, "SELECT COUNT_BIG(*) FROM ({q}) AS subquery{w}", "SELECT COUNT_BIG(*) FROM {t}{w}",
                           false, false),
                 count_row(AtTime, kCountQuery, kCountTable, true, false),
                 count_row(Plain, kCountQuery, kCountTable, false, false),
                 count_row(File, kCountQuery, kCountTable, true, true)},
     .read_only_failed = "Count failed: ",
     .count_alone = true},
    // ExportCsv
    {.engines = {export_row(AtTime, kQueryFailed, kQueryFailed, kStreamError),
                 export_row(AtTime, kQueryFailed, kQueryFailed, kStreamError),
                 export_row(AtTime, kQueryStreamFailed, kQueryStreamFailed, kStreamError),
                 export_row(FileAtTime, kPrepareFailed, "Failed to execute query: ", "Error processing row: ")},
     .read_only_failed = kQueryFailed,
     .calls = true,
     .sqlserver_guards = true,
     .reads_cells = true},
    // ExportNdjson
    {.engines = {export_row(AtTime, kQueryFailed, kQueryFailed, kStreamError),
                 export_row(Located, kQueryFailed, kQueryFailed, kStreamError),
                 export_row(Plain, kQueryStreamFailed, kQueryStreamFailed, kStreamError),
                 export_row(Unnamed, kPrepareFailed, kQueryFailed, "Failed to read row: ")},
     .read_only_failed = kQueryFailed,
     .calls = true,
     .sqlserver_guards = true,
     .reads_cells = true},
};

}  // namespace

const UseWording& use_wording(SourceUse use) { return kUses[static_cast<int>(use)]; }

const EngineWording& engine_wording(SourceUse use, Engine engine) {
  return use_wording(use).engines[static_cast<int>(engine)];
}

std::string fill_shape(std::string_view shape, const ShapeValues& v) {
  std::string out;
  for (std::size_t i = 0; i < shape.size();) {
    if (shape[i] == '{') {
      const std::size_t end = shape.find('}', i);
      const std::string_view name = shape.substr(i + 1, end - i - 1);
      const std::string_view value = name == "q"      ? v.q
                                     : name == "t"    ? v.t
                                     : name == "list" ? v.list
                                     : name == "w"    ? v.w
                                     : name == "n"    ? v.n
                                                      : v.select;
      out += value;
      i = end + 1;
      continue;
    }
    out += shape[i++];
  }
  return out;
}

}  // namespace kv::database
