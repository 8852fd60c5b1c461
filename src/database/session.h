// The one interface through which every database command reads a database: a session runs one
// statement at a time and streams its rows in blocks of owned cells, can be stopped from another
// thread, and knows its engine's SQL dialect. Real sessions exist per engine (PostgreSQL, MySQL/
// MariaDB, SQLite, SQL Server); `FakeSession` answers scripted results in-process.
// A session is used by one thread at a time; only its `Canceller` may be called from others.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/sql_text.h"

namespace kv::database {

enum class Engine { SqlServer, Postgres, MySql, Sqlite };

// The engine whose table of operations (engine_operations.h) has this `db_type`, compared
// exactly; any other text is refused: "Unsupported database type".
std::expected<Engine, std::string> engine_of(std::string_view db_type);

// One result column. `type` is what the engine's cell reader decodes by: the PostgreSQL type oid,
// the SQL Server client data type, the MySQL field type, 0 for SQLite. `wire_type` is the type
// the server declared (SQL Server: the TDS data type), `type_name` the text the column describers
// classify, `size` the declared length, `precision` and `scale` of exact numerics. `binary`: the
// cells are bytes, not text (MySQL's binary strings, BIT and geometry values), written as hex.
struct Column {
  std::string name;
  std::uint32_t type = 0;
  std::uint32_t wire_type = 0;
  std::string type_name;
  std::int32_t size = 0;
  std::uint8_t precision = 0, scale = 0;
  bool binary = false;
};

// One cell as the engine gave it: `kind` 0 is SQL NULL; otherwise an engine-defined kind (SQLite:
// its storage class; others 1) and the cell's bytes in the engine's transfer form.
struct Cell {
  std::uint8_t kind = 0;
  std::string_view bytes;
  bool is_null() const { return kind == 0; }
};

inline constexpr std::uint8_t kCellBytes = 1;

// Rows × columns of cells, their bytes in one buffer. Filled by a result, read by converters
// (which may run on several threads at once over one block).
class RowBlock {
 public:
  void reset(std::size_t columns);
  std::size_t rows() const { return columns_ ? kinds_.size() / columns_ : 0; }
  std::size_t columns() const { return columns_; }
  Cell cell(std::size_t row, std::size_t column) const;
  std::size_t byte_size() const { return bytes_.size(); }  // of every cell's bytes

  // Builders: one call per cell, row by row.
  void add_null() { kinds_.push_back(0), ends_.push_back(bytes_.size()); }
  void add(std::string_view bytes, std::uint8_t kind = kCellBytes) {
    bytes_.append(bytes);
    kinds_.push_back(kind);
    ends_.push_back(bytes_.size());
  }
  // Adds `count` rows of `from` (same columns), starting at its row `first`.
  void append_rows(const RowBlock& from, std::size_t first, std::size_t count);

 private:
  std::size_t columns_ = 0;
  std::string bytes_;
  std::vector<std::uint8_t> kinds_;
  std::vector<std::size_t> ends_;
};

// The rows of one statement's first result, read in blocks. Dropping it before the end stops
// reading (the engine discards the rest).
class Rows {
 public:
  virtual ~Rows() = default;
  virtual const std::vector<Column>& columns() const = 0;
  // Replaces `block`'s contents with up to `max_rows` further rows; 0 rows at the end.
  virtual std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) = 0;
};

// Stops the statement a session is running, from any thread; harmless when none runs. Answers
// the failure text when the request could not be sent.
class Canceller {
 public:
  virtual ~Canceller() = default;
  virtual std::expected<void, std::string> cancel() = 0;
};

// A statement parameter: text, or NULL.
using Param = std::optional<std::string>;

// A statement that failed: the client's own text, and whether it failed while being prepared
// (SQLite tells that apart from failing to run).
struct QueryError {
  std::string text;
  bool at_prepare = false;
  // Where the server tells the failure's place in the statement (PostgreSQL): that place in
  // `statement`, the text the session was given (1-based, in characters), and the failure without
  // the client's excerpt of the statement: `primary` (its severity and primary message) and
  // `after` (the lines the client writes after the excerpt: detail, hint, context).
  std::optional<std::size_t> position;
  std::string statement, primary, after;
  // The connection cannot do what was asked at all (describe or analyse a statement); nothing was sent.
  bool unavailable = false;
};

