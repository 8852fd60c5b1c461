// MySQL and MariaDB sessions on MariaDB Connector/C: always over TCP, no local-file reads, UTF-8,
// connect/read/write time-outs, TCP keepalives (connector.h), the TLS the record's SSL mode asks for (as for
// PostgreSQL: "require", "verify-ca" and "verify-full" insist on TLS and check the certificate chain and host name,
// "prefer" takes TLS when the server offers it), one fixed sql_mode, read-only transactions only,
// rows streamed with mysql_use_result, and KILL QUERY from a second connection (with the same TLS)
// to stop a running statement. A session's statements and rows are read with the client's
// nonblocking calls, so that a read that hears nothing for a while can ask the server, on a second
// connection, whether its statement is still at work (SilenceWatch).
#include <errmsg.h>
#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/text.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/mysql/mysql_session.h"
#include "database/mysql/mysql_tables.h"
#include "database/tls_roots.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

struct MySqlOptions {
  std::string host, user, password, database;
  unsigned port = 3306;
  enum class Tls { Off, Preferred, Verified } tls = Tls::Off;
  std::string ca_file;  // Verified: the trusted roots
};

std::expected<std::string, std::string> percent_decode(std::string_view s) {
  auto decoded = text::percent_decode(s);
  if (!decoded.well_formed) return std::unexpected(std::string("invalid percent-encoding"));
  return std::move(decoded.text);
}

// mysql://[user[:password]@]host[:port][/database][?options]
std::expected<MySqlOptions, std::string> parse_mysql_url(std::string_view url) {
  constexpr std::string_view scheme = "mysql://";
  if (!url.starts_with(scheme)) return std::unexpected(std::string("the URL must start with mysql://"));
  std::string_view rest = url.substr(scheme.size());
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) query = rest.substr(q + 1), rest = rest.substr(0, q);
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos)
    path = rest.substr(slash + 1), rest = rest.substr(0, slash);
  MySqlOptions o;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    std::string_view user = info, pass;
    if (auto colon = info.find(':'); colon != std::string_view::npos)
      user = info.substr(0, colon), pass = info.substr(colon + 1);
    auto u = percent_decode(user), p = percent_decode(pass);
    if (!u || !p) return std::unexpected(!u ? u.error() : p.error());
    o.user = *u, o.password = *p;
  }
  std::string_view host = rest, port;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("unterminated IPv6 address"));
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::unexpected(std::string("invalid host"));
      port = rest.substr(close + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon), port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(std::string("the URL names no host"));
  auto h = percent_decode(host);
  if (!h) return std::unexpected(h.error());
  o.host = *h;
  if (!port.empty()) {
    unsigned v = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || (v = v * 10 + static_cast<unsigned>(c - '0')) > 65535)
        return std::unexpected("invalid port number " + std::string(port));
    }
    o.port = v;
  }
  auto db = percent_decode(path);
  if (!db) return std::unexpected(db.error());
  o.database = *db;
  // Pool and statement-cache tuning options of such URLs do not change what is read.
  for (std::string_view kv : text::split(query, '&')) {
    std::string_view key = kv.substr(0, kv.find('='));
    static constexpr std::string_view kKnown[] = {"pool_min",           "pool_max",    "inactive_connection_ttl",
                                                  "ttl_check_interval", "conn_ttl",    "stmt_cache_size",
                                                  "tcp_keepalive",      "tcp_nodelay", "wait_timeout",
                                                  "prefer_socket",      "compression"};
    bool known = false;
    for (auto k : kKnown) known |= key == k;
    if (!key.empty() && !known) return std::unexpected("unknown URL parameter `" + std::string(key) + "`");
  }
  return o;
}

// The record asks for TLS ("require", "verify-ca", "verify-full"): then the server's certificate
// chain and host name are always checked.
bool tls_requested(const records::DatabaseConfig& config) {
  return config.ssl_mode &&
         (*config.ssl_mode == "require" || *config.ssl_mode == "verify-ca" || *config.ssl_mode == "verify-full");
}

