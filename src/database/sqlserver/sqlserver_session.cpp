// SQL Server sessions on FreeTDS db-lib: TDS 7.4, SQL Server logins, UTF-8 text, the database
// chosen in the login record, the login bounded by our own deadline, and a cancel flag that
// db-lib polls while it waits (it then sends the server an attention). Sessions are encrypted
// (TLS, the certificate checked unless the record trusts it) unless the record's SSL mode is
// "disable"; a server that will not encrypt gets no login, and a session the server left in clear
// after the login is closed. Named pipes and Windows integrated logins do not exist on this
// platform and are refused with a message that says so. A read whose answer stops coming asks the
// server about its session on a connection of its own (SilenceWatch).
#include <sybdb.h>
#include <sybfront.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/row_cells.h"
#include "database/sqlserver/freetds_config.h"
#include "database/sqlserver/sqlserver_cells.h"
#include "database/sqlserver/sqlserver_guards.h"
#include "database/sqlserver/sqlserver_session.h"
#include "database/sqlserver/sqlserver_tables.h"
#include "database/tls_roots.h"
#include "parallel/blocking.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// Messages of db-lib calls: the server's error messages (severity above 10), else the library's
// own text. A session keeps those of its batch in flight (every statement's, from the batch's
// start to the end of its last result); calls made before a session exists (the login, the
// encryption question) keep them per thread.
struct Messages {
  std::string server;
  std::string library;
  int library_code = 0;
  int server_number = 0;  // the first error message's number
  void clear() { *this = {}; }
  bool server_error() const { return !server.empty(); }
  std::string text() const {
    return server.empty() ? (library.empty() ? std::string("unknown error") : library) : server;
  }
};
thread_local Messages t_messages;

// What a login needs: the FreeTDS configuration section of the server, whether the session must be
// encrypted, and the record's login.
struct LoginParams {
  std::string server;
  bool encrypt = true;
  std::string user, password, database;
};

// What a read does when its answer stops coming (connector.h, DeadPeerBounds). db-lib waits for
// each part of an answer `silence` at most (its time-out), then calls the error handler with
// SYBETIME, which may let it wait another period. The server is then asked, through a connection
// of its own (`login`) made and answered within `probe_wait`, whether the session (`spid`, which
// logged in at `login_time`, both as the server told them at connect) still has a request at work.
// Where it cannot tell (`spid` 0: the server and the connection named different sessions, as a
// proxy between may; a login that may not see other sessions) the read fails once nothing has
// arrived for `unasked_silence`. A proxy that passes the server's session number through but
// carries several clients' sessions over one server session would make the answer about another
// client's work: such a read is waited for while that work lasts (keepalives still find a dead
// path).
struct SilenceWatch {
  LoginParams login;
  std::string shown;  // the server as the record names it, for messages
  int spid = 0;
  std::string login_time;
  std::chrono::milliseconds silence{30'000}, probe_wait{10'000}, unasked_silence{15 * 60'000};
};

// What a session hands db-lib as its user data: the cancel flag it polls, the messages of the
// batch in flight, and what its reads do when their answer stops coming (nothing: a silence ends
// the wait). A silence lasts while the socket receives nothing: when it began, the socket's count
// of received bytes then, and how many answers in a row found the session waiting for the network;
// `broken` says why the path was given up.
struct ProcState {
  std::atomic<bool> cancelled{false};
  Messages messages;
  std::shared_ptr<const SilenceWatch> watch;
  bool quiet = false;
  std::optional<std::uint64_t> quiet_received;
  Clock::time_point quiet_since;
  int writing = 0;
  std::optional<std::string> broken;
};

ProcState* state_of(DBPROCESS* p) { return p ? reinterpret_cast<ProcState*>(dbgetuserdata(p)) : nullptr; }

Messages& messages_of(DBPROCESS* p) {
  if (auto* st = state_of(p)) return st->messages;
  return t_messages;
}

std::optional<std::string> judge_silence(DBPROCESS* p, ProcState& st);

int on_error(DBPROCESS* p, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  // A period without a byte: the session's watch says whether to wait another.
  if (dberr == SYBETIME)
    if (ProcState* st = state_of(p); st && st->watch && !st->cancelled && !st->broken) {
      st->broken = judge_silence(p, *st);
      if (!st->broken) return INT_CONTINUE;
    }
  Messages& m = messages_of(p);
  if (m.library.empty()) {
    m.library = dberrstr ? dberrstr : "";
    // The system's words only where the system gave an error (not its "Success" for none).
    if (oserr != DBNOERR && oserr != 0 && oserrstr && *oserrstr) m.library += std::string(" (") + oserrstr + ")";
    m.library_code = dberr;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS* p, DBINT number, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && msgtext) {
    Messages& m = messages_of(p);
    if (m.server.empty()) m.server_number = static_cast<int>(number);
    if (!m.server.empty()) m.server += " ";
    m.server += msgtext;
  }
  return 0;
}

void init_dblib() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(on_error);
    dbmsghandle(on_message);
    dbsetlogintime(300);  // our own deadline gives up earlier; the attempt then ends by itself
  });
}

// The failure of a call on `p` made `while_doing` something: its messages, and where the
// connection is gone, that first (db-lib tells of a connection reset under it with no message at
// all, and of a server that went away as an end of file).
std::string failure_text(DBPROCESS* p, std::string_view while_doing) {
  if (const ProcState* st = state_of(p); st && st->broken)
    return "the connection to the server stopped delivering rows: " + *st->broken;
  const Messages& m = messages_of(p);
  if (!dbdead(p)) return m.text();
  const std::string lost = "the connection to the server was lost " + std::string(while_doing);
  if (m.server_error()) return lost + ": " + m.server;
  return m.library.empty() ? lost : lost + ": " + m.library;
}