// A statement the server read (`Session::analyse`), as the session hands it back: the only way to
// run what was read. `statement` is the text that was read; `view` the session's own object that
// holds the server's reading (PostgreSQL: a temporary view of the statement, whose columns are
// named by position), empty where the session runs the text as given; `columns` the statement's
// result columns, under its own names. Valid in the transaction it was read in only.
struct CheckedStatement {
  std::string statement;
  std::string view;
  std::vector<Column> columns;
};

// A statement as the server read it: the tree in the server's text form (held by `holder`, the
// client's own copy of the server's answer, which may be many times the statement's size), where
// the statement starts (in characters) in the text whose places the tree's locations count, and
// the handle through which what was read runs.
struct ServerReading {
  std::string_view tree;
  std::shared_ptr<const void> holder;
  std::size_t statement_at = 0;
  CheckedStatement checked;
  std::uint32_t view = 0;  // the object the tree was read from, where the engine names one
  // The byte of the statement a location of the tree (counted from the start of the text the tree
  // was made of) stands for, -1 for none, where the session sent the server another text than the
  // statement; unset: the statement as it is, from `statement_at` on.
  std::function<long(long)> statement_location;
};

// One value of a bulk-load row, typed for its column. `null` sends the column kind's NULL.
struct BulkValue {
  enum class Kind : std::uint8_t { Integer, Float, Bit, Date, DateTime, Text };
  Kind kind = Kind::Text;
  bool null = false;
  std::int64_t integer = 0;  // Integer; Bit as 0 or 1
  double real = 0;           // Float
  std::int32_t days = 0;     // Date, DateTime: days since 1900-01-01 (negative before)
  std::uint32_t ticks = 0;   // DateTime: 1/300 seconds since that day's midnight
  std::string text;          // Text, UTF-8
};