std::expected<MySqlOptions, std::string> mysql_opts(const records::DatabaseConfig& c, TlsRoots& roots) {
  MySqlOptions o{c.host, c.username, c.password, c.database, c.port};
  if (c.use_connection_string) {
    if (!c.connection_string) return std::unexpected(std::string("Connection string is required"));
    auto parsed = parse_mysql_url(*c.connection_string);
    if (!parsed) return std::unexpected("Invalid connection string: " + parsed.error());
    o = std::move(*parsed);
  }
  if (tls_requested(c)) {
    auto file = roots.file();
    if (!file) return std::unexpected(file.error());
    o.tls = MySqlOptions::Tls::Verified;
    o.ca_file = *file;
  } else if (c.ssl_mode == "prefer") {
    o.tls = MySqlOptions::Tls::Preferred;
  }
  return o;
}

// In seconds: the connect's, and how long a read or write may wait; and what finds a silent
// network sooner (the client has no keepalive setting: they are set on its socket).
struct Timeouts {
  unsigned connect = 30, read = 3600, write = 3600;
  DeadPeerBounds dead_peer{};
};

// A connected handle, or the client's error text and number; `nonblocking`: one whose statements
// may also be run with the client's nonblocking calls.
std::expected<MYSQL*, ConnectError> connect(const MySqlOptions& o, const Timeouts& t, bool nonblocking = false) {
  static const bool ready = (mysql_library_init(0, nullptr, nullptr), true);
  (void)ready;
  MYSQL* m = mysql_init(nullptr);
  if (!m) return std::unexpected(ConnectError{ConnectError::Kind::Failed, "out of memory"});
  mysql_thread_init();
  if (nonblocking && mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0) != 0) {
    mysql_close(m);
    return std::unexpected(ConnectError{ConnectError::Kind::Failed, "out of memory"});
  }
  const unsigned protocol = MYSQL_PROTOCOL_TCP, no_local_files = 0;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_files);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &t.connect);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &t.read);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &t.write);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (o.tls == MySqlOptions::Tls::Verified) {
    const my_bool on = 1;
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    mysql_optionsv(m, MYSQL_OPT_SSL_CA, o.ca_file.c_str());
  } else if (o.tls == MySqlOptions::Tls::Preferred) {
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);  // TLS when the server offers it
  }
  if (!mysql_real_connect(m, o.host.c_str(), o.user.c_str(), o.password.c_str(),
                          o.database.empty() ? nullptr : o.database.c_str(), o.port, nullptr, 0)) {
    ConnectError err{ConnectError::Kind::Failed, client_text(mysql_error(m)), std::to_string(mysql_errno(m))};
    mysql_close(m);
    return std::unexpected(std::move(err));
  }
  if (!set_dead_peer_bounds(static_cast<int>(mysql_get_socket(m)), t.dead_peer)) {
    mysql_close(m);
    return std::unexpected(
        ConnectError{ConnectError::Kind::Failed, "the system refused the connection's keepalive settings"});
  }
  // One sql_mode before any query, the one the custom-query check reads texts for: neither the
  // server's nor the user's defaults may turn on ANSI_QUOTES, MSSQL ([names]), ORACLE or
  // NO_BACKSLASH_ESCAPES. MariaDB's default without NO_AUTO_CREATE_USER, which MySQL 8 refuses.
  static constexpr std::string_view kSqlMode =
      "SET SESSION sql_mode='STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";
  // The program only reads: every transaction of the session, each statement outside one
  // included, is read-only from the first statement on, so that nothing a read reaches (a view's
  // stored function, on any engine's table) can write, whichever connection runs it.
  static constexpr std::string_view kReadOnly = "SET SESSION TRANSACTION READ ONLY";
  for (std::string_view setting : {kSqlMode, kReadOnly}) {
    if (!mysql_real_query(m, setting.data(), setting.size())) continue;
    ConnectError err{ConnectError::Kind::Failed, client_text(mysql_error(m)), std::to_string(mysql_errno(m))};
    mysql_close(m);
    return std::unexpected(std::move(err));
  }
  return m;
}

// KILL QUERY from a second connection with the same options, each of its waits no longer than
// the bounds' `cancel_wait`. A connection that cannot be had ends it silently; a failed KILL is
// reported.
class MySqlCanceller final : public Canceller {
 public:
  MySqlCanceller(MySqlOptions o, unsigned long id, const DeadPeerBounds& bounds)
      : options_(std::move(o)), id_(id), bounds_(bounds) {}
  std::expected<void, std::string> cancel() override {
    const auto wait = static_cast<unsigned>(std::max<std::int64_t>(1, (bounds_.cancel_wait.count() + 999) / 1000));
    auto m = connect(options_, Timeouts{wait, wait, wait, bounds_});
    if (!m) return {};
    const std::string kill = "KILL QUERY " + std::to_string(id_);
    std::expected<void, std::string> result;
    if (mysql_real_query(*m, kill.data(), kill.size())) result = std::unexpected(client_text(mysql_error(*m)));
    mysql_close(*m);
    return result;
  }

