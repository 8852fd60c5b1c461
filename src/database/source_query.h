// The statement that reads one database source (a table or a custom query, under a row filter)
// for the command that reads it: the checks made before anything is sent (engine, the filter as
// SQL, the custom-query check, identifier quoting), what only the server can tell (its literal
// rules, SQL Server's columns the client cannot read), the statements themselves in the use's
// shape (source_wording.h), the read-only transaction a custom query runs in, and the use's
// wording of what failed. A plan is a value: copy it to another thread; a copy is bound to one
// session, and goes through the steps of its read there (BoundSource, below).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/engine_operations.h"
#include "database/failure.h"
#include "database/session.h"
#include "database/source_wording.h"
#include "records/database_config.h"
#include "records/filter_config.h"

namespace kv::database {

class BoundSource;
class BegunSource;
class CheckedSource;

struct SourceSpec {
  records::DatabaseConfig config;
  std::optional<std::string> table_name;
  std::optional<std::string> query;  // takes precedence over table_name
  std::optional<records::RowFilter> filter;
  std::optional<std::uint32_t> row_limit;  // the preview's rows; 100 when absent
};

// Why a source cannot be read as asked: the failure as the preview and the count give it (its
// whole text, stage and code) and, when the filter could not become SQL, the filter's own text
// (the failure's text is then "Invalid filter: " and that text).
struct SourceError {
  CommandError failure;
  std::optional<std::string> filter_error;
};

class SourceQuery {
 public:
  // The checks that need no server, in this order: the filter as a WHERE part in the engine's
  // default literal rules ("Invalid filter: …"; a filter's own faults are found also where the
  // engine is unknown), the engine ("Unsupported database type"), then
  // the custom query's check, or "Either table_name or query must be provided", or the table
  // name's quoting.
  static std::expected<SourceQuery, SourceError> plan(SourceSpec spec, SourceUse use);

  // On an open session: the WHERE part again where the server reads literals differently; a
  // custom query's columns named by position from the
  // server's description of the query alone (once, where the engine describes one: `query_columns`;
  // a query the server cannot read fails here, in its own words, as its statements would), and
  // where a name repeats the statements name them by position (engine_operations.h,
  // `query_by_position`) and the WHERE part finds the filter's columns so; and (once, where the use
  // and the engine have them) the engine's column guards: a custom query that returns columns the
  // client cannot read is refused, a table's select list converts them to text. Where the use reads
  // cells and the engine reads some columns in another form, those columns are read in that form,
  // known from the query's description (a table's select is described once). Where the engine
  // describes a custom query inside its check (`describes_in_check`), the naming and the forms wait
  // for its check (BegunSource::check).
  // The plan goes into the bound source, the first of the steps that lead to its statements'
  // runs (BoundSource, BegunSource, CheckedSource).
  std::expected<BoundSource, SourceError> bind(Session& session) &&;

  // The source's own names of the result's columns, by position: a custom query's as the server
  // described the query alone (repeated names and all), else the result's own. The names every
  // path shows and finds are these made unique (filter/header_index.h).
  std::vector<std::string> column_names(const std::vector<Column>& result) const;

  // The statement that reads the rows, and the count statement (empty where the use has none).
  std::string select() const { return placed_select().text; }
  // The select as the user is shown it ("query_used"): the source in the use's shape, with the
  // filter and the limit, as the engine's server reads it; without the reading of its columns in
  // the engine's forms, and without the engine's own statement over what its check read.
  std::string shown_select() const { return placed(filled_select(), true).text; }
  std::string count() const { return placed_count().text; }
  // A table's select limited to the rows stored in pages [first, end) (to the last page when
  // `end` is absent), with the WHERE part's condition: an engine that reads a table in page
  // ranges only (engine_operations.h).
  std::string select_pages(std::uint64_t first, std::optional<std::uint64_t> end) const;
  const std::string& quoted_table() const { return quoted_table_; }  // empty for a custom query

  bool read_only() const { return spec_.query.has_value(); }  // a custom query runs read-only
  Engine engine() const { return engine_; }
  SourceUse use() const { return use_; }
  const records::DatabaseConfig& config() const { return spec_.config; }
  const EngineWording& wording() const { return engine_operations(engine_).wording(use_); }
  // Whether the select reads result column `i` in the server's text form (types the engine's
  // binary readers do not know).
  bool reads_text_form(std::size_t i) const;
  // SQL Server table columns the select list converts to text: (name, type), in table order.
  const std::vector<std::pair<std::string, std::string>>& converted_columns() const { return converted_; }

