// SQL Server sessions on FreeTDS db-lib: TDS 7.4, SQL Server logins, UTF-8 text, the database
// chosen in the login record, the login bounded by our own deadline, and a cancel flag that
// db-lib polls while it waits (it then sends the server an attention). Named pipes and Windows
// integrated logins do not exist on this platform and are refused with a message that says so.
#include <sybfront.h>
#include <sybdb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "database/engines.h"
#include "database/tds_cells.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

// Messages of the db-lib calls made on this thread: the server's error message, else the
// library's own text.
struct Messages {
  std::string server;
  std::string library;
  int library_code = 0;
  void clear() { *this = {}; }
  std::string text() const { return server.empty() ? (library.empty() ? std::string("unknown error") : library) : server; }
};
thread_local Messages t_messages;

int on_error(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  if (t_messages.library.empty()) {
    t_messages.library = dberrstr ? dberrstr : "";
    if (oserr != DBNOERR && oserrstr && *oserrstr) t_messages.library += std::string(" (") + oserrstr + ")";
    t_messages.library_code = dberr;
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && msgtext) {
    if (!t_messages.server.empty()) t_messages.server += " ";
    t_messages.server += msgtext;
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

struct CancelFlag {
  std::atomic<bool> cancelled{false};
};

int check_interrupt(void* dbproc) {
  auto* flag = reinterpret_cast<CancelFlag*>(dbgetuserdata(static_cast<DBPROCESS*>(dbproc)));
  return flag && flag->cancelled.load() ? TRUE : FALSE;
}
int handle_interrupt(void*) { return INT_CANCEL; }

class TdsCanceller final : public Canceller {
 public:
  explicit TdsCanceller(std::shared_ptr<CancelFlag> f) : flag_(std::move(f)) {}
  std::expected<void, std::string> cancel() override {
    flag_->cancelled = true;
    return {};
  }

 private:
  std::shared_ptr<CancelFlag> flag_;
};

class TdsRows final : public Rows {
 public:
  explicit TdsRows(DBPROCESS* p) : p_(p) {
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
      if (DBTYPEINFO* ti = dbcoltypeinfo(p, i)) c.precision = static_cast<std::uint8_t>(ti->precision), c.scale = static_cast<std::uint8_t>(ti->scale);
      c.type_name = sqlserver_type_name(c.wire_type);
      columns_.push_back(std::move(c));
    }
  }
  // A result read to its end lets the batch finish; one dropped half-read is cancelled.
  ~TdsRows() override {
    if (!done_) {
      dbcancel(p_);
      return;
    }
    while (dbresults(p_) == SUCCEED) dbcanquery(p_);
  }
  const std::vector<Column>& columns() const override { return columns_; }

  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t rows = 0;
    t_messages.clear();
    while (rows < max_rows && !done_) {
      const RETCODE rc = dbnextrow(p_);
      if (rc == NO_MORE_ROWS) {
        done_ = true;
        break;
      }
      if (rc == FAIL) {
        done_ = true;
        return std::unexpected(t_messages.text());
      }
      if (rc != REG_ROW) continue;  // compute rows are not part of the result
      for (int c = 1; c <= static_cast<int>(columns_.size()); ++c) {
        BYTE* data = dbdata(p_, c);
        if (!data) block.add_null();
        else block.add(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(dbdatlen(p_, c))));
      }
      ++rows;
    }
    return rows;
  }

 private:
  DBPROCESS* p_;
  std::vector<Column> columns_;
  bool done_ = false;
};

class TdsSession final : public Session {
 public:
  explicit TdsSession(DBPROCESS* p) : p_(p), flag_(std::make_shared<CancelFlag>()), canceller_(std::make_shared<TdsCanceller>(flag_)) {
    dbsetuserdata(p_, reinterpret_cast<BYTE*>(flag_.get()));
    dbsetinterrupt(p_, check_interrupt, handle_interrupt);
  }
  ~TdsSession() override { dbclose(p_); }

  Engine engine() const override { return Engine::SqlServer; }
  SqlDialect dialect() const override { return SqlDialect{"sqlserver", false}; }