 private:
  MySqlOptions options_;
  unsigned long id_;
  DeadPeerBounds bounds_;
};

// The rows of `sql`'s answer on `m`, each cell's text (NULL as empty), or the client's error text;
// blocking, on a connection whose waits have their own bounds.
std::expected<std::vector<std::vector<std::string>>, std::string> answer_rows(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size())) return std::unexpected(client_text(mysql_error(m)));
  MYSQL_RES* res = mysql_store_result(m);
  if (!res) return std::unexpected(client_text(mysql_errno(m) ? mysql_error(m) : "the statement gave no rows"));
  std::vector<std::vector<std::string>> rows;
  const unsigned n = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    auto& cells = rows.emplace_back();
    for (unsigned c = 0; c < n; ++c) cells.emplace_back(row[c] ? std::string(row[c], lengths[c]) : std::string());
  }
  mysql_free_result(res);
  return rows;
}

// What the server says of itself: its host name, port and unique id (MariaDB's `server_uid`,
// MySQL's `server_uuid`), so that an answer about a thread is believed only from the server that
// runs it (a balancer in front of several servers may hand a second connection to another).
constexpr std::string_view kServerIdentity =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('hostname', 'port', 'server_uid', 'server_uuid')";

std::string identity_text(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows)
    for (const auto& cell : row) out += cell + '\n';
  return out;
}

// What a read does when its answer stops coming (connector.h, DeadPeerBounds): after `silence`
// without a byte, the server is asked, on a connection of its own (the session's options, each
// of its waits no longer than `probe_wait`), what the session's thread (`thread_id`) is doing. It
// is asked only where the server's own CONNECTION_ID() is the thread the connection's greeting
// named (a proxy between them gives its own; `thread_id` is 0 then) and believed only from the
// server that named itself `server` at connect. Where the client itself sets no limit on a wait
// (a TLS record awaited), nothing may come for `read_limit` at most, as on the rest of the
// session. `config` is the record, whose secrets no failure tells.
struct SilenceWatch {
  MySqlOptions options;
  records::DatabaseConfig config;
  unsigned long thread_id = 0;
  std::string server;
  DeadPeerBounds bounds;
  std::chrono::milliseconds read_limit{3'600'000};
};

// What the server says of a session's thread: still at work, waiting for the network to take its
// rows, idle (or killed) with the session's statement unanswered, gone, or nothing that can be
// believed (another server answered).
enum class Thread { Working, Writing, Idle, Gone, Elsewhere };

// Asks the server what `watch.thread_id` is doing; the failure text when it could not be asked.
std::expected<Thread, std::string> ask_about_thread(const SilenceWatch& watch) {
  const auto start = Clock::now();
  const auto secs = static_cast<unsigned>(std::max<std::int64_t>(1, (watch.bounds.probe_wait.count() + 999) / 1000));
  auto failure = [&](std::string text) -> std::unexpected<std::string> {
    if (Clock::now() - start >= watch.bounds.probe_wait)
      return std::unexpected("a second connection to the server was not answered within " + std::to_string(secs) +
                             " s");
    return std::unexpected(scrub_secrets("the server could not be asked about it: " + text, watch.config));
  };
  auto m = connect(watch.options, Timeouts{secs, secs, secs, watch.bounds});
  if (!m) return failure(m.error().text);
  std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(*m, mysql_close);
  auto server = answer_rows(conn.get(), kServerIdentity);
  if (!server) return failure(server.error());
  if (identity_text(*server) != watch.server) return Thread::Elsewhere;
  auto thread = answer_rows(conn.get(), "SELECT COMMAND, STATE FROM information_schema.PROCESSLIST WHERE ID = " +
                                            std::to_string(watch.thread_id));
  if (!thread) return failure(thread.error());
  if (thread->empty()) return Thread::Gone;
  const auto& row = thread->front();
  if (row.size() < 2) return std::unexpected(std::string("the server did not answer the question"));
  if (row[0] == "Sleep" || row[0] == "Killed") return Thread::Idle;
  if (row[1] == "Writing to net") return Thread::Writing;
  return Thread::Working;
}