int check_interrupt(void* dbproc) {
  auto* st = reinterpret_cast<ProcState*>(dbgetuserdata(static_cast<DBPROCESS*>(dbproc)));
  return st && st->cancelled.load() ? TRUE : FALSE;
}
int handle_interrupt(void*) { return INT_CANCEL; }

class SqlServerCanceller final : public Canceller {
 public:
  explicit SqlServerCanceller(std::shared_ptr<ProcState> f) : flag_(std::move(f)) {}
  std::expected<void, std::string> cancel() override {
    flag_->cancelled = true;
    return {};
  }

 private:
  std::shared_ptr<ProcState> flag_;
};

// Reads the results left in the batch to its end, rows dropped. False when db-lib failed there.
bool drain_results(DBPROCESS* p) {
  for (;;) {
    const RETCODE rc = dbresults(p);
    if (rc == NO_MORE_RESULTS) return true;
    if (rc == FAIL) return false;
    if (dbcanquery(p) == FAIL) return false;
  }
}

// A name as a bracketed T-SQL identifier ("]" doubled).
std::string bracketed(std::string_view name) {
  std::string out = "[";
  for (char ch : name) out += ch == ']' ? std::string("]]") : std::string(1, ch);
  return out + "]";
}

class SqlServerRows final : public Rows {
 public:
  static constexpr std::string_view kReadingRows = "while reading rows";
  explicit SqlServerRows(DBPROCESS* p) : p_(p) {
    const int n = dbnumcols(p);
    for (int i = 1; i <= n; ++i) {
      Column c;
      c.name = dbcolname(p, i) ? dbcolname(p, i) : "";
      c.type = static_cast<std::uint32_t>(dbcoltype(p, i));
      DBCOL info{};
      info.SizeOfStruct = sizeof info;
      const bool variable = dbcolinfo(p, CI_REGULAR, i, 0, &info) == SUCCEED && info.VarLength;
      c.wire_type = sqlserver_wire_type(c.type, variable);
      c.size = dbcollen(p, i);
      if (DBTYPEINFO* ti = dbcoltypeinfo(p, i))
        c.precision = static_cast<std::uint8_t>(ti->precision), c.scale = static_cast<std::uint8_t>(ti->scale);
      c.type_name = sqlserver_type_name(c.wire_type);
      if (auto why = sqlserver_unreadable_reason(c.type); why && !refusal_) {
        const std::string quoted = bracketed(c.name);
        refusal_ = "column " + quoted + " " + *why +
                   "; convert it to text in the query, for example CONVERT(NVARCHAR(MAX), " + quoted + ") AS " + quoted;
      }
      columns_.push_back(std::move(c));
    }
  }
  // A result dropped half-read is cancelled (one read to its end has read the batch's end too).
  ~SqlServerRows() override {
    if (!done_) dbcancel(p_);
  }
  const std::vector<Column>& columns() const override { return columns_; }

  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    // A column whose bytes cannot be read exactly fails the read before any row is handed on.
    if (refusal_) return std::unexpected(*refusal_);
    std::size_t rows = 0;
    while (rows < max_rows && !done_) {
      const RETCODE rc = dbnextrow(p_);
      if (rc == NO_MORE_ROWS) {
        done_ = true;
        // The result ends; the statements after it in the batch run to their end too, and an
        // error anywhere in the batch (this result cut short by one included) fails the read.
        const bool drained = drain_results(p_);
        if (messages_of(p_).server_error() || !drained) return std::unexpected(failure_text(p_, kReadingRows));
        break;
      }
      if (rc == FAIL) {
        done_ = true;
        return std::unexpected(failure_text(p_, kReadingRows));
      }
      if (rc != REG_ROW) continue;  // compute rows are not part of the result
      for (int c = 1; c <= static_cast<int>(columns_.size()); ++c) {
        BYTE* data = dbdata(p_, c);
        if (!data)
          block.add_null();
        else
          block.add(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(dbdatlen(p_, c))));
      }
      ++rows;
    }
    return rows;
  }

 private:
  DBPROCESS* p_;
  std::vector<Column> columns_;
  std::optional<std::string> refusal_;
  bool done_ = false;
};

