// Each database engine's operations as one table: what the engine-neutral code asks of an engine
// (its session, how its cells are read, how its custom queries are checked, how its catalogue
// lists tables, how it writes SQL text, how its commands word what they send and what failed,
// what its exports do differently) as functions and data. One instance per engine, defined in the
// engine's own folder (database/<engine>/<engine>_operations.cpp); `engine_of` and
// `engine_operations` are the one lookup, which alone refuses an unknown `db_type`. Code outside
// an engine's folder reaches the engine only through this table, includes none of its headers and
// names none of its texts. Pure data; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "database/connector.h"
#include "database/failure.h"
#include "database/query_dialect.h"
#include "database/session.h"
#include "database/source_wording.h"
#include "database/sql_text.h"
#include "env/env.h"
#include "parallel/cpu_budget.h"
#include "records/database_config.h"
#include "records/database_results.h"

namespace kv::database {

// Why a cell cannot be written exactly: text that is not UTF-8, or a PostgreSQL type whose binary
// form the program does not read (asked for in the server's text form instead).
enum class CellRefusal { None, NotUtf8, TextFormOnly };

// The cell readers of an engine, for a cell that is not NULL (row_cells.h answers NULL itself).
struct CellOperations {
  // Whether the cell's bytes are a binary value, written as \x hex.
  bool (*binary)(const Column& column, const Cell& cell);
  CellRefusal (*refusal)(const Column& column, const Cell& cell);
  // The preview's JSON of a cell that is not refused and not binary.
  json::Value (*json)(const Column& column, const Cell& cell);
  // The cell's text of a cell that is not binary, as row_cells.h's `cell_text_append` gives it.
  bool (*text_append)(const Column& column, const Cell& cell, std::string& arena, std::string_view& own);
  std::optional<std::int64_t> (*int64)(const Column& column, const Cell& cell);
};

// How a custom query's result column is read where the engine reads some columns in another form.
enum class ColumnReading { AsIs, Text, Numeric };

// A table's select list where some of its columns are converted to text: (name, type) of each.
struct SelectList {
  std::string list;  // "*" unless some column is converted
  std::vector<std::pair<std::string, std::string>> converted;
};

// How an export reads the rows of the source's statement: as the use sends it, received ahead of
// the caller by a thread of their own, or through COPY inside one snapshot (a table in page
// ranges on several connections).
enum class ExportRead { Statement, ReadAhead, CopyInSnapshot };

// Where an export counts its rows: on a connection of its own before the rows, on the export's
// session before its statement, on a connection of its own while the rows stream, or not at all.
enum class ExportCount { OwnConnection, Session, Beside, None };

// The export's debug line once a source's columns are mapped.
enum class ColumnMappingLine { None, FirstRowOfCsv, Metadata };

struct EngineOperations {
  Engine engine;
  std::string_view db_type;  // the record's `db_type`
  std::string_view name;     // as messages name it: "PostgreSQL", "MySQL", "SQL Server", "SQLite"

  // A session of the record (whose `db_type` names this engine).
  std::expected<std::unique_ptr<Session>, ConnectError> (*open)(const records::DatabaseConfig& config,
                                                                const ConnectOptions& options);
  // Where the database is a file on this machine: the record's path of it, or why the record
  // names none (refused before connecting); none for a server.
  std::expected<std::string, std::string> (*database_file)(const records::DatabaseConfig& config) = nullptr;
  // How a connect that failed in the client (`Failed`, `TimedOut`) is worded for `use`; none
  // where every use words it as `connect_failure_text` (connect.h) does.
  std::string (*connect_failed)(SourceUse use, const records::DatabaseConfig& config,
                                const ConnectError& error) = nullptr;

  // How the engine writes names, literals and "contains" tests, and whether a backslash escapes in
  // a literal until the server says otherwise.
  SqlDialect dialect;
  // What each command that reads a source sends and how it words what failed (source_wording.h).
  const EngineWording& (*wording)(SourceUse use);

  CellOperations cells;
  // The result columns whose cells are bytes (MySQL's binary strings, BIT and geometry) are typed
  // "binary" in a preview, whatever their values look like.
  bool binary_columns = false;
  // Whether the engine declares no column types a preview can trust (every column typed from rows).
  bool types_from_rows = false;