  // A statement of this source that failed to start, or whose rows failed to read, worded for the use.
  CommandError statement_failure(const QueryError& error, const Session& session) const;
  // The client's text of a statement of this source that failed; where the server gives the place
  // of the failure in a custom query's statement, the failure with that place in the user's own
  // text (its line and column, and that line marked under it), never the statement around it.
  std::string failure_text(const QueryError& error) const;
  CommandError read_failure(const std::string& error, const Session& session) const;

 private:
  friend class BegunSource;
  friend class CheckedSource;

  SourceSpec spec_;
  SourceUse use_ = SourceUse::Preview;
  Engine engine_{};                 // set by `plan`
  bool backslash_escapes_ = false;  // the literal rules the WHERE part was written in
  std::string where_;               // " WHERE …" or nothing
  std::string query_text_;          // the custom query as the use sends it
  std::string quoted_table_;
  std::string select_list_ = "*";
  bool guarded_ = false;
  std::vector<std::pair<std::string, std::string>> converted_;
  bool described_ = false;
  // Each result column's name and how it is read (the engine's column forms); empty when every
  // column is read as it is.
  std::vector<std::pair<std::string, ColumnReading>> text_form_;
  bool named_ = false;                      // a custom query's columns were asked of the server
  std::vector<Column> query_described_;     // as the server described them (none where it did not)
  std::vector<std::string> query_columns_;  // their names, by position (none where not described)
  bool by_position_ = false;                // the statements name them by position

  // bind() on the session, the plan kept.
  std::expected<void, SourceError> bind_here(Session& session);
  // BegunSource::check: the statement the check read, where the engine runs it through its reading.
  std::expected<std::optional<CheckedStatement>, SourceError> check_reading(Session& session);
  // Whether the statement the check reads is the count (a custom query's, for the count command),
  // else the select.
  bool checks_count() const { return read_only() && use_wording(use_).count_alone; }
  // Sends a statement of this source the way the use sends it.
  std::expected<std::unique_ptr<Rows>, QueryError> run(Session& session, std::string_view sql) const;
  // Whether the statement is judged as a custom query is (the server's check): a custom query, or
  // a table of an engine that judges table reads.
  bool judged() const;

  // A custom query's columns named (once), then, where the use reads cells in the engine's column
  // forms, each column's form (once).
  std::expected<void, SourceError> describe_columns(Session& session);
  std::expected<void, SourceError> name_columns(Session& session);
  // The names of the select's columns as its shape over the described query names them.
  std::vector<std::string> select_column_names() const;
  // The statement the use sends first: a custom query's count for the count command, else the
  // select (a table's too).
  std::string first_statement() const;
  // The WHERE part of the filter in `dialect`, its columns by position where the statements name them so.
  std::expected<std::string, SourceError> where_in(const SqlDialect& dialect) const;
  // The custom query as the statements hold it: as given, or inside the shape that names its
  // columns by position.
  PlacedStatement placed_query() const;
  PlacedStatement placed_select() const;
  PlacedStatement placed_count() const;
  // The select's shape filled in, and a statement with the query placed as the engine's server
  // reads it (engine_operations.h: `place_query`).
  PlacedStatement filled_select() const;
  PlacedStatement placed(PlacedStatement statement, bool ordered) const;
  // `statement` with the columns of `text_form_` read in text form.
  PlacedStatement in_text_form(PlacedStatement statement) const;
};

// The read-only transaction of every read, by name as by custom query, ended when the scope ends.
// A custom query's transaction first makes the engine's reading of it (BegunSource::check; see
// Session::begin_writable_for_checked_view). Used on the session's thread.
class ReadOnlyScope {
 public:
  ReadOnlyScope(ReadOnlyScope&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
  ReadOnlyScope& operator=(ReadOnlyScope&&) = delete;
  ~ReadOnlyScope();

 private:
  friend class BoundSource;
  friend class SideRead;
  // The begin's failure is worded for the use ("Query failed: …", "Count failed: …").
  static std::expected<ReadOnlyScope, CommandError> begin(Session& session, const SourceQuery& query);
  explicit ReadOnlyScope(Session* session) : session_(session) {}
  Session* session_ = nullptr;
};

// A source's read goes through these steps, each made only by the one before, so that nothing of
// it runs out of order: the plan bound to a session (SourceQuery::bind), its read-only transaction
// begun (BoundSource::begin), its statement judged (BegunSource::check), and only then run
// (CheckedSource). Each step owns the plan; the session stays the caller's and must outlive them.
// Used on the session's thread.

// A plan bound to a session, nothing of its transaction begun yet.
class BoundSource {
 public:
  BoundSource(BoundSource&&) = default;
  BoundSource(const BoundSource&) = delete;
  const SourceQuery& query() const { return query_; }
  // Begins the read's transaction: read-only from its first statement; for a custom query of an
  // engine that checks it on the server, one that may first make the engine's reading of it and
  // nothing else (Session::begin_writable_for_checked_view). The failure is worded for the use
  // ("Query failed: …", "Count failed: …").
  std::expected<BegunSource, CommandError> begin() &&;

