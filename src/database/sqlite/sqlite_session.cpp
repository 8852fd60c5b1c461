// SQLite sessions: the file opened read-only and never created or changed, read through SQLite's
// locks in one read transaction (one snapshot for every statement of the session, whatever other
// programs write meanwhile), only regular files opened, double-quoted texts read as names only,
// one statement per call (anything after it refused), statements that could write refused, and
// sqlite3_interrupt from other threads.
// A judged read's scope (a custom query's, or a table's chosen by name) puts SQLite's own
// authorizer on the connection: it names every table, function and pragma as SQLite resolved them,
// and lets through only what a read needs; the columns the file's schema computes when they are
// read are judged by it too (sqlite_schema_check.h).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/query_dialect.h"
#include "database/sql_text.h"
#include "database/sqlite/sqlite_schema_check.h"
#include "database/sqlite/sqlite_session.h"
#include "database/sqlite/sqlite_tables.h"
#include "env/env.h"

namespace kv::database {

namespace {

// The modules whose tables a read may read: each reads only its own tables in the file (its
// shadow tables, whose reads the authorizer is asked about too) and calls nothing of the file's
// schema but a content table it names (read through a statement the authorizer judges, and judged
// beforehand as a read of it by name: judge_full_text_content).
constexpr std::string_view kReadModules[] = {"fts3",      "fts4",  "fts4aux",   "fts5",
                                             "fts5vocab", "rtree", "rtree_i32", "geopoly"};

// What a custom query, or the read of a table or view the user chose by name, may do on the
// connection while SQLite prepares its statement (and while the statement's modules prepare their
// own): SELECT; reads of the file's tables and views (those SQLite's table list names a table, view
// or shadow table), of the tables of the modules above, and of common table expressions and
// subqueries; RECURSIVE; the table-valued functions json_each and json_tree; the functions of the
// dialect's allow-list; and the statements a module prepares on its own shadow tables (never run:
// the connection is read-only, and only a statement SQLite calls read-only is run). Every other
// action is refused, its reason kept for the statement's failure; pragmas are refused as the
// virtual tables that read them, and a pragma a module runs for itself does nothing. The columns
// the file computes with a function a query may not call are refused too; while those columns'
// expressions are judged, the columns they read are noted instead.
struct ReadRules {
  std::vector<std::string> readable;                          // ASCII letters in lower case
  std::vector<std::string> shadow;                            // the file's shadow tables
  std::vector<std::string> modules;                           // the connection's modules (eponymous tables' names)
  std::map<std::string, std::string> virtual_of;              // the file's other virtual tables: their modules
  std::map<std::int64_t, std::string> table_at_page;          // the file's tables by their first page
  std::vector<std::pair<std::string, ContentTable>> content;  // full-text tables and what they read
  std::map<std::string, std::string> type_of;                 // the file's tables and views: table list's type
  RefusedColumns refused_columns;
  bool table_read = false;              // the statements read a table or view chosen by name
  std::string refusal;                  // of the statement being prepared, the first one
  std::string function, reason;         // the first function refused in it, and why
  JudgedExpression* judging = nullptr;  // a computed column being judged

  static bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
  }
  // Whether a name SQLite read unqualified, for its rows alone, may be a virtual table: one of the
  // file's that a read may not read, or one a module or pragma makes under its own name.
  bool may_be_virtual(const std::string& name) const {
    return virtual_of.contains(name) || has(modules, name) || name.starts_with("pragma_");
  }