// UTF-8 as UTF-16LE bytes: bcp sends character host data unconverted, so nvarchar columns get
// their wire form here (bytes that are not UTF-8 become U+FFFD).
std::string utf16le(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF)), out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = utf8::next(s, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (static_cast<std::uint32_t>(c) >> 10));
      unit(0xDC00 + (static_cast<std::uint32_t>(c) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

// UTF-8 as code page 1252 bytes for varchar columns; characters it lacks become "?".
std::string cp1252(std::string_view s) {
  static const char32_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::next(s, i);
    char b = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
      b = static_cast<char>(c);
    else
      for (int k = 0; k < 32; ++k)
        if (high[k] == c && c) b = static_cast<char>(0x80 + k);
    out.push_back(b);
  }
  return out;
}

// The value kinds a column takes, by the type the server declared for it.
BulkValue::Kind bulk_kind_of(int type) {
  switch (type) {
    case SYBINT1:
    case SYBINT2:
    case SYBINT4:
    case SYBINT8:
    case SYBINTN:
      return BulkValue::Kind::Integer;
    case SYBREAL:
    case SYBFLT8:
    case SYBFLTN:
      return BulkValue::Kind::Float;
    case SYBBIT:
    case SYBBITN:
      return BulkValue::Kind::Bit;
    case SYBMSDATE:
      return BulkValue::Kind::Date;
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN:
    case SYBMSDATETIME2:
      return BulkValue::Kind::DateTime;
    default:
      return BulkValue::Kind::Text;
  }
}

const char* bulk_kind_name(BulkValue::Kind k) {
  switch (k) {
    case BulkValue::Kind::Integer:
      return "an integer";
    case BulkValue::Kind::Float:
      return "a floating-point number";
    case BulkValue::Kind::Bit:
      return "a bit";
    case BulkValue::Kind::Date:
      return "a date";
    case BulkValue::Kind::DateTime:
      return "a date-time";
    case BulkValue::Kind::Text:
      return "text";
  }
  return "a value";
}

struct BulkColumn {
  std::string name, type;  // the server's declaration, for messages
  int table_index = 0;     // 1-based, counting every column of the table
  BulkValue::Kind kind = BulkValue::Kind::Text;
  bool nullable = true;
  bool wide = false;  // nchar / nvarchar / ntext
  std::int64_t integer = 0;
  double real = 0;
  DBBIT bit = 0;
  DBDATETIME when{};
  std::string text;
};

class SqlServerBulkLoad final : public BulkLoad {
 public:
  SqlServerBulkLoad(DBPROCESS* p, std::vector<BulkColumn> columns) : p_(p), columns_(std::move(columns)) {}
  ~SqlServerBulkLoad() override {
    if (!finished_) (void)bcp_done(p_);  // nothing is kept unless the caller's transaction commits
  }

  std::expected<void, std::string> send_row(std::span<const BulkValue> row) override {
    if (row.size() != columns_.size())
      return std::unexpected("the row has " + std::to_string(row.size()) + " values for " +
                             std::to_string(columns_.size()) + " columns");
    // Every value is checked before any is bound, so a refused row leaves nothing half sent.
    for (std::size_t i = 0; i < row.size(); ++i) {
      const BulkColumn& c = columns_[i];
      const BulkValue& v = row[i];
      if (v.null && !c.nullable) return std::unexpected("column [" + c.name + "] is NOT NULL and the value is NULL");
      const bool fits = v.kind == c.kind || (v.kind == BulkValue::Kind::Date && c.kind == BulkValue::Kind::DateTime) ||
                        (v.kind == BulkValue::Kind::DateTime && c.kind == BulkValue::Kind::Date) || v.null;
      if (!fits)
        return std::unexpected("column [" + c.name + "] of type " + c.type + " does not take " +
                               bulk_kind_name(v.kind) +
                               (v.kind == BulkValue::Kind::Text ? " ('" + v.text + "')" : std::string()));
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      BulkColumn& c = columns_[i];
      const BulkValue& v = row[i];
      BYTE* ptr = nullptr;
      DBINT len = 0;
      if (!v.null) {
        switch (c.kind) {
          case BulkValue::Kind::Integer:
            c.integer = v.integer, ptr = reinterpret_cast<BYTE*>(&c.integer), len = 8;
            break;
          case BulkValue::Kind::Float:
            c.real = v.real, ptr = reinterpret_cast<BYTE*>(&c.real), len = 8;
            break;
          case BulkValue::Kind::Bit:
            c.bit = v.integer ? 1 : 0, ptr = reinterpret_cast<BYTE*>(&c.bit), len = 1;
            break;
          case BulkValue::Kind::Date:
          case BulkValue::Kind::DateTime:
            c.when.dtdays = v.days, c.when.dttime = static_cast<DBINT>(v.kind == BulkValue::Kind::Date ? 0 : v.ticks);
            ptr = reinterpret_cast<BYTE*>(&c.when), len = sizeof c.when;
            break;
          case BulkValue::Kind::Text:
            c.text = c.wide ? utf16le(v.text) : cp1252(v.text);
            ptr = reinterpret_cast<BYTE*>(c.text.data()), len = static_cast<DBINT>(c.text.size());
            // An empty text is sent as an empty value, not as NULL.
            if (c.text.empty())
              c.text.assign(c.wide ? 2 : 1, ' '), ptr = reinterpret_cast<BYTE*>(c.text.data()), len = 0;
            break;
        }
      }
      bcp_colptr(p_, ptr ? ptr : reinterpret_cast<BYTE*>(&c.integer), c.table_index);
      bcp_collen(p_, len, c.table_index);
    }
    Messages& m = messages_of(p_);
    m.clear();
    if (bcp_sendrow(p_) == FAIL || m.server_error()) return std::unexpected(m.text());
    ++rows_;
    return {};
  }

  std::expected<std::uint64_t, std::string> finish() override {
    finished_ = true;
    Messages& m = messages_of(p_);
    m.clear();
    const DBINT n = bcp_done(p_);
    if (n < 0 || m.server_error()) return std::unexpected(m.text());
    return rows_;
  }

 private:
  DBPROCESS* p_;
  std::vector<BulkColumn> columns_;
  std::uint64_t rows_ = 0;
  bool finished_ = false;
};

// db-lib's time-out of each wait of `p` for a part of an answer: `period`, in whole seconds, at
// least one. False when db-lib refused it.
bool set_wait_period(DBPROCESS* p, std::chrono::milliseconds period) {
  const std::string seconds = std::to_string(std::max<long long>(1, (period.count() + 999) / 1000));
  return dbsetopt(p, DBSETTIME, seconds.c_str(), 0) == SUCCEED;
}

class SqlServerSession final : public Session {
 public:
  // `watch`: what its reads do when their answer stops coming.
  SqlServerSession(DBPROCESS* p, std::shared_ptr<const SilenceWatch> watch)
      : p_(p), flag_(std::make_shared<ProcState>()), canceller_(std::make_shared<SqlServerCanceller>(flag_)) {
    flag_->watch = std::move(watch);
    dbsetuserdata(p_, reinterpret_cast<BYTE*>(flag_.get()));
    dbsetinterrupt(p_, check_interrupt, handle_interrupt);
  }
  ~SqlServerSession() override { dbclose(p_); }

  Engine engine() const override { return Engine::SqlServer; }
  SqlDialect dialect() const override { return kSqlServerOperations.dialect; }

  // A statement with parameters goes as a call of sp_executesql, as call() sends it.
  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    if (!params.empty()) return call(sql, params);
    auto sent = send(sql);
    if (!sent) return std::unexpected(QueryError{sent.error()});
    return first_result();
  }

  // The columns of the statement's first result set as the server describes them without running
  // it (sys.dm_exec_describe_first_result_set). A statement it cannot describe (its row then holds
  // the error, not a type) or describes with no columns is "not available": its run fails in its
  // own words, or names its columns as they come.
  std::expected<std::vector<Column>, QueryError> describe(std::string_view sql) override {
    const std::string text = "SELECT name, system_type_name, is_hidden FROM sys.dm_exec_describe_first_result_set(" +
                             sqlserver_statement_text(sql, dialect()) + ", NULL, 0) ORDER BY column_ordinal";
    auto unavailable = [](std::string why) {
      QueryError e{std::move(why)};
      e.unavailable = true;
      return std::unexpected(std::move(e));
    };
    auto rows = query(text, {});
    if (!rows) return unavailable(std::move(rows.error().text));
    auto block = read_all(**rows);
    if (!block) return unavailable(std::move(block.error()));
    const std::vector<Column>& described = (*rows)->columns();
    if (described.size() < 3) return unavailable("the server did not describe the statement");
    std::vector<Column> columns;
    for (std::size_t r = 0; r < block->rows(); ++r) {
      auto type = cell_text(Engine::SqlServer, described[1], block->cell(r, 1));
      if (!type) return unavailable("the server could not describe the statement");
      const std::string hidden = cell_text(Engine::SqlServer, described[2], block->cell(r, 2)).value_or("0");
      if (hidden == "1" || hidden == "true") continue;
      Column c;
      c.name = cell_text(Engine::SqlServer, described[0], block->cell(r, 0)).value_or("");
      c.type_name = *type;
      columns.push_back(std::move(c));
    }
    if (columns.empty()) return unavailable("the server described no columns");
    return columns;
  }

  std::expected<std::unique_ptr<Rows>, QueryError> call(std::string_view sql, std::span<const Param> params) override {
    auto sent = send_call(sql, params);
    if (!sent) return std::unexpected(QueryError{sent.error()});
    return first_result();
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    auto n = execute_counted(sql);
    if (!n) return std::unexpected(n.error());
    return {};
  }

  std::expected<std::uint64_t, std::string> execute_counted(std::string_view sql) override {
    auto sent = send(sql);
    if (!sent) return std::unexpected(sent.error());
    return counted_results();
  }

  std::expected<std::uint64_t, std::string> call_counted(std::string_view sql, std::span<const Param> params) override {
    auto sent = send_call(sql, params);
    if (!sent) return std::unexpected(sent.error());
    return counted_results();
  }

  // The table's columns come from an empty SELECT (their nullability and kinds checked before
  // each row, as bcp itself would abort on a NULL for a NOT NULL column); bcp learns them again.
  std::expected<std::unique_ptr<BulkLoad>, std::string> begin_bulk_load(std::string_view table) override {
    const std::string quoted = bracketed(table);
    // The declared type names (nvarchar and varchar both read as SYBCHAR through db-lib).
    std::map<std::string, std::string> declared;
    {
      auto types = query(
          "SELECT c.name, t.name, t.is_assembly_type FROM sys.columns c          JOIN sys.types t ON c.user_type_id = "
          "t.user_type_id"
          "          WHERE c.object_id = OBJECT_ID(" +
              sql_string_literal(table, dialect()) + ") ORDER BY c.column_id",
          {});
      if (!types) return std::unexpected(types.error().text);
      auto block = read_all(**types);
      if (!block) return std::unexpected(block.error());
      for (std::size_t r = 0; r < block->rows(); ++r)
        if (!block->cell(r, 0).is_null() && !block->cell(r, 1).is_null())
          declared[std::string(block->cell(r, 0).bytes)] = std::string(block->cell(r, 1).bytes);
    }
    auto sent = send("SELECT TOP 0 * FROM " + quoted);
    if (!sent) return std::unexpected(sent.error());
    std::vector<BulkColumn> columns;
    if (dbresults(p_) != SUCCEED || msgs().server_error()) return failed();
    const int n = dbnumcols(p_);
    for (int i = 1; i <= n; ++i) {
      DBCOL info{};
      info.SizeOfStruct = sizeof info;
      if (dbcolinfo(p_, CI_REGULAR, i, 0, &info) != SUCCEED) continue;
      if (info.Identity) continue;
      BulkColumn c;
      c.name = dbcolname(p_, i) ? dbcolname(p_, i) : "";
      c.type = declared.contains(c.name) ? declared[c.name] : std::string("unknown");
      c.table_index = i;
      c.kind = bulk_kind_of(dbcoltype(p_, i));
      c.nullable = info.Null != FALSE;
      c.wide = c.type == "nvarchar" || c.type == "nchar" || c.type == "ntext";
      columns.push_back(std::move(c));
    }
    if (dbcanquery(p_) == FAIL || !drain_results(p_) || msgs().server_error()) return std::unexpected(msgs().text());
    msgs().clear();
    if (bcp_init(p_, quoted.c_str(), nullptr, nullptr, DB_IN) == FAIL) return std::unexpected(msgs().text());
    static const int host_type[] = {SYBINT8, SYBFLT8, SYBBIT, SYBDATETIME, SYBDATETIME, SYBCHAR};
    for (const auto& c : columns) {
      if (bcp_bind(p_, nullptr, 0, 0, nullptr, 0, host_type[static_cast<int>(c.kind)], c.table_index) == FAIL) {
        std::string err = msgs().text();
        (void)bcp_done(p_);
        return std::unexpected(std::move(err));
      }
    }
    return std::make_unique<SqlServerBulkLoad>(p_, std::move(columns));
  }

  // T-SQL needs no separator between statements, so a custom query can carry more than one:
  // everything runs in a transaction that is rolled back, with implicit transactions on so that
  // a COMMIT inside the text cannot leave later statements outside one.
  std::expected<void, std::string> begin_read_only() override {
    return execute("SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION");
  }
  void end_read_only() override {
    (void)execute("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET IMPLICIT_TRANSACTIONS OFF");
  }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }
  // The first error's number of the last batch.
  std::string error_code() const override {
    const Messages& m = flag_->messages;
    if (m.server_number) return std::to_string(m.server_number);
    return m.library_code ? std::to_string(m.library_code) : std::string();
  }

  DBPROCESS* handle() { return p_; }

 private:
  Messages& msgs() { return flag_->messages; }

  // A batch's messages are kept from here to the end of its last result.
  std::expected<void, std::string> send(std::string_view sql) {
    msgs().clear();
    if (flag_->cancelled) return std::unexpected(std::string("the statement was cancelled"));
    const std::string text(sql);
    if (dbcmd(p_, text.c_str()) == FAIL || dbsqlexec(p_) == FAIL) return failed();
    return {};
  }

  // The statement as a remote procedure call of sp_executesql: @stmt, then, when there are
  // parameters, their declaration @params ("@P1 nvarchar(max), ...") and their values, each as
  // nvarchar(max) (db-lib sends SYBNTEXT parameters so). db-lib sends an empty text as NULL, so an
  // empty text parameter is refused rather than changed.
  std::expected<void, std::string> send_call(std::string_view sql, std::span<const Param> params) {
    msgs().clear();
    if (flag_->cancelled) return std::unexpected(std::string("the statement was cancelled"));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i] && params[i]->empty())
        return std::unexpected("parameter @P" + std::to_string(i + 1) +
                               " is an empty text, which the SQL Server client can only send as NULL");
      names.push_back("@P" + std::to_string(i + 1));
    }
    const std::string declaration =
        text::join(names, ", ", [](const std::string& name) { return name + " nvarchar(max)"; });
    const std::string stmt(sql);
    auto text_param = [&](const char* name, const std::string* value) {
      BYTE* data = value ? reinterpret_cast<BYTE*>(const_cast<char*>(value->data())) : nullptr;
      return dbrpcparam(p_, name, 0, SYBNTEXT, -1, value ? static_cast<DBINT>(value->size()) : 0, data) != FAIL;
    };
    bool ok = dbrpcinit(p_, "sp_executesql", 0) != FAIL && text_param("@stmt", &stmt);
    if (ok && !params.empty()) ok = text_param("@params", &declaration);
    for (std::size_t i = 0; ok && i < params.size(); ++i)
      ok = text_param(names[i].c_str(), params[i] ? &*params[i] : nullptr);
    if (!ok || dbrpcsend(p_) == FAIL || dbsqlok(p_) == FAIL) return failed();
    return {};
  }

  // The batch's first error; what is left of the batch is cancelled.
  std::unexpected<std::string> failed() {
    std::string err = failure_text(p_, "while running the statement");
    dbcancel(p_);
    return std::unexpected(std::move(err));
  }

  // Moves to the first result that has columns. A statement before it that failed fails the
  // query (its error may arrive with a result of no columns, which db-lib passes as a success).
  std::expected<std::unique_ptr<Rows>, QueryError> first_result() {
    for (;;) {
      const RETCODE rc = dbresults(p_);
      if (rc == FAIL || msgs().server_error()) return std::unexpected(QueryError{failed().error()});
      if (rc == NO_MORE_RESULTS || dbnumcols(p_) > 0) return std::make_unique<SqlServerRows>(p_);
      if (dbcanquery(p_) == FAIL) return std::unexpected(QueryError{failed().error()});
    }
  }

  // Reads every result of the batch, discarding rows: the sum of the row counts the server
  // reported, or the first error of any statement (db-lib may read a statement's error while it
  // skips the rows of the one before, and then answer that no results are left).
  std::expected<std::uint64_t, std::string> counted_results() {
    std::uint64_t total = 0;
    for (;;) {
      const RETCODE rc = dbresults(p_);
      if (rc == FAIL) return failed();
      if (rc == NO_MORE_RESULTS) break;
      if (dbcanquery(p_) == FAIL) return failed();
      if (const DBINT n = dbcount(p_); n > 0) total += static_cast<std::uint64_t>(n);
    }
    if (msgs().server_error()) return std::unexpected(msgs().text());
    return total;
  }

  DBPROCESS* p_;
  std::shared_ptr<ProcState> flag_;
  std::shared_ptr<Canceller> canceller_;
};