// The events a poll found, as the client's nonblocking calls take them: a socket that failed or
// was shut down is told as ready for what the call waits for, which then finds out.
int events_of(short revents, int wanted) {
  int events = 0;
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) events |= wanted & MYSQL_WAIT_READ;
  if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) events |= wanted & MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) events |= wanted & MYSQL_WAIT_EXCEPT;
  return events ? events : wanted;
}

// Runs one of the client's nonblocking calls on `m` to its end: `start()` begins it and
// `resume(events)` goes on with it, each answering what it waits for next (0: it has ended). After
// each `silence` of a wait without a byte, the server is asked what the session's thread is doing
// (SilenceWatch): a thread still at work is waited for; one that is gone, or is idle (a statement
// not yet taken up by a busy server looks so for a moment) or waits for the network to take its
// rows twice in a row, or a server that cannot be asked, means the path is broken. A broken path is shut down both
// ways, so that the call (and every later one on the connection) fails at once; its words are answered. A wait longer
// than the client's own time-out for it ends as the client ends it.
template <class Start, class Resume>
std::optional<std::string> run_watched(MYSQL* m, const SilenceWatch& watch, Start start, Resume resume) {
  constexpr int kIo = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;
  int status = start();
  if (status == 0) return std::nullopt;  // what it needed had come already
  std::optional<std::string> broken;
  int writing = 0, idle = 0;  // probes in a row that found the thread so
  auto heard = Clock::now(), asked = heard;
  while (status != 0) {
    const int wanted = (status & kIo) ? (status & kIo) : MYSQL_WAIT_TIMEOUT;
    if (broken) {
      status = resume(wanted);
      continue;
    }
    const auto limit =
        (status & MYSQL_WAIT_TIMEOUT) ? std::chrono::milliseconds(mysql_get_timeout_value_ms(m)) : watch.read_limit;
    const auto give_up = heard + limit, ask_at = asked + watch.bounds.silence;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(give_up, ask_at) - Clock::now());
    pollfd p{
        static_cast<int>(mysql_get_socket(m)),
        static_cast<short>(((status & MYSQL_WAIT_READ) ? POLLIN : 0) | ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0) |
                           ((status & MYSQL_WAIT_EXCEPT) ? POLLPRI : 0)),
        0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) {
      heard = asked = Clock::now();
      writing = idle = 0;
      status = resume(n > 0 ? events_of(p.revents, wanted) : wanted);
      continue;
    }
    const auto now = Clock::now();
    std::string why;
    if (now >= give_up) {
      if (status & MYSQL_WAIT_TIMEOUT) {
        heard = asked = now;
        status = resume(MYSQL_WAIT_TIMEOUT);
        continue;
      }
      why = "the server sent nothing for " + std::to_string((limit.count() + 999) / 1000) + " s";
    } else if (now < ask_at) {
      continue;  // woken early
    } else if (watch.thread_id == 0) {
      asked = now;  // nobody to ask: the silence is waited out
      continue;
    } else {
      auto thread = ask_about_thread(watch);
      asked = Clock::now();
      writing = thread && *thread == Thread::Writing ? writing + 1 : 0;
      idle = thread && *thread == Thread::Idle ? idle + 1 : 0;
      if (!thread)
        why = thread.error();
      else if (*thread == Thread::Gone || idle >= 2)
        why = "the server is no longer sending anything on it";
      else if (writing >= 2)
        why = "the server is waiting for the network to take them";
      if (why.empty()) continue;
    }
    broken = "the connection to the server stopped delivering rows: " + why;
    ::shutdown(static_cast<int>(mysql_get_socket(m)), SHUT_RDWR);
  }
  return broken;
}