  int refuse(std::string text) {
    if (refusal.empty()) refusal = std::move(text);
    return SQLITE_DENY;
  }
  // Why a query may not call the function `name` (as SQLite names it); none where it may.
  static std::optional<std::string> call_refused(const std::string& name) {
    if (const WordGroup* g = group_of(kSqliteQueries.functions, text::to_upper(name)))
      return "it " + std::string(g->reason);
    if (group_of(kSqliteQueries.allowed_functions, text::to_upper(name))) return std::nullopt;
    return std::string(kAllowedFunctionsWording);
  }
  // A statement's program calls `name`, which the authorizer was never asked about: SQLite computes
  // a generated column where a join's USING or NATURAL compares it. Worded for the column of the
  // tables the program reads (`opened`) that the file computes with that function, where one is.
  std::string refuse_computed_call(const std::string& name, const std::string& why,
                                   const std::vector<std::string>& opened) const {
    const ColumnRefusal* found = nullptr;
    for (int pass = 0; pass < 3 && !found; ++pass)
      for (const auto& [key, r] : refused_columns) {
        const bool in_opened = std::ranges::find(opened, text::ascii_lower(r.table)) != opened.end();
        const bool same = text::ascii_lower(r.function) == text::ascii_lower(name);
        if (r.column != "*" && (pass == 0 ? in_opened && same : pass == 1 ? same : in_opened)) {
          found = &r;
          break;
        }
      }
    if (found) return found->for_join(table_read);
    const std::string what = "SQLite would call " + name +
                             " for a column it computes without naming it (a generated "
                             "column a join's USING or NATURAL compares), and " +
                             why;
    if (table_read) return "The table or view cannot be read: " + what + ".";
    return "Custom query may not call " + name + ": " + what + "; join with ON on other columns.";
  }
  // A function refused; while a computed column is judged, noted and let through, so that SQLite
  // goes on to name every column the expression reads (the statement never runs).
  int refuse_call(const std::string& name, std::string why, std::string_view advice, const char* inner) {
    if (function.empty()) function = name, reason = why;
    if (judging) return SQLITE_OK;
    if (table_read)
      return refuse((inner ? "The view " + std::string(inner) + " cannot be read: its definition calls "
                           : std::string("The table cannot be read: SQLite would call ")) +
                    name + ", and " + why + "; read the tables it reads with a custom query of allowed functions.");
    return refuse("Custom query may not call " + name + (inner ? " (in " + std::string(inner) + ")" : "") + ": " + why +
                  (advice.empty() ? std::string() : "; " + std::string(advice)) + ".");
  }
  int refuse_virtual(const std::string& name, const char* inner) {
    if (table_read) {
      const auto module = virtual_of.find(text::ascii_lower(name));
      const bool known = module != virtual_of.end();
      const std::string kind = "a pragma, a table-valued function or a module's table";
      std::string text = inner ? "The view " + std::string(inner) + " cannot be read: its definition reads " + name +
                                     (known ? ", a virtual table of the module " + module->second
                                            : ", a virtual table (" + kind + ")") +
                                     " that"
                               : "The table " + name + " cannot be read: SQLite reads it " +
                                     (known ? "through the module " + module->second + " (a virtual table)"
                                            : "as a virtual table (" + kind + ")") +
                                     ", which";
      return refuse(std::move(text) +
                    " may read more than the file's own tables; of the modules' tables, those of full-text search "
                    "(FTS3, FTS4, FTS5) and R*Tree indexes are read.");
    }
    return refuse("Custom query may not read " + name + (inner ? " (in " + std::string(inner) + ")" : "") +
                  ": SQLite reads it as a virtual table (a pragma, a table-valued function or a module's table), not "
                  "a table or view of the file; read the file's own tables and views (of the table-valued "
                  "functions, json_each and json_tree may be read; of the modules' tables, those of full-text "
                  "search and R*Tree indexes).");
  }
};

// SQLite compares names without the case of ASCII letters only.
std::string lower(const char* s) { return s ? text::ascii_lower(s) : std::string(); }

// What an action other than a read does, in words.
std::string_view action_words(int action) {
  switch (action) {
    case SQLITE_INSERT:
      return "writes rows into";
    case SQLITE_UPDATE:
      return "changes rows of";
    case SQLITE_DELETE:
      return "deletes rows of";
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return "opens or closes another database file";
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return "begins or ends a transaction";
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
      return "maintains or alters";
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
      return "drops";
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
      return "creates";
    default:
      return "does something other than read";
  }
}

int authorize(void* arg, int action, const char* a, const char* b, const char* database, const char* inner) {
  auto* rules = static_cast<ReadRules*>(arg);
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ: {
      const std::string table = lower(a);
      // No column: a FROM item read for its rows alone (count(*)), named as the query wrote it.
      const bool rows_alone = !b || !*b;
      if (rules->judging) {
        if (!rows_alone) rules->judging->reads.emplace_back(b);
        return SQLITE_OK;
      }
      for (const std::string_view column : {std::string_view(b ? b : ""), std::string_view("*")}) {
        const auto refused = rules->refused_columns.find(schema_column_key(a ? a : "", column));
        if (refused != rules->refused_columns.end())
          return rules->refuse(rules->table_read ? refused->second.for_table() : refused->second.for_query());
      }
      // The program's own common table expression that names a query's columns by position is
      // read for its rows (a count of a query whose rows are ordered): no table of the file can
      // stand under its name in the statement it wraps.
      if (table == "json_each" || table == "json_tree" || table == kByPositionName ||
          ReadRules::has(rules->readable, table))
        return SQLITE_OK;
      // Unqualified and no virtual table's name: a common table expression or a subquery, whose
      // own reads were asked where it reads them.
      if (rows_alone && !database && !rules->may_be_virtual(table)) return SQLITE_OK;
      return rules->refuse_virtual(a ? a : "", inner);
    }
    case SQLITE_FUNCTION: {
      const std::string name = b ? b : "";
      const auto why = ReadRules::call_refused(name);
      if (!why) return SQLITE_OK;
      const bool listed = group_of(kSqliteQueries.functions, text::to_upper(name)) != nullptr;
      return rules->refuse_call(name, *why, listed ? kRefusedFunctionAdvice : std::string_view(), inner);
    }
    // SQLite declares a virtual table's columns (json_each's too) through its schema table, which
    // writes nothing here.
    case SQLITE_UPDATE:
      if (lower(a) == "sqlite_master" || lower(a) == "sqlite_temp_master") return SQLITE_IGNORE;
      [[fallthrough]];
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      // A module prepares the statements that keep its shadow tables along with its table.
      if (ReadRules::has(rules->shadow, lower(a))) return SQLITE_OK;
      break;
    case SQLITE_PRAGMA:
      return SQLITE_IGNORE;
    default:
      break;
  }
  const std::string what = std::string(action_words(action)) + (a ? " " + std::string(a) : "") +
                           (inner ? " (in " + std::string(inner) + ")" : "");
  if (rules->table_read)
    return rules->refuse("The table or view cannot be read: SQLite reads it as a statement that " + what +
                         ", which a read does not do.");
  return rules->refuse("Custom query must only read data: SQLite reads an action in it that " + what +
                       "; write one SELECT of the file's tables and views.");
}