// One login attempt on a helper thread, so that the caller can give up at its own deadline; an
// attempt given up closes its connection when it completes.
struct LoginAttempt {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, abandoned = false;
  std::optional<std::string> not_encrypted;  // logged in, but the session is not (known to be) encrypted: why
  DBPROCESS* proc = nullptr;
  int spid = 0;            // the session the server says the connection has (0: not known)
  std::string login_time;  // when it logged in, as the server tells it
  Messages messages;
};

// Whether the server says this session travels in TLS. FreeTDS takes a server's answer that only
// the login is to be encrypted even where it was told to require encryption; no real server gives
// that answer to a client that asks for encryption.
// Refused, with why the session cannot be used, when it does not.
std::expected<void, std::string> check_session_encrypted(DBPROCESS* p) {
  t_messages.clear();
  if (dbcmd(p, "SELECT CONVERT(nvarchar(10), CONNECTIONPROPERTY('encrypt_option'))") == FAIL || dbsqlexec(p) == FAIL)
    return std::unexpected("the server did not say whether the session is encrypted: " + t_messages.text());
  bool yes = false;
  while (dbresults(p) == SUCCEED)
    for (RETCODE rc; (rc = dbnextrow(p)) != NO_MORE_ROWS && rc != FAIL;)
      if (const BYTE* d = dbdata(p, 1))
        yes = std::string_view(reinterpret_cast<const char*>(d), static_cast<std::size_t>(dbdatlen(p, 1))) == "TRUE";
  if (t_messages.server_error())
    return std::unexpected("the server did not say whether the session is encrypted: " + t_messages.text());
  if (yes) return {};
  return std::unexpected(std::string(
      "the server ended TLS after the login and would carry the session in clear; the connection was closed"));
}

