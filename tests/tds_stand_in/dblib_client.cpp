/*
 * Logs in to a server on the local host through FreeTDS's db-lib, sends SQL as a batch or as an
 * sp_executesql call, and turns the answer into text. Db-lib reports messages through process-wide
 * handlers, which file them in a Messages record: the one attached to the connection, or the one
 * in g_login while dbopen is still running. login_to prepares both, and a Connection then owns the
 * handle and the record together. query and execute empty the record, send, and leave the answer
 * to read_results, which decides from the return codes and the gathered severities whether the
 * call failed.
 */
#include "tds_stand_in/dblib_client.h"

#include "support/temp_dir.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace kv::test::tds::dblib {
namespace {

// Messages that arrive while no connection has claimed them (during dbopen).
Messages* g_login = nullptr;

// Prefers the record attached to the connection. During dbopen none is attached yet, so g_login
// serves; outside a login that is null, and the handlers then drop the message.
Messages* sink_of(DBPROCESS* db) {
  if (db) {
    if (auto* m = reinterpret_cast<Messages*>(dbgetuserdata(db))) return m;
  }
  return g_login;
}

// Client errors have no state, so 0 is stored. INT_CANCEL makes the db-lib call in progress return
// a failure to its caller, where the gathered text can be reported, instead of ending the process
// or waiting on.
int on_error(DBPROCESS* db, int severity, int dberr, int, char* dberrstr, char* oserrstr) {
  if (auto* m = sink_of(db)) {
    std::string text = dberrstr ? dberrstr : "";
    if (oserrstr && *oserrstr) text += std::string(" (") + oserrstr + ")";
    m->client.push_back({dberr, 0, severity, text});
  }
  return INT_CANCEL;
}

int on_message(DBPROCESS* db, DBINT msgno, int state, int severity, char* text, char*, char*, int) {
  if (auto* m = sink_of(db)) m->server.push_back({static_cast<int>(msgno), state, severity, text ? text : ""});
  return 0;
}

// Writes two lower-case digits for each byte, high half first: 0x0A becomes "0a". A length of zero
// gives just "0x".
std::string hex(const BYTE* p, DBINT n) {
  static const char* digits = "0123456789abcdef";
  std::string out = "0x";
  for (DBINT i = 0; i < n; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
  return out;
}

template <typename T>
std::string number(const BYTE* p) {
  T v;
  // Copies the bytes because db-lib's pointer need not be aligned for T. to_chars then writes the
  // shortest text that reads back as the same value, whatever the locale, and a uint8_t of 65
  // comes out as "65", not as a letter.
  std::memcpy(&v, p, sizeof v);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Goes through db-lib's own conversion for types that cell_text does not format itself. A failure
// becomes a marker text with the type number, so it shows in the compared cell rather than passing
// for a NULL.
std::string converted(DBPROCESS* db, int type, const BYTE* p, DBINT n) {
  char buf[256];
  DBINT len = dbconvert(db, type, p, n, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
  if (len < 0) return "<unconvertible type " + std::to_string(type) + ">";
  return std::string(buf, static_cast<std::size_t>(len));
}

}  // namespace

// Server messages come first, since they usually hold the cause, then db-lib's own. The severity
// filter applies to the server list alone; client errors are kept whatever their severity, except
// the one that merely points back to the server's messages. The result is empty when nothing is
// left, so callers supply a text of their own.
std::string Messages::describe() const {
  std::string out;
  for (const auto* list : {&server, &client}) {
    for (const auto& m : *list) {
      if (m.severity <= 10 && list == &server) continue;  // INFO
      if (m.number == SYBESMSG) continue;                 // "check messages from the server"
      if (!out.empty()) out += "; ";
      out += std::to_string(m.number) + ": " + m.text;
    }
  }
  return out;
}

void init_once() {
  static std::once_flag once;
  // The environment is settled before the first login: FREETDSCONF points at the file just
  // written, and TDSVER is removed because it would override the version set on the login. The
  // handlers are installed here as well, so that even the first dbopen is heard.
  std::call_once(once, [] {
    static TempDir dir;  // removed when the process ends
    auto conf =
        dir.write("freetds.conf", "[global]\n\ttds version = 7.4\n\tclient charset = UTF-8\n\tencryption = off\n");
    ::setenv("FREETDSCONF", conf.c_str(), 1);
    ::unsetenv("TDSVER");
    dbinit();
    dberrhandle(on_error);
    dbmsghandle(on_message);
  });
}

namespace {

// Returns null when the login fails, with the reasons in `messages`. On success the connection
// keeps the raw pointer, so the record must live until dbclose.
DBPROCESS* login_to(std::uint16_t port, const LoginOptions& o, Messages* messages) {
  init_once();
  LOGINREC* login = dblogin();
  DBSETLUSER(login, o.user.c_str());
  DBSETLPWD(login, o.password.c_str());
  DBSETLAPP(login, o.app.c_str());
  DBSETLCHARSET(login, "UTF-8");
  if (!o.database.empty()) DBSETLDBNAME(login, o.database.c_str());
  dbsetlversion(login, static_cast<BYTE>(o.version));
  if (o.bcp) BCP_SETL(login, TRUE);
  // These two calls take neither the login nor a connection: the timeouts belong to the process,
  // so the values of the latest login apply.
  dbsetlogintime(o.login_timeout_s);
  dbsettime(o.query_timeout_s);
  g_login = messages;
  std::string server = "127.0.0.1:" + std::to_string(port);
  // Encryption and the CA file can be set only in a configuration file, so such a login needs a
  // named section instead of an address. The directory, the path and the dbsetifile call are
  // static and happen once, but the file is rewritten for each such login because port and options
  // change. It must be written before dbopen reads it.
  if (o.encryption != "off" || !o.ca_file.empty()) {
    // A section of a configuration of this client's own, read before FREETDSCONF.
    static TempDir dir;
    static const std::string path = (dir / "sections.conf").string();
    static const bool named = (dbsetifile(const_cast<char*>(path.c_str())), true);
    (void)named;
    server = "tls-client";
    dir.write("sections.conf", "[tls-client]\n\thost = 127.0.0.1\n\tport = " + std::to_string(port) +
                                   "\n\ttds version = 7.4\n\tencryption = " + o.encryption + "\n" +
                                   (o.ca_file.empty() ? std::string() : "\tca file = " + o.ca_file + "\n"));
  }
  DBPROCESS* db = dbopen(login, server.c_str());
  // Cleared at once, because the record belongs to the caller and may be gone soon after a failed
  // login.
  g_login = nullptr;
  dbloginfree(login);
  if (db) dbsetuserdata(db, reinterpret_cast<BYTE*>(messages));
  return db;
}

}  // namespace

Messages try_login(std::uint16_t port, const LoginOptions& o) {
  Messages m;
  // Closes before m is returned, so the connection never holds a pointer to a record that has
  // gone.
  if (DBPROCESS* db = login_to(port, o, &m)) dbclose(db);
  return m;
}

std::expected<Connection, std::string> Connection::open(std::uint16_t port, const LoginOptions& o) {
  // The record lives on the heap because db-lib holds its address: moving the Connection moves the
  // unique_ptr but leaves the record where it is.
  auto messages = std::make_unique<Messages>();
  DBPROCESS* db = login_to(port, o, messages.get());
  if (!db) return std::unexpected(messages->describe());
  return Connection(db, std::move(messages));
}

Connection::Connection(DBPROCESS* db, std::unique_ptr<Messages> m) : db_(db), messages_(std::move(m)) {}

// The source's handle is set to null so that its destructor does not close the connection that has
// just been handed over.
Connection::Connection(Connection&& o) noexcept : db_(o.db_), messages_(std::move(o.messages_)) { o.db_ = nullptr; }

// The destructor body runs before the members are destroyed, so messages raised by dbclose still
// find their record.
Connection::~Connection() {
  if (db_) dbclose(db_);
}

// Reads until db-lib has no more results, as the connection cannot take another command with
// results pending. One failure makes the whole call fail, and the results already read are
// dropped.
std::expected<std::vector<Result>, std::string> Connection::read_results() {
  std::vector<Result> out;
  RETCODE rc;
  bool failed = false;
  while ((rc = dbresults(db_)) != NO_MORE_RESULTS) {
    if (rc == FAIL) {
      failed = true;
      break;
    }
    Result r;
    int n = dbnumcols(db_);
    for (int i = 1; i <= n; ++i) r.columns.push_back({dbcolname(db_, i), dbcoltype(db_, i)});
    while ((rc = dbnextrow(db_)) != NO_MORE_ROWS) {
      if (rc == FAIL) {
        failed = true;
        break;
      }
      std::vector<std::optional<std::string>> row;
      for (int i = 1; i <= n; ++i) row.push_back(cell_text(db_, i));
      r.rows.push_back(std::move(row));
    }
    r.count = DBCOUNT(db_);
    // Keeps a result that has columns, even without rows, and one that has only a row count: an
    // INSERT of two rows gives no columns and a count of 2. A statement with neither leaves no
    // entry.
    if (n > 0 || r.count >= 0) out.push_back(std::move(r));
    if (failed) break;
  }
  bool server_error = false;
  // A statement can fail on the server while dbresults still goes on to the next one, so return
  // codes alone are not enough. Severities above 10 are errors; lower ones are information.
  for (const auto& m : messages_->server) server_error = server_error || m.severity > 10;
  if (failed || server_error) {
    std::string why = messages_->describe();
    messages_->server.clear();
    messages_->client.clear();
    return std::unexpected(why.empty() ? "db-lib reported a failure" : why);
  }
  return out;
}

std::expected<std::vector<Result>, std::string> Connection::query(const std::string& sql) {
  // Messages of an earlier call must go first, or read_results would take an old error for one of
  // this batch.
  messages_->server.clear();
  messages_->client.clear();
  if (dbcmd(db_, sql.c_str()) == FAIL) return std::unexpected("dbcmd failed");
  if (dbsqlexec(db_) == FAIL) {
    std::string why = messages_->describe();
    // Cancels what is pending so that the connection can take the next command; the text is taken
    // beforehand, since the cancel may add messages.
    dbcancel(db_);
    return std::unexpected(why.empty() ? "dbsqlexec failed" : why);
  }
  return read_results();
}

std::expected<std::vector<Result>, std::string> Connection::execute(const std::string& stmt,
                                                                    std::optional<std::string> json,
                                                                    std::string params) {
  messages_->server.clear();
  messages_->client.clear();
  if (dbrpcinit(db_, "sp_executesql", 0) == FAIL) return std::unexpected("dbrpcinit failed");
  dbrpcparam(db_, "@stmt", 0, SYBNTEXT, -1, static_cast<DBINT>(stmt.size()),
             reinterpret_cast<BYTE*>(const_cast<char*>(stmt.data())));
  // Without a JSON text, neither the declaration nor the value is sent, and `params` is ignored.
  // Both strings are this function's own copies, so the pointers handed to db-lib stay valid until
  // dbrpcsend.
  if (json) {
    dbrpcparam(db_, "@params", 0, SYBNTEXT, -1, static_cast<DBINT>(params.size()),
               reinterpret_cast<BYTE*>(params.data()));
    dbrpcparam(db_, "@json", 0, SYBNTEXT, -1, static_cast<DBINT>(json->size()), reinterpret_cast<BYTE*>(json->data()));
  }
  // dbrpcsend just sends the call; dbsqlok waits for the server's first answer. Together they do
  // what dbsqlexec does for a batch.
  if (dbrpcsend(db_) == FAIL || dbsqlok(db_) == FAIL) {
    std::string why = messages_->describe();
    dbcancel(db_);
    return std::unexpected(why.empty() ? "RPC failed" : why);
  }
  return read_results();
}

std::optional<std::string> cell_text(DBPROCESS* db, int column) {
  const BYTE* p = dbdata(db, column);
  DBINT n = dbdatlen(db, column);
  int type = dbcoltype(db, column);
  // NULL is a null pointer with length zero. An empty text has a pointer, so it goes on and gives
  // "" instead of nullopt.
  if (!p && n == 0) return std::nullopt;
  switch (type) {
    case SYBINT1:
      return number<std::uint8_t>(p);
    case SYBINT2:
      return number<std::int16_t>(p);
    case SYBINT4:
      return number<std::int32_t>(p);
    case SYBINT8:
      return number<std::int64_t>(p);
    case SYBBIT:
    case SYBBITN:
      return std::string(p[0] ? "1" : "0");
    case SYBREAL:
      return number<float>(p);
    case SYBFLT8:
      return number<double>(p);
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
      return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE:
    case 240:  // UDT (geometry, geography, hierarchyid): the value's bytes
    case 98:   // sql_variant: db-lib hands over the base value's bytes
      return hex(p, n);
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBMSDATE:
    case SYBMSTIME:
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET: {
      DBDATEREC2 d{};
      if (dbanydatecrack(db, &d, type, p) == FAIL) return "<uncrackable>";
      char date[32], time[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.year, d.month, d.day);
      std::snprintf(time, sizeof time, "%02d:%02d:%02d.%09d", d.hour, d.minute, d.second, d.nanosecond);
      if (type == SYBMSDATE) return std::string(date);
      if (type == SYBMSTIME) return std::string(time);
      std::string out = std::string(date) + " " + time;
      if (type == SYBMSDATETIMEOFFSET) {  // db-lib gives the offset in minutes in `tzone`
        char tz[16];
        // The sign is written separately because division would lose it for offsets under an hour.
        // For -330 the absolute value is 330: 330 / 60 is 5 and 330 % 60 is 30, giving " -05:30".
        int a = d.tzone < 0 ? -d.tzone : d.tzone;
        std::snprintf(tz, sizeof tz, " %c%02d:%02d", d.tzone < 0 ? '-' : '+', a / 60 % 100, a % 60);
        out += tz;
      }
      return out;
    }
    default:
      return converted(db, type, p, n);
  }
}

}  // namespace kv::test::tds::dblib