// The connection handle for the interrupt; cleared under the lock before the connection closes.
// `stopped` stays set: sqlite3_interrupt does nothing while no statement runs, so a cancel that
// comes just before a statement starts would be lost; the progress handler stops it instead.
struct InterruptHandle {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::atomic<bool> stopped{false};
};

int stop_if_cancelled(void* handle) {
  return static_cast<InterruptHandle*>(handle)->stopped.load(std::memory_order_relaxed) ? 1 : 0;
}

// Another program writing the file locks readers out while it commits (a rollback-journal file,
// from the moment its commit starts until it ends; a WAL-mode file while it is recovered). A read
// that meets such a lock waits for it a while, as every reader of a shared file does, instead of
// failing at once with "database is locked"; a cancel ends the wait.
constexpr int kLockWaitMs = 5000;
constexpr int kLockStepMs = 10;

int wait_for_lock(void* handle, int tries) {
  if (handle && static_cast<InterruptHandle*>(handle)->stopped.load(std::memory_order_relaxed)) return 0;
  if (tries >= kLockWaitMs / kLockStepMs) return 0;
  sqlite3_sleep(kLockStepMs);
  return 1;
}

// Stops the running statement and every later one of the session (a cancelled session is given up).
class SqliteCanceller final : public Canceller {
 public:
  explicit SqliteCanceller(std::shared_ptr<InterruptHandle> h) : handle_(std::move(h)) {}
  std::expected<void, std::string> cancel() override {
    std::lock_guard lk(handle_->mu);
    handle_->stopped.store(true, std::memory_order_relaxed);
    if (handle_->db) sqlite3_interrupt(handle_->db);
    return {};
  }

 private:
  std::shared_ptr<InterruptHandle> handle_;
};