// The texts of the first row of the batch sent on `p` (a NULL as nothing), the rest of the batch
// read and dropped; nothing when it failed (what is left of the batch is cancelled). Messages go
// where `p`'s go.
std::optional<std::vector<std::optional<std::string>>> first_row_texts(DBPROCESS* p, const std::string& sql) {
  messages_of(p).clear();
  auto failed = [p] {
    dbcancel(p);
    return std::nullopt;
  };
  if (dbcmd(p, sql.c_str()) == FAIL || dbsqlexec(p) == FAIL) return failed();
  std::optional<std::vector<std::optional<std::string>>> row;
  for (RETCODE results; (results = dbresults(p)) != NO_MORE_RESULTS;) {
    if (results == FAIL) return failed();
    for (RETCODE rc; (rc = dbnextrow(p)) != NO_MORE_ROWS;) {
      if (rc == FAIL) return failed();
      if (rc != REG_ROW || row) continue;
      row.emplace();
      for (int c = 1; c <= dbnumcols(p); ++c) {
        const BYTE* d = dbdata(p, c);
        row->push_back(d ? std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(d),
                                                      static_cast<std::size_t>(dbdatlen(p, c)))
                         : std::nullopt);
      }
    }
  }
  if (messages_of(p).server_error()) return std::nullopt;
  return row;
}