 private:
  friend class SourceQuery;
  BoundSource(SourceQuery query, Session& session) : query_(std::move(query)), session_(&session) {}
  SourceQuery query_;
  Session* session_;
};

// A read whose transaction is open, its statement not yet judged; the transaction ends with it.
class BegunSource {
 public:
  // A custom query's reading by its engine, asked on the session before any statement of it runs,
  // where the engine gives one without running it: PostgreSQL's analysed tree of the one statement
  // the use sends first (the select; the count command's count), which the runs then run as it was
  // read (the rows, and the export's count of them), the transaction read-only from the view's
  // making on; SQLite's prepare of the select under the authorizer of the read-only transaction. A
  // refusal is the check's failure; a statement the server cannot read fails as its run would.
  // Nothing for a table, MySQL or SQL Server (their lexer's allow-lists hold). Where the engine
  // describes a custom query inside its check, the query's columns are named and their forms found
  // first, in the same transaction. A table read by name is judged first where its engine judges
  // some such reads (`check_table_read`: PostgreSQL, for a role that reaches outside the database).
  // A check that fails leaves the transaction here, ended when this is dropped.
  std::expected<CheckedSource, SourceError> check() &&;

 private:
  friend class BoundSource;
  BegunSource(SourceQuery query, Session& session, ReadOnlyScope scope)
      : query_(std::move(query)), session_(&session), scope_(std::move(scope)) {}
  SourceQuery query_;
  Session* session_;
  ReadOnlyScope scope_;
};

class SideRead;

// A read that was judged: the only way to run a source's statements. Its transaction (where it
// began one) ends with it, after the rows it ran were dropped.
class CheckedSource {
 public:
  const SourceQuery& query() const { return query_; }
  Session& session() const { return *session_; }
  // The rows of the select and of the count, sent the way the use sends them: a statement the
  // check read runs as it was read.
  std::expected<std::unique_ptr<Rows>, QueryError> run_select() const;
  std::expected<std::unique_ptr<Rows>, QueryError> run_count() const;
  // The select's rows through the engine's bulk path (Session::copy_out), described first.
  std::expected<std::unique_ptr<Rows>, QueryError> copy_out_select() const;
  // The same table read on another session of its source (a count beside the rows): its check
  // judged the table, whichever session reads it. None for a custom query, whose checked statement
  // lives in its own transaction only.
  std::optional<SideRead> beside() const;

 private:
  friend class BegunSource;
  friend class SideRead;
  CheckedSource(SourceQuery query, Session& session, std::optional<ReadOnlyScope> scope)
      : query_(std::move(query)), session_(&session), scope_(std::move(scope)) {}
  SourceQuery query_;
  Session* session_;
  std::optional<ReadOnlyScope> scope_;  // none where the session's transaction is another's
  // The statements the check read, where the engine runs them through its reading: the select, or
  // the count (the count command's).
  std::optional<CheckedStatement> select_, count_;
};

// A checked table read, for another session of its source (CheckedSource::beside); a value: copy
// it to the thread that reads.
class SideRead {
 public:
  // The read on `session`: in a read-only transaction of its own (`own_transaction`, ended with the
  // read; its begin's failure worded for the use), or in the one the session is in (the rows'
  // snapshot).
  std::expected<CheckedSource, CommandError> open(Session& session, bool own_transaction) const;

 private:
  friend class CheckedSource;
  explicit SideRead(SourceQuery query) : query_(std::move(query)) {}
  SourceQuery query_;
};

}  // namespace kv::database