// The result columns of a prepared statement, in order.
std::vector<Column> statement_columns(sqlite3_stmt* stmt) {
  std::vector<Column> columns;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    Column c;
    const char* name = sqlite3_column_name(stmt, i);
    c.name = name ? name : "unknown";
    const char* decl = sqlite3_column_decltype(stmt, i);
    c.type_name = decl ? decl : "";
    columns.push_back(std::move(c));
  }
  return columns;
}

class SqliteRows final : public Rows {
 public:
  // `rules`: the authorizer's of the read-only scope, whose refusal of a statement a module
  // prepares while the rows are read (a full-text table's read of its content) is the failure.
  SqliteRows(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<ReadRules> rules)
      : db_(db), stmt_(stmt), columns_(statement_columns(stmt)), rules_(std::move(rules)) {}
  ~SqliteRows() override { sqlite3_finalize(stmt_); }
  const std::vector<Column>& columns() const override { return columns_; }

  // Cells keep their storage class as the cell kind; integers and reals as 8 host-order bytes.
  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t rows = 0;
    while (rows < max_rows && !done_) {
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) {
        done_ = true;
        break;
      }
      if (rc != SQLITE_ROW) {
        done_ = true;
        if (rules_ && !rules_->refusal.empty()) return std::unexpected(rules_->refusal);
        return std::unexpected(std::string(sqlite3_errmsg(db_)));
      }
      for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
        const int type = sqlite3_column_type(stmt_, c);
        switch (type) {
          case SQLITE_NULL:
            block.add_null();
            break;
          case SQLITE_INTEGER: {
            const sqlite3_int64 v = sqlite3_column_int64(stmt_, c);
            block.add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v), SQLITE_INTEGER);
            break;
          }
          case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(stmt_, c);
            block.add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v), SQLITE_FLOAT);
            break;
          }
          default: {
            const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt_, c))
                                                : sqlite3_column_blob(stmt_, c);
            const int n = sqlite3_column_bytes(stmt_, c);
            block.add(std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)),
                      static_cast<std::uint8_t>(type));
          }
        }
      }
      ++rows;
    }
    return rows;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::vector<Column> columns_;
  std::shared_ptr<ReadRules> rules_;
  bool done_ = false;
};

class SqliteSession final : public Session {
 public:
  explicit SqliteSession(sqlite3* db) : handle_(std::make_shared<InterruptHandle>()) {
    handle_->db = db;
    sqlite3_progress_handler(db, 1000, &stop_if_cancelled, handle_.get());
    sqlite3_busy_handler(db, &wait_for_lock, handle_.get());
    canceller_ = std::make_shared<SqliteCanceller>(handle_);
  }
  ~SqliteSession() override {
    sqlite3* db;
    {
      std::lock_guard lk(handle_->mu);
      db = handle_->db;
      handle_->db = nullptr;
    }
    sqlite3_close_v2(db);
  }