// The session the server says connection `p` has and when it logged in, read from the session's
// own row of the server's view (which every login may see); 0 where the server does not tell, or
// names another session than the connection's packets do (a proxy between).
std::pair<int, std::string> own_session(DBPROCESS* p) {
  const auto row = first_row_texts(p,
                                   "SELECT CONVERT(nvarchar(11), @@SPID), CONVERT(nvarchar(33), s.login_time, 126) "
                                   "FROM sys.dm_exec_sessions AS s WHERE s.session_id = @@SPID");
  if (!row || row->size() != 2 || !(*row)[0] || !(*row)[1]) return {0, {}};
  int spid = 0;
  for (char ch : *(*row)[0]) spid = ch >= '0' && ch <= '9' && spid < 1'000'000 ? spid * 10 + (ch - '0') : -1;
  if (spid <= 0 || spid != dbspid(p)) return {0, {}};
  return {spid, *(*row)[1]};
}

// One login on the calling thread: the connection, or nothing with why in `t_messages` or
// `not_encrypted`. An encrypted session is checked to be so.
DBPROCESS* log_in(const LoginParams& l, std::optional<std::string>& not_encrypted) {
  t_messages.clear();
  LOGINREC* login = dblogin();
  if (!login) return nullptr;
  DBSETLUSER(login, l.user.c_str());
  DBSETLPWD(login, l.password.c_str());
  DBSETLAPP(login, "Kestrow Vantel Tabulo");
  DBSETLCHARSET(login, "UTF-8");
  BCP_SETL(login, TRUE);  // bulk loads (the CSV import) need it asked for at login
  DBSETLVERSION(login, DBVERSION_74);
  if (!l.database.empty()) DBSETLDBNAME(login, l.database.c_str());
  DBPROCESS* proc = dbopen(login, l.server.c_str());
  dbloginfree(login);
  if (proc && l.encrypt)
    if (auto encrypted = check_session_encrypted(proc); !encrypted) {
      not_encrypted = std::move(encrypted.error());
      dbclose(proc);
      proc = nullptr;
    }
  return proc;
}

// What the server says of a session: at work, waiting for the network to take its answer, there
// with no request, gone (or another session under its number), or not to be seen by this login.
enum class Seen { Working, Writing, Idle, Gone, Hidden };

// `text` with the configuration section's name replaced by the server as the record names it.
std::string with_server_named(std::string text, const std::string& section, const std::string& server) {
  for (std::size_t at = text.find(section); at != std::string::npos; at = text.find(section, at + server.size()))
    text.replace(at, section.size(), server);
  return text;
}