const char* field_type_name(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_DECIMAL:
      return "MYSQL_TYPE_DECIMAL";
    case MYSQL_TYPE_TINY:
      return "MYSQL_TYPE_TINY";
    case MYSQL_TYPE_SHORT:
      return "MYSQL_TYPE_SHORT";
    case MYSQL_TYPE_LONG:
      return "MYSQL_TYPE_LONG";
    case MYSQL_TYPE_FLOAT:
      return "MYSQL_TYPE_FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "MYSQL_TYPE_DOUBLE";
    case MYSQL_TYPE_NULL:
      return "MYSQL_TYPE_NULL";
    case MYSQL_TYPE_TIMESTAMP:
      return "MYSQL_TYPE_TIMESTAMP";
    case MYSQL_TYPE_LONGLONG:
      return "MYSQL_TYPE_LONGLONG";
    case MYSQL_TYPE_INT24:
      return "MYSQL_TYPE_INT24";
    case MYSQL_TYPE_DATE:
      return "MYSQL_TYPE_DATE";
    case MYSQL_TYPE_TIME:
      return "MYSQL_TYPE_TIME";
    case MYSQL_TYPE_DATETIME:
      return "MYSQL_TYPE_DATETIME";
    case MYSQL_TYPE_YEAR:
      return "MYSQL_TYPE_YEAR";
    case MYSQL_TYPE_NEWDATE:
      return "MYSQL_TYPE_NEWDATE";
    case MYSQL_TYPE_VARCHAR:
      return "MYSQL_TYPE_VARCHAR";
    case MYSQL_TYPE_BIT:
      return "MYSQL_TYPE_BIT";
    case MYSQL_TYPE_TIMESTAMP2:
      return "MYSQL_TYPE_TIMESTAMP2";
    case MYSQL_TYPE_DATETIME2:
      return "MYSQL_TYPE_DATETIME2";
    case MYSQL_TYPE_TIME2:
      return "MYSQL_TYPE_TIME2";
    case MYSQL_TYPE_JSON:
      return "MYSQL_TYPE_JSON";
    case MYSQL_TYPE_NEWDECIMAL:
      return "MYSQL_TYPE_NEWDECIMAL";
    case MYSQL_TYPE_ENUM:
      return "MYSQL_TYPE_ENUM";
    case MYSQL_TYPE_SET:
      return "MYSQL_TYPE_SET";
    case MYSQL_TYPE_TINY_BLOB:
      return "MYSQL_TYPE_TINY_BLOB";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return "MYSQL_TYPE_MEDIUM_BLOB";
    case MYSQL_TYPE_LONG_BLOB:
      return "MYSQL_TYPE_LONG_BLOB";
    case MYSQL_TYPE_BLOB:
      return "MYSQL_TYPE_BLOB";
    case MYSQL_TYPE_VAR_STRING:
      return "MYSQL_TYPE_VAR_STRING";
    case MYSQL_TYPE_STRING:
      return "MYSQL_TYPE_STRING";
    case MYSQL_TYPE_GEOMETRY:
      return "MYSQL_TYPE_GEOMETRY";
    default:
      return "MYSQL_TYPE_UNKNOWN";
  }
}

// Whether a column's text-protocol cells are text: numbers, dates and times (written in ASCII), and
// strings in a character set. Binary strings (BINARY, VARBINARY, the BLOB types: the binary
// character set), BIT and geometry values, and any type not named here are bytes.
bool text_field(const MYSQL_FIELD& f) {
  constexpr unsigned kBinaryCharset = 63;
  switch (f.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
    case MYSQL_TYPE_NULL:
    case MYSQL_TYPE_JSON:  // MySQL's JSON is text in the binary character set
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return true;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return f.charsetnr != kBinaryCharset;
    default:
      return false;
  }
}

// The columns a result's fields describe, in order.
std::vector<Column> result_columns(MYSQL_RES* res) {
  std::vector<Column> columns;
  const unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; ++i) {
    Column c;
    c.name = std::string(fields[i].name, fields[i].name_length);
    c.type = c.wire_type = static_cast<std::uint32_t>(fields[i].type);
    c.type_name = field_type_name(fields[i].type);
    c.binary = !text_field(fields[i]);
    columns.push_back(std::move(c));
  }
  return columns;
}