  // Sends the batch and moves to its first result that has columns.
  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    if (!params.empty()) return std::unexpected(QueryError{"statement parameters are not supported on SQL Server sessions"});
    auto sent = send(sql);
    if (!sent) return std::unexpected(QueryError{sent.error()});
    for (;;) {
      t_messages.clear();
      const RETCODE rc = dbresults(p_);
      if (rc == NO_MORE_RESULTS) return std::make_unique<TdsRows>(p_);
      if (rc == FAIL) {
        std::string err = t_messages.text();
        dbcancel(p_);
        return std::unexpected(QueryError{std::move(err)});
      }
      if (dbnumcols(p_) > 0) return std::make_unique<TdsRows>(p_);
    }
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    auto sent = send(sql);
    if (!sent) return sent;
    for (;;) {
      t_messages.clear();
      const RETCODE rc = dbresults(p_);
      if (rc == NO_MORE_RESULTS) return {};
      if (rc == FAIL) {
        std::string err = t_messages.text();
        dbcancel(p_);
        return std::unexpected(std::move(err));
      }
      if (dbcanquery(p_) == FAIL) return std::unexpected(t_messages.text());
    }
  }

  // T-SQL needs no separator between statements, so a custom query can carry more than one:
  // everything runs in a transaction that is rolled back, with implicit transactions on so that
  // a COMMIT inside the text cannot leave later statements outside one.
  std::expected<void, std::string> begin_read_only() override { return execute("SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION"); }
  void end_read_only() override { (void)execute("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET IMPLICIT_TRANSACTIONS OFF"); }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }

  DBPROCESS* handle() { return p_; }

 private:
  std::expected<void, std::string> send(std::string_view sql) {
    t_messages.clear();
    if (flag_->cancelled) return std::unexpected(std::string("the statement was cancelled"));
    const std::string text(sql);
    if (dbcmd(p_, text.c_str()) == FAIL || dbsqlexec(p_) == FAIL) {
      std::string err = t_messages.text();
      dbcancel(p_);
      return std::unexpected(std::move(err));
    }
    return {};
  }

  DBPROCESS* p_;
  std::shared_ptr<CancelFlag> flag_;
  std::shared_ptr<Canceller> canceller_;
};

// One login attempt on a helper thread, so that the caller can give up at its own deadline; an
// attempt given up closes its connection when it completes.
struct LoginAttempt {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, abandoned = false;
  DBPROCESS* proc = nullptr;
  Messages messages;
};

}  // namespace

std::expected<std::unique_ptr<Session>, ConnectError> open_sqlserver(const records::DatabaseConfig& c, const ConnectOptions& options) {
  const std::string method = c.connection_method.value_or("tcp");
  auto refuse = [&](std::string_view what, std::string text) {
    return std::unexpected(ConnectError{ConnectError::Kind::Complete,
                                        std::string(what) + " failed to " + c.host + ":" + std::to_string(c.port) + " db='" + c.database +
                                            "' user='" + c.username + "' method='" + method + "' at " + utc_now() + ": " + text});
  };
  if (method == "named_pipes")
    return refuse("TCP connection", "named pipes are not available on this platform; connect over TCP (connection method \"tcp\")");
  const std::string auth = c.auth_method.value_or("sql");
  if (auth == "integrated" || auth == "windows")
    return refuse("SQL Server client connection",
                  "Windows integrated authentication is not available on this platform; use a SQL Server login");

  // The server: "name\instance" for a named instance (its port comes from the SQL Server Browser),
  // else "host:port".
  std::string server;
  if (auto slash = c.host.find('\\'); slash != std::string::npos) {
    std::string_view name = c.host, inst = c.host;
    name = name.substr(0, slash), inst = inst.substr(slash + 1);
    auto trim = [](std::string_view s) {
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
      return s;
    };
    name = trim(name), inst = trim(inst);
    if (!name.empty() && !inst.empty()) server = std::string(name == "." ? "localhost" : name) + "\\" + std::string(inst);
  }
  if (server.empty()) {
    std::string host = c.host == "." ? "localhost" : c.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    server = host + ":" + std::to_string(c.port ? c.port : 1433);
  }

  init_dblib();
  auto attempt = std::make_shared<LoginAttempt>();
  std::thread([attempt, server, user = c.username, password = c.password, database = c.database] {
    t_messages.clear();
    LOGINREC* login = dblogin();
    DBPROCESS* proc = nullptr;
    if (login) {
      DBSETLUSER(login, user.c_str());
      DBSETLPWD(login, password.c_str());
      DBSETLAPP(login, "Kestrow Vantel Tabulo");
      DBSETLCHARSET(login, "UTF-8");
      DBSETLVERSION(login, DBVERSION_74);
      if (!database.empty()) DBSETLDBNAME(login, database.c_str());
      proc = dbopen(login, server.c_str());
      dbloginfree(login);
    }
    std::lock_guard lk(attempt->mu);
    attempt->done = true;
    attempt->messages = t_messages;
    if (attempt->abandoned) {
      if (proc) dbclose(proc);
      return;
    }
    attempt->proc = proc;
    attempt->cv.notify_all();
  }).detach();

  std::unique_lock lk(attempt->mu);
  if (!attempt->cv.wait_until(lk, Clock::now() + options.timeout, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    return std::unexpected(ConnectError{ConnectError::Kind::TimedOut, {}});
  }
  if (attempt->proc) return std::make_unique<TdsSession>(attempt->proc);
  const Messages& m = attempt->messages;
  const bool transport = m.server.empty() && m.library_code == SYBECONN;
  return refuse(transport ? "TCP connection" : "SQL Server client connection", m.text());
}

}  // namespace kv::database