// Whether the session is encrypted, which it is unless the record's SSL mode is "disable" (the
// one setting that allows a login and data in clear).
bool encrypts(const records::DatabaseConfig& config) { return config.ssl_mode != "disable"; }

// A bound as the user reads it: whole minutes, else seconds (rounded up).
std::string bound_text(std::chrono::milliseconds d) {
  if (d.count() >= 60'000 && d.count() % 60'000 == 0) return std::to_string(d.count() / 60'000) + " min";
  return std::to_string((d.count() + 999) / 1000) + " s";
}

// Asks the server, on a connection of its own, what `watch`'s session is doing; the failure text
// when it could not be asked. Runs on the calling thread; every wait of its own connection ends
// after `watch.probe_wait` without a byte (its login within db-lib's login time).
std::expected<Seen, std::string> probe_session(const SilenceWatch& watch) {
  std::optional<std::string> not_encrypted;
  DBPROCESS* p = log_in(watch.login, not_encrypted);
  const std::string asking = "the server could not be asked about it: ";
  if (!p)
    return std::unexpected(asking + (not_encrypted
                                         ? *not_encrypted
                                         : with_server_named(t_messages.text(), watch.login.server, watch.shown)));
  ProcState state;  // no watch: a period without a byte ends the question
  dbsetuserdata(p, reinterpret_cast<BYTE*>(&state));
  std::optional<std::vector<std::optional<std::string>>> row;
  if (set_wait_period(p, watch.probe_wait)) {
    // The login may lack the permission to see other sessions (VIEW SERVER STATE): the view then
    // shows none but its own, which is told apart from a session that is gone.
    const std::string spid = std::to_string(watch.spid);
    row = first_row_texts(
        p,
        "SELECT CONVERT(nvarchar(1), HAS_PERMS_BY_NAME(NULL, NULL, N'VIEW SERVER STATE')), "
        "CONVERT(nvarchar(33), s.login_time, 126), CONVERT(nvarchar(30), r.status), CONVERT(nvarchar(60), r.wait_type) "
        "FROM (SELECT 1 AS one) AS q LEFT JOIN sys.dm_exec_sessions AS s ON s.session_id = " +
            spid +
            " OUTER APPLY (SELECT TOP (1) x.status, x.wait_type FROM sys.dm_exec_requests AS x "
            "WHERE x.session_id = s.session_id ORDER BY x.request_id) AS r");
  }
  const std::string failed = state.messages.text();
  dbclose(p);
  if (!row || row->size() != 4) return std::unexpected(asking + failed);
  const auto& cells = *row;
  if (cells[0] != "1") return Seen::Hidden;
  if (cells[1] != watch.login_time) return Seen::Gone;
  if (!cells[2]) return Seen::Idle;
  return cells[3] == "ASYNC_NETWORK_IO" ? Seen::Writing : Seen::Working;
}

// One question to the server about a session, on a blocking job of its own, waited for
// `watch.probe_wait` at most; a question given up ends by itself.
std::expected<Seen, std::string> ask_about_session(const std::shared_ptr<const SilenceWatch>& watch) {
  struct Asked {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::expected<Seen, std::string>> outcome;
  };
  auto asked = std::make_shared<Asked>();
  auto started = parallel::start_blocking([asked, watch] {
    auto outcome = probe_session(*watch);
    std::lock_guard lk(asked->mu);
    asked->outcome = std::move(outcome);
    asked->cv.notify_all();
  });
  if (!started) return std::unexpected("the server could not be asked about it: " + started.error());
  std::unique_lock lk(asked->mu);
  if (!asked->cv.wait_for(lk, watch->probe_wait, [&] { return asked->outcome.has_value(); }))
    return std::unexpected("a second connection to the server was not answered within " +
                           bound_text(watch->probe_wait));
  return std::move(*asked->outcome);
}

// Called when a read of `p` has waited a whole period without a byte: nothing to wait another, or
// why the path is given up. A session at work is waited for; one waiting for the network to take
// its answer twice in a row (nothing arriving meanwhile), one with nothing more to send or gone,
// and a server that cannot be asked, give the path up; where the server cannot tell, the path is
// given up once nothing has arrived for the longer bound.
std::optional<std::string> judge_silence(DBPROCESS* p, ProcState& st) {
  const SilenceWatch& watch = *st.watch;
  const auto now = Clock::now();
  const auto received = received_bytes(dbiordesc(p));
  if (!st.quiet || received != st.quiet_received) {
    st.quiet = true, st.quiet_received = received, st.quiet_since = now - watch.silence, st.writing = 0;
  }
  auto cannot_tell = [&](std::string_view why) -> std::optional<std::string> {
    if (now - st.quiet_since < watch.unasked_silence) return std::nullopt;
    return "nothing arrived for " + bound_text(watch.unasked_silence) + ", and " + std::string(why);
  };
  if (watch.spid == 0) return cannot_tell("the server could not be asked about the session (its number is not known)");
  auto seen = ask_about_session(st.watch);
  if (!seen) return std::move(seen.error());
  switch (*seen) {
    case Seen::Working:
      st.writing = 0;
      return std::nullopt;
    case Seen::Writing:
      if (++st.writing < 2) return std::nullopt;
      return "the server is waiting for the network to take them";
    case Seen::Idle:
      return "the server is no longer sending anything on it";
    case Seen::Gone:
      return "the server no longer has the session";
    case Seen::Hidden:
      break;
  }
  return cannot_tell(
      "the server would not say whether the session is at work (the login lacks the VIEW SERVER "
      "STATE permission)");
}

}  // namespace

