// Each database engine's operations as one table: what the engine-neutral code asks of an engine
// (its session, how its cells are read, how its custom queries are checked, how its catalogue
// lists tables, how it writes SQL text, how its commands word what they send and what failed, how
// it tests a connection and stops a statement, how its exports read, count and report, what a CSV
// import into it sends) as
// functions, and as data only what is a fact of the engine (its names, its kind of reading). One instance per engine,
// defined in the engine's own folder (database/<engine>/<engine>_operations.cpp); `engine_of` and `engine_operations`
// are the one lookup, which alone refuses an unknown `db_type`. Code outside an engine's folder reaches the engine only
// through this table, includes none of its headers and names none of its texts. Pure data; any thread.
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
#include "records/csv_import_records.h"
#include "records/database_config.h"
#include "records/database_results.h"
#include "records/progress_events.h"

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

// An engine that reads some result columns of a statement in another form (reading it needs a
// description of the statement): how each column is read, and `statement` as the statement that
// reads them so, given each result column's (name, reading) in order, each under its own name.
struct ColumnForms {
  ColumnReading (*reading)(const Column& column) = nullptr;
  // The statement inside one that reads its columns in their forms; `statement_at` is set to where
  // the statement starts in it.
  std::string (*select)(const std::string& statement, std::span<const std::pair<std::string, ColumnReading>> forms,
                        std::size_t& statement_at) = nullptr;
};

// A table's select list where some of its columns are converted to text: (name, type) of each.
struct SelectList {
  std::string list;  // "*" unless some column is converted
  std::vector<std::pair<std::string, std::string>> converted;
};

// How a statement the client gave up on is stopped on the server (bounded_job.h).
struct StatementStops {
  // Tells the server the time limit of a bounded read; none where the server is not told.
  std::expected<void, std::string> (*set_limit)(Session& session, std::uint64_t limit_ms) = nullptr;
  // Logs that a request to stop a statement (`what`: "count", "preview", "table list") could not
  // be sent; none where nothing is logged.
  void (*unsent)(std::string_view what, const std::string& error) = nullptr;
  // Stops a count that failed while its guard was armed (the client gave up on rows the server
  // may still be sending) through the armed session's canceller; none where the failure ended it.
  void (*failed_count)(std::shared_ptr<Canceller> canceller) = nullptr;
};

// The steps of a preview, for the engines that log them at debug level.
enum class PreviewStep { Executing, Executed, Got, Extracting, Found };

// How an export reads the rows of the source's statement: as the use sends it, received ahead of
// the caller by a thread of their own, or through COPY inside one snapshot (a table in page
// ranges on several connections).
enum class ExportRead { Statement, ReadAhead, CopyInSnapshot };

// Where an export counts its rows: on a connection of its own before the rows, on the export's
// session before its statement, on a connection of its own while the rows stream, or not at all.
enum class ExportCount { OwnConnection, Session, Beside, None };

// What the server serving a session tells of itself: whether it reads a table's page ranges, and
// the processors it shares with this process when it runs on this machine.
struct ServerFacts {
  bool page_ranges = false;
  std::optional<parallel::Processors> processors;
};

// A table's select (its list and quoted name, with the WHERE part " WHERE …" or nothing) limited
// to the rows stored in pages [first, end) (to the last page when `end` is absent).
struct PageRange {
  std::string_view list, table, where;
  std::uint64_t first = 0;
  std::optional<std::uint64_t> end;
};

// A table's size in pages, and the name of the snapshot other sessions join to read it.
struct TablePages {
  std::string snapshot;
  std::uint64_t pages = 0;
};

// The reading of a table in page ranges inside one snapshot (ExportRead::CopyInSnapshot).
struct SnapshotReading {
  // Asked once on the export's session: none where the server could not be asked.
  std::optional<ServerFacts> (*server)(Session& session, env::Env& env);
  // In the export's own session's transaction (its read's: one snapshot for what comes before
  // the rows and for every range), on a server on this machine: has each statement of the reading (its
  // count included) run on the one server process that serves it, as helpers would cost the
  // shared processors more time than they save; a server that cannot keeps the transaction usable.
  void (*one_process_per_statement)(Session& session);
  // In that transaction: the table's pages and its snapshot's name, or none where the table is
  // not read in ranges (a view) or the snapshot cannot be shared.
  std::optional<TablePages> (*table_pages)(Session& session, const std::string& quoted_table);
  // Has another session join the snapshot, read-only; false where it cannot.
  bool (*join)(Session& session, const std::string& snapshot);
  // Has the session's scans start at a table's first page, whatever other scans of it run.
  void (*scan_from_first_page)(Session& session);
  std::string (*select_pages)(const PageRange& range);
  // Counts the rows of `statement` in the session's transaction, so that a count that fails
  // leaves the transaction usable; none where they could not be counted.
  std::optional<std::uint64_t> (*count_rows)(Session& session, const std::string& statement);
  // Ends the transaction `begin` began, once every range is read, keeping what it did (a view's
  // functions' work stays, as outside a transaction).
  void (*end)(Session& session);
};