// A bulk load into one table, opened by `Session::begin_bulk_load`: rows are sent one by one in
// the table's column order (the identity column left out) and kept only once `finish` succeeds.
// A value whose kind its column does not take, or a NULL for a NOT NULL column, is refused by
// `send_row` before anything of the row is sent. Dropping an unfinished load abandons it.
class BulkLoad {
 public:
  virtual ~BulkLoad() = default;
  virtual std::expected<void, std::string> send_row(std::span<const BulkValue> row) = 0;
  virtual std::expected<std::uint64_t, std::string> finish() = 0;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual Engine engine() const = 0;
  // How this connection reads literals (see SqlDialect).
  virtual SqlDialect dialect() const = 0;
  // Runs one statement with its parameters bound (never spliced into the text); its first
  // result's rows stream through the answer, which must be dropped before the next call. The
  // error is the client's own text.
  virtual std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql,
                                                                 std::span<const Param> params = {}) = 0;
  // Runs one statement as a call of the server's statement procedure, its parameters apart from
  // its text even when there are none (SQL Server: sp_executesql, the parameters named @P1, @P2,
  // ... and declared nvarchar(max)); its first result streams as from query(). Engines without
  // such a procedure run it as query().
  virtual std::expected<std::unique_ptr<Rows>, QueryError> call(std::string_view sql,
                                                                std::span<const Param> params = {}) {
    return query(sql, params);
  }
  // As call(), for a statement whose results are discarded: the sum of the row counts the server
  // reported.
  virtual std::expected<std::uint64_t, std::string> call_counted(std::string_view sql,
                                                                 std::span<const Param> params = {}) {
    auto rows = query(sql, params);
    if (!rows) return std::unexpected(rows.error().text);
    RowBlock block;
    for (;;) {
      auto n = (*rows)->fetch(block, 256);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return 0;
    }
  }
  // The result columns a statement would give, found without running it; the statement's
  // failure is the one query() would answer. Engines that cannot tell: "not available".
  virtual std::expected<std::vector<Column>, QueryError> describe(std::string_view sql) {
    (void)sql;
    QueryError e{"describing a statement is not available on this connection"};
    e.unavailable = true;
    return std::unexpected(std::move(e));
  }
  // The rows of a SELECT (whose columns describe() gave) through the engine's bulk path where it
  // has one (PostgreSQL: COPY … TO STDOUT in the binary form), with the same columns and cell
  // bytes as query(select) streams; other engines run query(select). A failure of the
  // statement before its first row is answered here, as query() answers it.
  virtual std::expected<std::unique_ptr<Rows>, QueryError> copy_out(std::string_view select,
                                                                    const std::vector<Column>& columns) {
    (void)columns;
    return query(select);
  }
  // The server's own reading of a statement, made without running it: PostgreSQL's analysed tree
  // (postgres_analysed.h), kept by the server as a temporary view of the statement. Once per
  // transaction begun by begin_writable_for_checked_view(), before any other statement of it
  // runs; the transaction is read-only from then on. What was read runs through the answer's
  // `checked` (run_checked, copy_out_checked, count_checked), whatever is created meanwhile.
  // `column_names`: the statement's result columns, one name each, where the caller knows them
  // (the statement is then not described again); empty: the session describes it.
  // Engines that cannot tell: "not available".
  virtual std::expected<ServerReading, QueryError> analyse(std::string_view sql,
                                                           std::span<const std::string> column_names) {
    (void)sql, (void)column_names;
    return std::unexpected(QueryError{"reading a statement as the server does is not available on this connection"});
  }
  // The rows of a statement that was read, as query() of its text would stream them.
  virtual std::expected<std::unique_ptr<Rows>, QueryError> run_checked(const CheckedStatement& checked) {
    return query(checked.statement);
  }
  // The rows of a statement that was read through the engine's bulk path, as copy_out() of its text.
  virtual std::expected<std::unique_ptr<Rows>, QueryError> copy_out_checked(const CheckedStatement& checked) {
    return copy_out(checked.statement, checked.columns);
  }
  // One row, one column: how many rows a statement that was read gives.
  virtual std::expected<std::unique_ptr<Rows>, QueryError> count_checked(const CheckedStatement& checked) {
    return query("SELECT COUNT(*) FROM (" + checked.statement + ") AS _checked");
  }
  // Runs statements whose results are discarded.
  virtual std::expected<void, std::string> execute(std::string_view sql) = 0;
  // Runs statements whose results are discarded and answers the sum of the row counts the
  // server reported for them.
  virtual std::expected<std::uint64_t, std::string> execute_counted(std::string_view sql) {
    auto r = execute(sql);
    if (!r) return std::unexpected(r.error());
    return 0;
  }
  // Opens a bulk load into `table` (a plain name, quoted here).
  virtual std::expected<std::unique_ptr<BulkLoad>, std::string> begin_bulk_load(std::string_view table) {
    return std::unexpected("bulk loads into " + std::string(table) + " are not available on this connection");
  }
  // Starts a transaction in which nothing can be written from its first statement on (SQL Server:
  // one that is always rolled back), and ends it.
  virtual std::expected<void, std::string> begin_read_only() = 0;
  virtual void end_read_only() = 0;
  // As begin_read_only(), for a custom query that analyse() reads first: where the engine keeps its
  // reading as an object of the transaction (PostgreSQL's temporary view), the transaction may make
  // that object and nothing else, and is read-only from then on (every other statement, a describe
  // too, runs read-only before it). Ended by end_read_only().
  virtual std::expected<void, std::string> begin_writable_for_checked_view() { return begin_read_only(); }
  // Whether the statements judged in the read-only scope read a table or view the user chose by
  // name (else a custom query), so that a refusal of the engine's own judgement (SQLite's
  // authorizer) names that table or view in its words; engines that judge no table read ignore it.
  virtual void judge_as_table_read(bool table) { (void)table; }
  // Fills the type names the result columns left open (types the session knows only by number),
  // once their rows have been read.
  virtual void resolve_type_names(std::vector<Column>&) {}
  // The engine's code of the last failed call (statement, execute or fetch of its rows), asked
  // right after the failure; empty when the engine gave none: SQLSTATE (PostgreSQL), error number
  // (MySQL/MariaDB, SQL Server), extended result code (SQLite).
  virtual std::string error_code() const { return {}; }
  // Whether the connection was lost under the last failed call, by the engine's client's own state
  // (the network or the server went; never read from the failure's words), asked right after it.
  virtual bool connection_lost() const { return false; }
  virtual std::shared_ptr<Canceller> canceller() = 0;
};

// Reads every row of a result (for small results: catalogue queries, previews).
std::expected<RowBlock, std::string> read_all(Rows& rows);
// Reads what is left of a result, rows dropped, so that the statement ends by itself and every
// statement after it in the batch has run: the error of any of them.
std::expected<void, std::string> read_to_end(Rows& rows);

}  // namespace kv::database