std::expected<std::unique_ptr<Session>, ConnectError> open_sqlserver(const records::DatabaseConfig& c,
                                                                     const ConnectOptions& options,
                                                                     const ConnectorFiles& files) {
  const std::string method = c.connection_method.value_or("tcp");
  auto refuse = [&](std::string_view what, std::string text) {
    return std::unexpected(ConnectError{ConnectError::Kind::Complete,
                                        std::string(what) + " failed to " + c.host + ":" + std::to_string(c.port) +
                                            " db='" + c.database + "' user='" + c.username + "' method='" + method +
                                            "' at " + utc_now() + ": " + text});
  };
  if (method == "named_pipes")
    return refuse("TCP connection",
                  "named pipes are not available on this platform; connect over TCP (connection method \"tcp\")");
  const std::string auth = c.auth_method.value_or("sql");
  if (auth == "integrated" || auth == "windows")
    return refuse("SQL Server client connection",
                  "Windows integrated authentication is not available on this platform; use a SQL Server login");

  // The server: a named instance "name\instance" (its port comes from the SQL Server Browser), else
  // host and port.
  FreeTdsTarget target;
  if (auto slash = c.host.find('\\'); slash != std::string::npos) {
    std::string_view name = c.host, inst = c.host;
    name = name.substr(0, slash), inst = inst.substr(slash + 1);
    name = text::trim(name), inst = text::trim(inst);
    if (!name.empty() && !inst.empty())
      target.host = name == "." ? "localhost" : std::string(name), target.instance = std::string(inst);
  }
  if (!target.instance) target.host = c.host == "." ? "localhost" : c.host, target.port = c.port ? c.port : 1433;
  const std::string shown =
      target.instance ? target.host + "\\" + *target.instance : target.host + ":" + std::to_string(target.port);
  target.encrypt = encrypts(c);
  const bool verify = target.encrypt && !c.trust_server_certificate.value_or(false);
  if (verify) {
    auto roots = files.tls_roots.file();
    if (!roots) return refuse("SQL Server client connection", roots.error());
    target.ca_file = *roots;
  }
  auto section = freetds_section(target, files.temp);
  if (!section) return refuse("SQL Server client connection", section.error());

  init_dblib();
  const auto deadline = Clock::now() + options.timeout;
  auto attempt = std::make_shared<LoginAttempt>();
  const LoginParams params{*section, target.encrypt, c.username, c.password, c.database};
  // The login runs as a blocking job that owns what it uses; one given up ends by itself.
  auto started = parallel::start_blocking([attempt, params] {
    std::optional<std::string> in_clear;
    DBPROCESS* proc = log_in(params, in_clear);
    const Messages messages = t_messages;
    const auto [spid, login_time] = proc ? own_session(proc) : std::pair<int, std::string>{};
    std::lock_guard lk(attempt->mu);
    attempt->done = true;
    attempt->not_encrypted = in_clear;
    attempt->messages = messages;
    if (attempt->abandoned) {
      if (proc) dbclose(proc);
      return;
    }
    attempt->proc = proc;
    attempt->spid = spid;
    attempt->login_time = login_time;
    attempt->cv.notify_all();
  });
  if (!started) return refuse("SQL Server client connection", started.error());

  std::unique_lock lk(attempt->mu);
  if (!attempt->cv.wait_until(lk, deadline, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    return std::unexpected(ConnectError{ConnectError::Kind::TimedOut, {}});
  }
  if (attempt->proc) {
    // A silent network is found by the system's keepalive probes and user time-out (connector.h):
    // db-lib waits for a reply without a limit of its own.
    if (!set_dead_peer_bounds(dbiordesc(attempt->proc), options.dead_peer)) {
      dbclose(attempt->proc);
      return refuse("SQL Server client connection", "the system refused the connection's keepalive settings");
    }
    // A relay that stays alive but forwards nothing answers those probes itself: after each period
    // without a byte the server is asked about the session (SilenceWatch).
    const DeadPeerBounds& b = options.dead_peer;
    auto watch = std::make_shared<const SilenceWatch>(
        SilenceWatch{params, shown, attempt->spid, attempt->login_time, b.silence, b.probe_wait, b.unasked_silence});
    if (b.silence.count() > 0 && !set_wait_period(attempt->proc, b.silence)) {
      dbclose(attempt->proc);
      return refuse("SQL Server client connection", "the client library refused the time-out of the session's reads");
    }
    return std::make_unique<SqlServerSession>(attempt->proc, std::move(watch));
  }
  if (attempt->not_encrypted) return refuse("SQL Server client connection", *attempt->not_encrypted);
  const Messages m = attempt->messages;
  lk.unlock();
  const bool transport = m.server.empty() && m.library_code == SYBECONN;
  std::string text = with_server_named(m.text(), *section, shown);
  // db-lib says only that the connection failed: ask the server whether it encrypts at all.
  if (target.encrypt && m.server.empty() && m.library_code == SYBEFCON && !target.instance) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (auto offer =
            tds_encryption_offer(target.host, target.port, std::min(left, std::chrono::milliseconds(10'000)))) {
      if (*offer == 2)
        text =
            "the server does not offer encryption, so the login was not sent (SQL Server connections are encrypted "
            "unless the "
            "connection's SSL mode is \"disable\")";
      else if (verify)
        text =
            "the encrypted connection could not be set up: the server's certificate was not accepted (it must come "
            "from a trusted "
            "certificate authority and be issued for '" +
            target.host + "'), or the TLS handshake failed";
      else
        text = "the TLS handshake with the server failed";
    }
  }
  return refuse(transport ? "TCP connection" : "SQL Server client connection", text);
}

}  // namespace kv::database