// The rows an export has processed (read, for a database) and written, and the source's total
// (0 where it is not counted).
struct ExportCounts {
  std::uint64_t processed = 0, written = 0, total = 0;
};

// The "export-progress" event at `current` of `total` rows (its percentage): "Processing row
// {shown}", and " of {total}" where `of_total`.
records::ExportProgress row_progress(std::uint64_t current, std::uint64_t shown, std::uint64_t total, bool of_total);

// The debug line once an export's source columns are mapped, logged at its first row or at once.
struct ColumnMappingLine {
  std::string line;
  bool at_first_row = false;
};

// What an export from the engine does as that engine (export_kind.h, database_source.h).
struct ExportOperations {
  ExportRead read = ExportRead::Statement;
  ExportCount count = ExportCount::OwnConnection;
  const SnapshotReading* snapshot = nullptr;  // CopyInSnapshot
  // The progress event of the counts so far, to NDJSON or to CSV.
  records::ExportProgress (*progress)(bool ndjson, const ExportCounts& counts);
  // The debug line once `columns` source columns are mapped; none where none is logged.
  std::optional<ColumnMappingLine> (*column_mapping)(bool ndjson, std::size_t columns) = nullptr;
  // A CSV export's debug line before its commit, of the rows written; none where none is logged.
  std::string (*csv_commit_line)(std::uint64_t rows) = nullptr;
};

// What an engine that CSV files are imported into (import/) writes and runs for the import, each
// name quoted as the engine quotes it and each text a literal of the engine's.
struct ImportOperations {
  std::string (*quote_name)(std::string_view name);
  // The statement that creates `table` (first dropping a table of that name where `overwrite`): a
  // key column of its own, then each column under its stored name (`stored`, one per column).
  std::string (*create_table)(std::string_view table, std::span<const records::CsvColumn> columns,
                              std::span<const std::string> stored, bool overwrite);
  std::string (*drop_table)(std::string_view table);
  // The statement that inserts the rows of a JSON document (its one parameter: an array of objects,
  // a member per column under the column's name) into the columns' stored names.
  std::string (*insert_from_json)(std::string_view table, std::span<const records::CsvColumn> columns,
                                  std::span<const std::string> stored);
  // Runs that statement with the document; the rows inserted, or the failure's text.
  std::expected<std::uint64_t, std::string> (*insert_json)(Session& session, const std::string& statement,
                                                           const std::string& document);
  // Before a bulk load of `rows` rows of `columns` columns: the session's limits for it.
  void (*before_bulk_load)(Session& session, std::size_t columns, std::size_t rows);
  // A bulk load's rows sent at row `row` (from 1) failed with `error`: logs what that tells.
  void (*bulk_row_failed)(const std::string& error, std::size_t row, std::size_t rows, std::size_t columns);
  // The transaction around a batch's bulk loads: begun (its failure's whole text), committed
  // (the failure's whole text), or rolled back.
  std::expected<void, std::string> (*begin)(Session& session);
  std::expected<void, std::string> (*commit)(Session& session);
  void (*rollback)(Session& session);
};

struct EngineOperations {
  Engine engine;
  std::string_view db_type;  // the record's `db_type`
  std::string_view name;     // as messages name it: "PostgreSQL", "MySQL", "SQL Server", "SQLite"

  // A session of the record (whose `db_type` names this engine), its file read and its TLS
  // connection checked through what the connector hands it.
  std::expected<std::unique_ptr<Session>, ConnectError> (*open)(const records::DatabaseConfig& config,
                                                                const ConnectOptions& options,
                                                                const ConnectorFiles& files);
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
  // The client tells which result columns hold bytes (`Column::binary`: MySQL's binary strings, BIT
  // and geometry), and that, not the type's name, makes a column binary.
  bool binary_columns = false;
  // Whether the engine declares no column types a preview can trust (every column typed from rows).
  bool types_from_rows = false;