  Engine engine() const override { return Engine::Sqlite; }
  SqlDialect dialect() const override { return kSqliteOperations.dialect; }

  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    sqlite3* db = handle_->db;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    refused_ = false;
    if (rules_) rules_->refusal.clear();
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) {
      // A refusal of the authorizer fails the prepare (SQLITE_AUTH, or SQLITE_ERROR for a function).
      refused_ = rules_ && !rules_->refusal.empty();
      return std::unexpected(QueryError{refused_ ? rules_->refusal : sqlite3_errmsg(db), true});
    }
    auto refuse = [&](std::string text) {
      sqlite3_finalize(stmt);
      return std::unexpected(QueryError{std::move(text), true});
    };
    if (!stmt) return refuse("the statement is empty");
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p)
      if (!std::isspace(static_cast<unsigned char>(*p))) return refuse("only one statement can be run");
    if (!sqlite3_stmt_readonly(stmt))
      return refuse("the statement would change the database; only reading statements are run");
    if (auto unjudged = unjudged_call(stmt)) {
      refused_ = true;
      return refuse(std::move(*unjudged));
    }
    const int needed = sqlite3_bind_parameter_count(stmt);
    if (needed != static_cast<int>(params.size())) {
      sqlite3_finalize(stmt);
      return std::unexpected(QueryError{"the statement needs " + std::to_string(needed) + " parameters but " +
                                        std::to_string(params.size()) + " were given"});
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i])
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i]->data(), static_cast<int>(params[i]->size()),
                          SQLITE_TRANSIENT);
      else
        sqlite3_bind_null(stmt, static_cast<int>(i + 1));
    }
    return std::make_unique<SqliteRows>(db, stmt, rules_);
  }

  // The statement prepared (under the authorizer where the read-only scope set it) and its
  // columns read, nothing of it run.
  std::expected<std::vector<Column>, QueryError> describe(std::string_view sql) override {
    sqlite3* db = handle_->db;
    sqlite3_stmt* stmt = nullptr;
    refused_ = false;
    if (rules_) rules_->refusal.clear();
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      refused_ = rules_ && !rules_->refusal.empty();
      return std::unexpected(QueryError{refused_ ? rules_->refusal : sqlite3_errmsg(db), true});
    }
    if (!stmt) return std::vector<Column>{};
    auto unjudged = unjudged_call(stmt);
    auto columns = statement_columns(stmt);
    sqlite3_finalize(stmt);
    if (unjudged) {
      refused_ = true;
      return std::unexpected(QueryError{std::move(*unjudged), true});
    }
    return columns;
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    refused_ = false;
    char* err = nullptr;
    if (sqlite3_exec(handle_->db, std::string(sql).c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string text = err ? err : sqlite3_errmsg(handle_->db);
    sqlite3_free(err);
    return std::unexpected(std::move(text));
  }

  // The connection itself is read-only; the judged statements are prepared under the authorizer,
  // with the connection defensive. The file's schema is trusted to run what a read of it runs: the
  // authorizer judges every function a view calls, and each VIRTUAL generated column is judged
  // here, which is all of the schema a read evaluates (an untrusted schema would refuse every table
  // of a file whose schema calls a function SQLite does not call innocuous, json_extract among
  // them, wherever it stands).
  std::expected<void, std::string> begin_read_only() override {
    sqlite3* db = handle_->db;
    if (rules_) return {};
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    auto rules = std::make_shared<ReadRules>();
    rules->readable = {"sqlite_master", "sqlite_schema", "sqlite_temp_master", "sqlite_temp_schema"};
    auto columns = schema_of(*rules);
    if (!columns) return std::unexpected(std::move(columns.error()));
    rules_ = std::move(rules);
    sqlite3_set_authorizer(db, &authorize, rules_.get());
    judge(*columns);
    return {};
  }

  void judge_as_table_read(bool table) override {
    if (rules_) rules_->table_read = table;
  }

  // Under the read-only scope, a function the prepared statement's program calls that a query may
  // not call, though the authorizer never named it (SQLite computes a generated column that a
  // join's USING or NATURAL compares without asking it): the refusal. The program is SQLite's own
  // listing of the statement (EXPLAIN), prepared under the same authorizer and never run.
  std::optional<std::string> unjudged_call(sqlite3_stmt* stmt) {
    if (!rules_ || rules_->judging) return std::nullopt;
    const std::string sql = std::string("EXPLAIN ") + sqlite3_sql(stmt);
    sqlite3_stmt* program = nullptr;
    if (sqlite3_prepare_v2(handle_->db, sql.c_str(), -1, &program, nullptr) != SQLITE_OK || !program) {
      std::string text = "SQLite could not list what the statement runs (" + std::string(sqlite3_errmsg(handle_->db)) +
                         "), so it cannot be judged";
      sqlite3_finalize(program);
      return text;
    }
    static constexpr std::string_view kCalls[] = {"Function",   "PureFunc", "AggStep",
                                                  "AggInverse", "AggValue", "AggFinal"};
    std::vector<std::string> opened;
    std::optional<std::pair<std::string, std::string>> refused;  // the function, and why
    int rc;
    while ((rc = sqlite3_step(program)) == SQLITE_ROW) {
      const auto* op = reinterpret_cast<const char*>(sqlite3_column_text(program, 1));
      const std::string_view opcode = op ? op : "";
      if (opcode == "OpenRead") {
        const auto table = rules_->table_at_page.find(sqlite3_column_int64(program, 3));
        if (table != rules_->table_at_page.end()) opened.push_back(table->second);
      } else if (!refused && std::ranges::find(kCalls, opcode) != std::end(kCalls)) {
        // P4 of a call: "name(arguments)".
        const auto* p4 = reinterpret_cast<const char*>(sqlite3_column_text(program, 5));
        const std::string call = p4 ? p4 : "";
        const std::string name = call.substr(0, call.rfind('('));
        if (auto why = ReadRules::call_refused(name)) refused.emplace(name, std::move(*why));
      }
    }
    const std::string failure = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(handle_->db);
    sqlite3_finalize(program);
    if (!failure.empty())
      return "SQLite could not list what the statement runs (" + failure + "), so it cannot be judged";
    if (!refused) return std::nullopt;
    return rules_->refuse_computed_call(refused->first, refused->second, opened);
  }

  // The rows of a statement run before the authorizer is set, or its failure's text.
  std::expected<RowBlock, std::string> rows_of(std::string_view sql) {
    auto rows = query(sql, {});
    if (!rows) return std::unexpected(std::move(rows.error().text));
    return read_all(**rows);
  }

  // What the file's schema holds that a read reads or evaluates: SQLite's own table list (filtered
  // here: a condition on its columns makes SQLite read it several times over), the module of each
  // virtual table, the connection's modules, and the computed columns of each table; a table whose
  // statement cannot be read is refused whole.
  std::expected<std::vector<ComputedColumn>, std::string> schema_of(ReadRules& rules) {
    auto entries = rows_of("SELECT name, sql, rootpage FROM sqlite_schema WHERE type = 'table' AND sql IS NOT NULL");
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::map<std::string, std::string> module_of;
    std::vector<ComputedColumn> out;
    for (std::size_t r = 0; r < entries->rows(); ++r) {
      const std::string_view table = entries->cell(r, 0).bytes, sql = entries->cell(r, 1).bytes;
      if (auto module = virtual_table_module(sql)) {
        module_of.emplace(text::ascii_lower(table), std::move(*module));
        if (auto content = full_text_content(sql)) rules.content.emplace_back(std::string(table), std::move(*content));
        continue;
      }
      if (const Cell page = entries->cell(r, 2); page.bytes.size() == sizeof(std::int64_t)) {
        std::int64_t at = 0;
        std::memcpy(&at, page.bytes.data(), sizeof at);
        rules.table_at_page.emplace(at, text::ascii_lower(table));
      }
      auto found = computed_columns(table, sql);
      if (!found) {
        rules.refused_columns.emplace(schema_column_key(table, "*"),
                                      ColumnRefusal{std::string(table), "*", found.error(), {}});
        continue;
      }
      out.insert(out.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
    auto listed = rows_of("SELECT name, type, schema FROM pragma_table_list");
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (std::size_t r = 0; r < listed->rows(); ++r) {
      const std::string name = text::ascii_lower(listed->cell(r, 0).bytes);
      const std::string_view type = listed->cell(r, 1).bytes;
      if (listed->cell(r, 2).bytes == "main") rules.type_of.emplace(name, type);
      if (type == "shadow") rules.shadow.push_back(name);
      if (type == "table" || type == "view" || type == "shadow") {
        rules.readable.push_back(name);
      } else if (type == "virtual") {
        const auto module = module_of.find(name);
        const std::string used = module == module_of.end() ? std::string("(unknown)") : module->second;
        if (std::ranges::find(kReadModules, used) != std::end(kReadModules))
          rules.readable.push_back(name);
        else
          rules.virtual_of.emplace(name, used);
      }
    }
    auto modules = rows_of("SELECT name FROM pragma_module_list");
    if (!modules) return std::unexpected(std::move(modules.error()));
    for (std::size_t r = 0; r < modules->rows(); ++r)
      rules.modules.push_back(text::ascii_lower(modules->cell(r, 0).bytes));
    return out;
  }

  // Each computed column's expression prepared (never run) under the authorizer, as a query's own
  // expression.
  void judge(const std::vector<ComputedColumn>& columns) {
    std::vector<JudgedExpression> judged(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      rules_->judging = &judged[i];
      rules_->refusal.clear();
      rules_->function.clear();
      sqlite3_stmt* stmt = nullptr;
      const std::string& sql = columns[i].statement;
      if (sqlite3_prepare_v2(handle_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        judged[i].unreadable = rules_->refusal.empty() ? sqlite3_errmsg(handle_->db) : rules_->refusal;
      else if (!rules_->function.empty())
        judged[i].function = rules_->function, judged[i].reason = rules_->reason;
      sqlite3_finalize(stmt);
    }
    rules_->judging = nullptr;
    rules_->refusal.clear();
    rules_->function.clear();
    for (auto& [key, refusal] : refused_columns(columns, judged)) rules_->refused_columns.emplace(key, refusal);
    // A full-text table of external content reads its content's columns while its rows are read,
    // under the authorizer: one that reads a refused column is refused whole, before any row.
    for (const auto& [table, content] : rules_->content)
      for (const auto& column : content.columns) {
        const auto refused = rules_->refused_columns.find(schema_column_key(content.table, column));
        if (refused == rules_->refused_columns.end()) continue;
        const ColumnRefusal& r = refused->second;
        const std::string how = r.how.empty() ? "from " + r.table + "." + r.from : r.how;
        rules_->refused_columns.emplace(schema_column_key(table, "*"),
                                        ColumnRefusal{table, "*", how, r.table + "." + r.column, r.function});
        break;
      }
    judge_full_text_content();
  }

  // A full-text table of external content reads it with statements its module prepares while the
  // rows are read: their calls reach the authorizer, but not what SQLite computes without naming it
  // (a generated column a join's USING or NATURAL compares), and the listing of the user's
  // statement does not hold them. So the content is judged as a read of it by name: a table of the
  // file by the columns the module reads (above), a view as the read of the view by name is (under
  // the authorizer, and by its listing); a full-text table over anything else is refused whole.
  // A view may read a full-text table in turn: judged again until nothing more is refused.
  void judge_full_text_content() {
    const bool table_read = rules_->table_read;
    rules_->table_read = true;
    for (bool more = true; more;) {
      more = false;
      for (const auto& [table, content] : rules_->content) {
        if (rules_->refused_columns.contains(schema_column_key(table, "*"))) continue;
        const auto found = rules_->type_of.find(text::ascii_lower(content.table));
        const std::string type = found == rules_->type_of.end() ? std::string() : found->second;
        if (type == "table" || type == "shadow") continue;
        ColumnRefusal refusal{.table = table, .column = "*"};
        if (type == "view") {
          auto why = view_refusal(content.table);
          if (!why) continue;
          refusal.content = "the view " + content.table + ", which cannot be read either";
          refusal.because = std::move(*why);
        } else if (type == "virtual") {
          refusal.content = content.table + ", a virtual table, whose own reads this program cannot judge";
        } else {
          refusal.content = content.table + ", which is not a table or view of the file";
        }
        rules_->refused_columns.emplace(schema_column_key(table, "*"), std::move(refusal));
        more = true;
      }
    }
    rules_->table_read = table_read;
  }

  // Why the view `name` cannot be read by name (its read prepared under the authorizer and listed,
  // never run); none where it can.
  std::optional<std::string> view_refusal(const std::string& name) {
    rules_->refusal.clear();
    const std::string sql = "SELECT * FROM main." + double_quoted_name(name);
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::string> why;
    if (sqlite3_prepare_v2(handle_->db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      why = rules_->refusal.empty() ? std::string(sqlite3_errmsg(handle_->db)) : rules_->refusal;
    else if (stmt)
      why = unjudged_call(stmt);
    sqlite3_finalize(stmt);
    rules_->refusal.clear();
    rules_->function.clear();
    return why;
  }

  void end_read_only() override {
    sqlite3_set_authorizer(handle_->db, nullptr, nullptr);
    rules_.reset();
  }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }
  std::string error_code() const override {
    if (refused_) return std::to_string(SQLITE_AUTH);
    const int code = sqlite3_extended_errcode(handle_->db);
    return code == SQLITE_OK ? std::string() : std::to_string(code);
  }

 private:
  std::shared_ptr<InterruptHandle> handle_;
  std::shared_ptr<Canceller> canceller_;
  std::shared_ptr<ReadRules> rules_;  // while a read-only scope lasts
  bool refused_ = false;              // the last statement was refused by the authorizer
};

}  // namespace

namespace {

std::unexpected<ConnectError> open_failed(std::string text, int code = SQLITE_OK) {
  return std::unexpected(
      ConnectError{ConnectError::Kind::Failed, std::move(text), code == SQLITE_OK ? "" : std::to_string(code)});
}

// How the file is opened. Every file is read as every SQLite reader reads one that other programs
// may write, through its locks (a WAL-mode file through its "-wal" and "-shm" files, which SQLite
// makes beside it when no other connection has, or opens read-only where another program has
// them), so that a writer's commits and checkpoints never reach pages a read is using. A file on
// a read-only file system is no exception: a read-only mount, volume or share of a folder says
// nothing about programs writing it through another path, so it is never opened immutable (no
// locks). Refuses what is not a regular file before SQLite opens it, so that a FIFO or a device
// cannot hang the open. A path that does not exist opens as it is (SQLite's open then says why).
struct OpenPlan {
  bool wal = false;  // the file is in WAL mode
};

std::expected<OpenPlan, std::string> open_plan(env::Env& env, const std::string& path) {
  auto st = env.stat(path);
  if (!st) return OpenPlan{};
  if (!st->regular)
    return std::unexpected(
        std::string(st->directory ? "the path is a folder, not a database file" : "the path is not a regular file"));
  auto file = env.open_readable(path);
  if (!file) return OpenPlan{};  // SQLite's own open gives the reason
  char header[100] = {};
  auto opened = (*file)->stat();
  const bool regular = opened && opened->regular;
  auto n = regular ? (*file)->read_at(0, header, sizeof header) : env::IoResult<std::size_t>(0);
  file->reset();
  if (!regular) return std::unexpected(std::string("the path is not a regular file"));
  OpenPlan plan;
  // Bytes 18 and 19 of the header: file format write and read versions, 2 in WAL mode.
  plan.wal = n && *n == sizeof header && header[18] == 2 && header[19] == 2;
  return plan;
}

// Why a WAL-mode file could not be read: SQLite could not open or make the "-wal" and "-shm"
// files that a read alongside writers needs (a folder this user may not write, a read-only file
// system), or recover them.
bool wal_files_refused(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

std::string wal_refusal(const std::string& sqlite_text) {
  return "SQLite cannot read this database consistently: it is in WAL mode, and reading it while other programs "
         "may write it needs its \"-wal\" and \"-shm\" files beside it, which could not be opened or made (" +
         sqlite_text +
         "); a read-only folder, mount or share does not keep other programs from writing it through another path. "
         "Open it through a path where this user may write its folder, or copy the database (with its \"-wal\" file, "
         "if any) to a folder of your own and read the copy.";
}

// The path as a URI file name with one parameter (the configured text is always a path).
std::string file_uri(const std::string& path, std::string_view parameter) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = path.starts_with('/') ? "file://" : "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out + "?" + std::string(parameter);
}

}  // namespace

std::expected<std::unique_ptr<Session>, ConnectError> open_sqlite(env::Env& env, const std::string& path) {
  if (path.find('\0') != std::string::npos) return open_failed("the path contains a NUL character");
  auto plan = open_plan(env, path);
  if (!plan) return open_failed(plan.error());
  const std::string uri = file_uri(path, "mode=ro");
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  auto failed = [&db](std::string text, int code) {
    sqlite3_close_v2(db);
    return open_failed(std::move(text), code);
  };
  if (rc != SQLITE_OK)
    return failed(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc);
  // A double-quoted text is a name, never a string literal: a mistyped column is an error, not a
  // constant text that silently matches nothing.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_busy_handler(db, &wait_for_lock, nullptr);
  // Every statement of the session reads one snapshot of the file (a custom query's check and its
  // rows, a count and the rows after it): one read transaction, from its first statement until the
  // session ends. A WAL-mode file is read at once, so that a file SQLite cannot read alongside
  // writers is refused here, saying why.
  const char* begin = plan->wal ? "BEGIN; SELECT count(*) FROM sqlite_master" : "BEGIN";
  if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const int code = sqlite3_extended_errcode(db);
    std::string text = sqlite3_errmsg(db);
    if (plan->wal && wal_files_refused(code)) text = wal_refusal(text);
    return failed(std::move(text), code);
  }
  return std::make_unique<SqliteSession>(db);
}

}  // namespace kv::database