  // Custom queries: the dialect's tables, and a check of the engine's own on the whole text (the
  // server's own parser where the program has it).
  const QueryDialect* queries = nullptr;
  std::expected<void, std::string> (*parse_check)(std::string_view query) = nullptr;
  // How each result column of a statement is read (reading it needs a description of the
  // statement); none where every column is read as it is.
  ColumnReading (*column_reading)(const Column& column) = nullptr;
  // The guards on columns the client cannot read: a table's select list that converts them to
  // text, and the refusal of a custom query that returns them; none where the client reads all.
  std::expected<SelectList, std::string> (*select_list)(Session& session, const std::string& table) = nullptr;
  std::expected<void, std::string> (*check_query_columns)(Session& session, std::string_view query) = nullptr;

  // A custom query's statement put to the server before it runs, where the engine can tell what it
  // would do: a refusal (its whole text), or the statement the server could not read (the client's
  // error); none where the engine has no such check.
  std::expected<void, std::variant<std::string, QueryError>> (*check_on_server)(Session& session,
                                                                                std::string_view statement,
                                                                                std::string_view query) = nullptr;

  // Tells the server the time limit of a bounded read; none where the server is not told.
  std::expected<void, std::string> (*set_statement_limit)(Session& session, std::uint64_t limit_ms) = nullptr;
  // How a warning of a cancel that could not be sent names the engine; empty: none is logged.
  std::string_view cancel_warning_name;
  // A count that failed while its guard was armed is stopped on the server.
  bool stops_failed_count = false;

  // The connection test of an open session where the engine asks its own question (a file
  // database reads its schema): the success message or the failure; otherwise the statement
  // that asks the server's version (the connection is then "Connected successfully to {name}: {version}").
  std::expected<std::string, CommandError> (*connection_test)(Session& session,
                                                              const records::DatabaseConfig& config) = nullptr;
  std::string_view version_query;
  // The test's read and write waits are bounded by its connect time-out.
  bool test_bounds_io = false;
  // A version query that failed is worded as the client words it ("Query execution failed: …",
  // "Failed to read result row: …"); otherwise as "Query failed to {located} at {time}: …".
  bool test_failure_in_client_words = false;

  // The catalogue: the tables and views of the record's schema with their row estimates, a
  // failure as its whole text; and one table's estimate (none where the engine keeps none).
  std::expected<std::vector<records::TableInfo>, std::string> (*list_tables)(Session& session,
                                                                             const records::DatabaseConfig& config);
  std::expected<std::optional<std::int64_t>, std::string> (*estimate_rows)(Session& session,
                                                                           const std::string& table_name) = nullptr;

  // A preview logs its steps at debug level.
  bool preview_debug_lines = false;

  // The export.
  ExportRead export_read = ExportRead::Statement;
  // CopyInSnapshot: the columns that tell the server's process apart (asked beside its version),
  // and the processors that process shares with this one when it runs on this machine.
  std::string_view server_facts;
  std::optional<parallel::Processors> (*server_processors)(std::span<const std::string> facts, env::Env& env) = nullptr;
  // Run in the snapshot's transaction where the server runs on this machine: each statement of
  // the reading (its count included) on the one server process that serves it, as helpers would
  // cost the shared processors more time than they save.
  std::string_view one_process_per_statement;
  ExportCount export_count = ExportCount::OwnConnection;
  // Progress: SQLite gives no total ("Processing row {written}", the total the rows written); to
  // NDJSON the event's current row is the rows read (else the rows written); to CSV it is the
  // rows written (else the rows read).
  bool progress_without_total = false;
  bool ndjson_progress_counts_read = false;
  bool csv_progress_counts_written = false;
  ColumnMappingLine column_mapping_line = ColumnMappingLine::None;
  // The end of a CSV export's debug line before its commit: "📊 ✅ Processed {rows}{this}"; none when empty.
  std::string_view csv_commit_debug_rows;
};

const EngineOperations& engine_operations(Engine engine);

extern const EngineOperations kPostgresOperations;
extern const EngineOperations kMySqlOperations;
extern const EngineOperations kSqlServerOperations;
extern const EngineOperations kSqliteOperations;

}  // namespace kv::database