class MySqlRows final : public Rows {
 public:
  MySqlRows(MYSQL* m, MYSQL_RES* res, std::shared_ptr<Canceller> canceller, const SilenceWatch& watch)
      : m_(m), res_(res), canceller_(std::move(canceller)), watch_(watch) {
    if (!res_) {
      done_ = true;
      return;
    }
    columns_ = result_columns(res_);
  }
  ~MySqlRows() override {
    if (!res_) return;
    if (!done_) canceller_->cancel();  // freeing an unfinished result would read every remaining row
    (void)run_watched(
        m_, watch_, [&] { return mysql_free_result_start(res_); },
        [&](int events) { return mysql_free_result_cont(res_, events); });
  }
  const std::vector<Column>& columns() const override { return columns_; }
  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t rows = 0;
    while (rows < max_rows && !done_) {
      MYSQL_ROW row = nullptr;
      if (auto broken = run_watched(
              m_, watch_, [&] { return mysql_fetch_row_start(&row, res_); },
              [&](int events) { return mysql_fetch_row_cont(&row, res_, events); })) {
        done_ = true;
        return std::unexpected(std::move(*broken));
      }
      if (!row) {
        done_ = true;
        if (mysql_errno(m_)) return std::unexpected(client_text(mysql_error(m_)));
        break;
      }
      unsigned long* lengths = mysql_fetch_lengths(res_);
      for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (!row[c])
          block.add_null();
        else
          block.add(std::string_view(row[c], lengths[c]));
      }
      ++rows;
    }
    return rows;
  }

 private:
  MYSQL* m_;
  MYSQL_RES* res_;
  std::shared_ptr<Canceller> canceller_;
  const SilenceWatch& watch_;
  std::vector<Column> columns_;
  bool done_ = false;
};

class MySqlSession final : public Session {
 public:
  MySqlSession(MYSQL* m, const MySqlOptions& o, const DeadPeerBounds& bounds, SilenceWatch watch)
      : m_(m), canceller_(std::make_shared<MySqlCanceller>(o, mysql_thread_id(m), bounds)), watch_(std::move(watch)) {}
  ~MySqlSession() override { mysql_close(m_); }

  Engine engine() const override { return Engine::MySql; }
  SqlDialect dialect() const override {
    return SqlDialect{kMySqlOperations.dialect.writing, (m_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0};
  }

  // Parameters are written as literals by the client library, which knows the connection's
  // character set and escaping mode; the statement is one text-protocol statement.
  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    std::string text;
    std::size_t next = 0;
    for (char c : sql) {
      if (c != '?' || next >= params.size()) {
        text.push_back(c);
        continue;
      }
      const Param& p = params[next++];
      if (!p) {
        text += "NULL";
        continue;
      }
      std::string buf(p->size() * 2 + 1, '\0');
      const unsigned long n = mysql_real_escape_string(m_, buf.data(), p->data(), p->size());
      text += "'" + buf.substr(0, n) + "'";
    }
    statement_errno_ = 0;
    if (auto broken = send(text)) return std::unexpected(QueryError{std::move(*broken)});
    MYSQL_RES* res = mysql_use_result(m_);
    if (!res && mysql_errno(m_)) return std::unexpected(QueryError{client_text(mysql_error(m_))});
    return std::make_unique<MySqlRows>(m_, res, canceller_, watch_);
  }