  // Custom queries: the dialect's tables, and a check of the engine's own on the whole text (the
  // server's own parser where the program has it).
  const QueryDialect* queries = nullptr;
  std::expected<void, std::string> (*parse_check)(std::string_view query) = nullptr;
  // How the result columns of a statement are read; none where every column is read as it is.
  ColumnForms column_forms;
  // A custom query's columns are named by position from the server's description of the query
  // alone (`Session::describe`, nothing of it run; the shared source query makes them unique as a
  // file's header names are). Where that description repeats a name (a join's two `id` columns),
  // which the engine's subquery would merge, rename or refuse, the statements wrap the query in
  // this shape, which names its columns {cols} ("c1", "c2", ... in order, as the dialect quotes
  // names), so that every column stays apart and a filter finds each by position. Empty where the
  // engine describes no query alone: its result's own names are made unique as they come.
  std::string_view query_by_position;
  // The guards on columns the client cannot read: a table's select list that converts them to
  // text, and the refusal of a custom query that returns them; none where the client reads all.
  std::expected<SelectList, std::string> (*select_list)(Session& session, const std::string& table) = nullptr;
  std::expected<void, std::string> (*check_query_columns)(Session& session, std::string_view query) = nullptr;
  // Where the engine's server does not read a custom query as it stands inside the derived table
  // of a statement that reads it (SQL Server: no WITH, no OPTION, no ORDER BY without TOP or
  // OFFSET there), the statement (holding the query's text as sent at its `query_at`) rewritten so
  // that the server reads the user's own query; `ordered`: the statement gives the rows, in the
  // query's order (a count does not); `columns`: the query's column names as the server described
  // them (none where it did not), and whether the statements name them by position. None where
  // the query stands as it is.
  PlacedStatement (*place_query)(const PlacedStatement& statement, std::string_view query, bool ordered,
                                 std::span<const std::string> columns, bool by_position) = nullptr;

  // A custom query's statement put to the server before it runs, where the engine can tell what it
  // would do: the statement as the server read it, to run through (none where the engine runs the
  // text as given), a refusal (its whole text), or the statement the server could not read (the
  // client's error); none where the engine has no such check. `column_names`: the statement's
  // result columns, one name each, where the source knows them from its description of the query
  // (empty: the engine asks the server, where it needs them).
  std::expected<std::optional<CheckedStatement>, std::variant<std::string, QueryError>> (*check_on_server)(
      Session& session, std::string_view statement, std::string_view query,
      std::span<const std::string> column_names) = nullptr;
  // Whether a custom query is first described inside its read-only transaction, in the part of it
  // that check_on_server reads it in (PostgreSQL: the transaction that is always rolled back), and
  // not as it is bound: its text reaches the server nowhere else.
  bool describes_in_check = false;
  // Whether a table read by name (preview, count, export) is judged as a custom query of all its
  // columns is: its scope and check, where the engine computes what a read of the table names
  // (SQLite's generated columns and views run in the reading session; MySQL's views, judged for a
  // user whose grants reach outside the database).
  bool judges_table_reads = false;
  // A table read by name, judged before anything of the read runs (its read-only transaction
  // begun), where the engine judges some such reads (PostgreSQL: for a role that reaches outside
  // the database): a refusal (its whole text) or the catalogue's failure.
  std::expected<void, std::variant<std::string, QueryError>> (*check_table_read)(
      Session& session, std::string_view quoted_table) = nullptr;

  StatementStops stops;

  // The connection test of the record (test_database_connection): opens a session, asks the
  // server its version (a database file reads its schema, so that a file that is not a database
  // fails with the engine's own reason), and gives the success message or the failure.
  std::expected<std::string, CommandError> (*connection_test)(const records::DatabaseConfig& config,
                                                              Connector& connector);

  // The catalogue: the tables and views of the record's schema with their row estimates, a
  // failure as its whole text; and one table's estimate (none where the engine keeps none).
  std::expected<std::vector<records::TableInfo>, std::string> (*list_tables)(Session& session,
                                                                             const records::DatabaseConfig& config);
  std::expected<std::optional<std::int64_t>, std::string> (*estimate_rows)(Session& session,
                                                                           const std::string& table_name) = nullptr;

  // Logs a preview's step at debug level (`statement` of Executing, the rows of Got, the columns of
  // Found); none where the engine logs none.
  void (*preview_step)(PreviewStep step, std::string_view statement, std::size_t count) = nullptr;

  ExportOperations exports;
  // Where CSV files can be imported into the engine's databases; none elsewhere.
  const ImportOperations* imports = nullptr;
};

// The one way to an engine's table: each instance lives in its engine's room and is named only there
// and by this lookup.
const EngineOperations& engine_operations(Engine engine);

}  // namespace kv::database