  // The statement prepared on the server and its result's fields read, nothing of it run; its
  // failure (a syntax error) quotes the statement given, never a statement around it.
  std::expected<std::vector<Column>, QueryError> describe(std::string_view sql) override {
    statement_errno_ = 0;
    MYSQL_STMT* stmt = mysql_stmt_init(m_);
    if (!stmt) return std::unexpected(QueryError{client_text(mysql_error(m_))});
    std::expected<std::vector<Column>, QueryError> out;
    int prepare_failed = 0;
    if (auto broken = run_watched(
            m_, watch_,
            [&] {
              return mysql_stmt_prepare_start(&prepare_failed, stmt, sql.data(),
                                              static_cast<unsigned long>(sql.size()));
            },
            [&](int events) { return mysql_stmt_prepare_cont(&prepare_failed, stmt, events); })) {
      out = std::unexpected(QueryError{std::move(*broken)});
    } else if (prepare_failed) {
      statement_errno_ = mysql_stmt_errno(stmt);
      QueryError e{client_text(mysql_stmt_error(stmt))};
      e.at_prepare = true;
      out = std::unexpected(std::move(e));
    } else if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
      out = result_columns(meta);
      mysql_free_result(meta);
    } else {
      out = std::vector<Column>{};
    }
    my_bool close_failed = 0;
    (void)run_watched(
        m_, watch_, [&] { return mysql_stmt_close_start(&close_failed, stmt); },
        [&](int events) { return mysql_stmt_close_cont(&close_failed, stmt, events); });
    return out;
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    statement_errno_ = 0;
    if (auto broken = send(sql)) return std::unexpected(std::move(*broken));
    MYSQL_RES* res = nullptr;
    if (auto broken = run_watched(
            m_, watch_, [&] { return mysql_store_result_start(&res, m_); },
            [&](int events) { return mysql_store_result_cont(&res, m_, events); }))
      return std::unexpected(std::move(*broken));
    if (res) mysql_free_result(res);
    if (mysql_errno(m_)) return std::unexpected(client_text(mysql_error(m_)));
    return {};
  }

  std::expected<void, std::string> begin_read_only() override { return execute("START TRANSACTION READ ONLY"); }
  void end_read_only() override { (void)execute("ROLLBACK"); }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }
  std::string error_code() const override {
    const unsigned code = statement_errno_ ? statement_errno_ : mysql_errno(m_);
    return code ? std::to_string(code) : std::string();
  }
  // The client's codes of a connection lost under a statement: gone before it, lost during it, lost
  // with the system's reason.
  bool connection_lost() const override {
    const unsigned code = statement_errno_ ? statement_errno_ : mysql_errno(m_);
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED;
  }

 private:
  // Sends `sql` and reads the start of its answer (its result's columns, or its failure, which the
  // client then holds); the words of a path found broken meanwhile.
  std::optional<std::string> send(std::string_view sql) {
    int failed = 0;
    auto broken = run_watched(
        m_, watch_, [&] { return mysql_real_query_start(&failed, m_, sql.data(), sql.size()); },
        [&](int events) { return mysql_real_query_cont(&failed, m_, events); });
    if (!broken && failed) return client_text(mysql_error(m_));
    return broken;
  }

  MYSQL* m_;
  unsigned statement_errno_ = 0;  // the failure of the last statement described
  std::shared_ptr<Canceller> canceller_;
  SilenceWatch watch_;
};

}  // namespace

std::expected<std::unique_ptr<Session>, ConnectError> open_mysql(const records::DatabaseConfig& config,
                                                                 const ConnectOptions& options,
                                                                 const ConnectorFiles& files) {
  auto o = mysql_opts(config, files.tls_roots);
  if (!o) return std::unexpected(ConnectError{ConnectError::Kind::Complete, scrub_secrets(o.error(), config)});
  const auto secs = static_cast<unsigned>(std::max<std::int64_t>(1, (options.timeout.count() + 999) / 1000));
  Timeouts t{secs};
  if (options.bounded_waits) t.read = t.write = secs;
  t.dead_peer = options.dead_peer;
  const auto start = Clock::now();
  if (options.timeout.count() == 0) return std::unexpected(ConnectError{ConnectError::Kind::TimedOut, {}});
  auto m = connect(*o, t, true);
  if (!m) {
    if (Clock::now() - start >= options.timeout) return std::unexpected(ConnectError{ConnectError::Kind::TimedOut, {}});
    return std::unexpected(
        ConnectError{ConnectError::Kind::Failed, scrub_secrets(m.error().text, config), m.error().code});
  }
  // The server is asked about the session's thread only where the thread its greeting named is the
  // one it runs the session's statements on (not so behind ProxySQL or MaxScale, which greet with
  // their own), and only where it names itself (SilenceWatch).
  SilenceWatch watch{*o, config, 0, {}, options.dead_peer, std::chrono::seconds(t.read)};
  const std::string thread = std::to_string(mysql_thread_id(*m));
  auto id = answer_rows(*m, "SELECT CONNECTION_ID()");
  auto server = answer_rows(*m, kServerIdentity);
  if (id && id->size() == 1 && id->front() == std::vector<std::string>{thread} && server && !server->empty()) {
    watch.thread_id = mysql_thread_id(*m);
    watch.server = identity_text(*server);
  }
  // The client's nonblocking calls read a TLS record from the socket as it is: one that blocks
  // waits in the system, however the call was made. Every later read and write of the session is
  // one of those calls.
  if (mysql_get_ssl_cipher(*m)) {
    const int fd = static_cast<int>(mysql_get_socket(*m));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      mysql_close(*m);
      return std::unexpected(
          ConnectError{ConnectError::Kind::Failed, "the system refused a setting of the connection"});
    }
  }
  return std::make_unique<MySqlSession>(*m, *o, options.dead_peer, std::move(watch));
}

}  // namespace kv::database
