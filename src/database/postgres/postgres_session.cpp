// PostgreSQL sessions on libpq: connection parameters as keyword/value arrays, the connect driven
// by our own deadline, TLS with certificate and host-name checks when the record asks for it,
// rows in the binary format one at a time (single-row mode) or through COPY in its binary form
// (the same bytes per cell), and PQcancel from other threads.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "core/utf8.h"
#include "database/connect.h"
#include "database/engine_operations.h"
#include "database/postgres/postgres_cells.h"
#include "database/postgres/postgres_quoted_texts.h"
#include "database/postgres/postgres_session.h"
#include "database/postgres/postgres_tables.h"
#include "database/sql_text.h"
#include "database/tls_roots.h"
#include "parallel/blocking.h"
#include "telemetry/log.h"

namespace kv::database {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<ConnectError> failed(std::string text) {
  return std::unexpected(ConnectError{ConnectError::Kind::Failed, std::move(text)});
}
std::unexpected<ConnectError> complete(std::string text) {
  return std::unexpected(ConnectError{ConnectError::Kind::Complete, std::move(text)});
}

// PQcancel on a blocking job that the end of the process does not wait for, waited for `wait` at
// most: libpq's cancel request connects and then waits for the server to close that connection,
// with no limit of its own (a relay that takes the connection and never answers holds it for
// ever). A request given up goes on by itself with its share of the handle, and ends with the
// connection (the server's answer, the system's keepalive probes).
class PostgresCanceller final : public Canceller {
 public:
  PostgresCanceller(PGcancel* c, std::chrono::milliseconds wait) : cancel_(c, PQfreeCancel), wait_(wait) {}
  std::expected<void, std::string> cancel() override {
    if (!cancel_) return std::unexpected(std::string("no cancel handle"));
    struct Asked {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<std::expected<void, std::string>> answer;
    };
    auto asked = std::make_shared<Asked>();
    auto ask = [asked, handle = cancel_] {
      char err[256] = {0};
      std::expected<void, std::string> r;
      if (!PQcancel(handle.get(), err, sizeof err)) r = std::unexpected(client_text(err));
      std::lock_guard lk(asked->mu);
      asked->answer = std::move(r);
      asked->cv.notify_all();
    };
    if (auto started = parallel::start_blocking(std::move(ask), parallel::AtExit::Leave); !started)
      return std::unexpected(std::move(started.error()));
    std::unique_lock lk(asked->mu);
    if (!asked->cv.wait_for(lk, wait_, [&] { return asked->answer.has_value(); }))
      return std::unexpected("the server did not answer the cancel request within " +
                             std::to_string((wait_.count() + 999) / 1000) + " s");
    return *asked->answer;
  }

 private:
  std::shared_ptr<PGcancel> cancel_;
  std::chrono::milliseconds wait_;
};

// The SQLSTATE of a failed result, empty when it carries none.
std::string sqlstate(const PGresult* r) {
  const char* code = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return code ? code : "";
}

// Notices and warnings of the server go to the log, never to standard error. Their text can quote
// values, so it stays in "app.log"; only the severity and SQLSTATE may be shipped. A connection
// logs its first 100 notices and then one line saying that it stopped.
struct NoticeLog {
  unsigned logged = 0;
};
constexpr unsigned kMaxNotices = 100;

void on_notice(void* arg, const PGresult* r) {
  auto* log = static_cast<NoticeLog*>(arg);
  if (log->logged > kMaxNotices) return;
  if (log->logged++ == kMaxNotices) {
    telemetry::log_warning_message("Further PostgreSQL notices of this connection are not logged");
    return;
  }
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  const std::string level = severity ? severity : "NOTICE";
  telemetry::log_event(level == "WARNING" ? telemetry::Level::Warn : telemetry::Level::Info, "db_notice",
                       {{"db_type", "postgresql"},
                        {"severity", level},
                        {"error_code", sqlstate(r)},
                        {std::string(telemetry::kLocalOnlyField), client_text(PQresultErrorMessage(r))}});
}

// The columns of a result or of a described statement.
std::vector<Column> result_columns(const PGresult* r) {
  std::vector<Column> out;
  const int n = PQnfields(r);
  for (int i = 0; i < n; ++i) {
    Column c;
    c.name = PQfname(r, i);
    c.type = c.wire_type = PQftype(r, i);
    c.type_name = postgres_builtin_type_name(c.type).value_or("");
    out.push_back(std::move(c));
  }
  return out;
}

// The server's place of a failure in `statement`, the text the session was given, which was sent
// after `sent_before` characters of the session's own; the failure as the client words it
// without its excerpt of what was sent.
void failure_place(const PGresult* r, std::string_view statement, std::size_t sent_before, QueryError& e) {
  const char* at = PQresultErrorField(r, PG_DIAG_STATEMENT_POSITION);
  const long position = at ? std::atol(at) : 0;
  if (position <= 0) return;
  if (static_cast<std::size_t>(position) > sent_before) e.position = static_cast<std::size_t>(position) - sent_before;
  e.statement = statement;
  auto field = [&](int code) {
    const char* v = PQresultErrorField(r, code);
    return std::string(v ? v : "");
  };
  const std::string severity = field(PG_DIAG_SEVERITY);
  e.primary = (severity.empty() ? "" : severity + ":  ") + field(PG_DIAG_MESSAGE_PRIMARY);
  for (const auto& [code, label] :
       {std::pair{PG_DIAG_MESSAGE_DETAIL, "DETAIL:  "}, std::pair{PG_DIAG_MESSAGE_HINT, "HINT:  "},
        std::pair{PG_DIAG_INTERNAL_QUERY, "QUERY:  "}, std::pair{PG_DIAG_CONTEXT, "CONTEXT:  "}})
    if (std::string v = field(code); !v.empty()) e.after += (e.after.empty() ? "" : "\n") + std::string(label) + v;
  e.after = client_text(e.after);
}

// The failure of a result that is not `ok`, and the rest of the answer read and dropped.
// `statement`: the text the session was given, sent after `sent_before` characters of its own.
std::optional<QueryError> result_failure(PGconn* conn, PGresult* r, std::string& error_code,
                                         std::initializer_list<ExecStatusType> ok, std::string_view statement = {},
                                         std::size_t sent_before = 0) {
  if (!r) return QueryError{client_text(PQerrorMessage(conn))};
  const auto status = PQresultStatus(r);
  for (auto s : ok)
    if (status == s) return std::nullopt;
  QueryError e{client_text(PQresultErrorMessage(r))};
  failure_place(r, statement, sent_before, e);
  error_code = sqlstate(r);
  PQclear(r);
  while (PGresult* rest = PQgetResult(conn)) PQclear(rest);
  return e;
}

// What a read does when its answer stops coming (connector.h, DeadPeerBounds): after `silence`
// without a byte, the server is asked through a connection of its own, opened with `params` (the
// session's, aimed at the host it reached) and answered within `probe_wait`, what the session's
// server process (`backend_pid`) is doing. `config` is the record, whose secrets no failure tells.
struct SilenceWatch {
  records::DatabaseConfig config;
  std::vector<std::pair<std::string, std::string>> params;
  int backend_pid = 0;
  std::chrono::milliseconds silence{30'000}, probe_wait{10'000};
};

// What the server says of a read's process: still at work, waiting for the network to take its
// rows, or neither running nor sending anything (gone, or idle).
enum class Backend { Working, Writing, Ended };

// Waits for `conn`'s socket to become readable (`for_write`: writable) until `deadline`; false when
// it did not.
bool socket_ready(PGconn* conn, bool for_write, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{PQsocket(conn), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Asks the server what process `watch.backend_pid` is doing, within `watch.probe_wait` in all
// (connect included), read-only; the failure text when it could not be asked.
std::expected<Backend, std::string> ask_about_backend(const SilenceWatch& watch) {
  const auto deadline = Clock::now() + watch.probe_wait;
  const std::string bound = std::to_string((watch.probe_wait.count() + 999) / 1000) + " s";
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : watch.params) keys.push_back(k.c_str()), values.push_back(v.c_str());
  keys.push_back(nullptr), values.push_back(nullptr);
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectStartParams(keys.data(), values.data(), 0), PQfinish);
  if (!conn) return std::unexpected(std::string("out of memory"));
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  auto failure = [&] {
    return std::unexpected(scrub_secrets(
        "the server could not be asked about it: " + client_text(PQerrorMessage(conn.get())), watch.config));
  };
  const std::string unanswered = "a second connection to the server was not answered within " + bound;
  if (PQstatus(conn.get()) == CONNECTION_BAD) return failure();
  for (auto state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
    if (state == PGRES_POLLING_FAILED) return failure();
    if (!socket_ready(conn.get(), state == PGRES_POLLING_WRITING, deadline)) return std::unexpected(unanswered);
    state = PQconnectPoll(conn.get());
  }
  const std::string sql =
      "BEGIN READ ONLY; SELECT a.state::pg_catalog.text, a.wait_event_type::pg_catalog.text, "
      "a.wait_event::pg_catalog.text FROM pg_catalog.pg_stat_activity a WHERE a.pid OPERATOR(pg_catalog.=) " +
      std::to_string(watch.backend_pid) + "::pg_catalog.int4; ROLLBACK";
  if (PQsetnonblocking(conn.get(), 1) != 0 || !PQsendQuery(conn.get(), sql.c_str())) return failure();
  while (PQflush(conn.get()) == 1)
    if (!socket_ready(conn.get(), true, deadline)) return std::unexpected(unanswered);
  std::optional<Backend> backend;
  std::string failed;
  for (;;) {
    while (PQisBusy(conn.get())) {
      if (!socket_ready(conn.get(), false, deadline)) return std::unexpected(unanswered);
      if (!PQconsumeInput(conn.get())) return failure();
    }
    PGresult* r = PQgetResult(conn.get());
    if (!r) break;
    const auto status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK) {
      if (PQntuples(r) == 0) {
        backend = Backend::Ended;
      } else {
        auto field = [&](int c) { return PQgetisnull(r, 0, c) ? std::string() : std::string(PQgetvalue(r, 0, c)); };
        const std::string state = field(0);
        if (state == "idle" || state.starts_with("idle in transaction"))
          backend = Backend::Ended;
        else if (field(1) == "Client" && field(2) == "ClientWrite")
          backend = Backend::Writing;
        else
          backend = Backend::Working;
      }
    } else if (status != PGRES_COMMAND_OK && failed.empty()) {
      failed = client_text(PQresultErrorMessage(r));
    }
    PQclear(r);
  }
  if (!failed.empty())
    return std::unexpected(scrub_secrets("the server could not be asked about it: " + failed, watch.config));
  if (!backend) return std::unexpected(std::string("the server did not answer the question"));
  return *backend;
}

// How a wait for more of an answer ended: look at what the client holds (more came, or the
// connection failed, which the client's next call tells), or the connection stopped delivering
// (the failure's words).
using Awaited = std::optional<std::string>;

// One wait for the next part of an answer: whether the client was just told to look at what it
// holds after a period without a byte, and how many probes in a row found the server's process
// waiting for the network.
struct Waiting {
  bool looked = false;
  int writing = 0;
};

// Waits until `conn` may have received more, asking the server after each `watch.silence` without
// a byte what the read's process is doing (SilenceWatch). After a silent period the caller first
// looks at what the client holds (a TLS record read in part); when that holds nothing either, the
// server is asked. A path found broken is shut down both ways, so that every later wait on the
// connection ends at once; its words are answered.
Awaited await_input(PGconn* conn, const SilenceWatch& watch, Waiting& w) {
  pollfd p{PQsocket(conn), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, w.looked ? 0 : static_cast<int>(std::max<long long>(1, watch.silence.count())));
  } while (n < 0 && errno == EINTR);
  if (n != 0) {
    w = {};
    (void)PQconsumeInput(conn);
    return std::nullopt;
  }
  if (!w.looked) {
    w.looked = true;
    (void)PQconsumeInput(conn);
    return std::nullopt;
  }
  w.looked = false;
  if (watch.backend_pid == 0) return std::nullopt;  // no process of the server's known to ask about
  auto backend = ask_about_backend(watch);
  std::string why;
  if (!backend)
    why = backend.error();
  else if (*backend == Backend::Ended)
    why = "the server is no longer sending anything on it";
  else if (*backend == Backend::Writing && ++w.writing >= 2)
    why = "the server is waiting for the network to take them";
  else if (*backend == Backend::Working)
    w.writing = 0;
  if (why.empty()) return std::nullopt;
  ::shutdown(PQsocket(conn), SHUT_RDWR);
  return "the connection to the server stopped delivering rows: " + why;
}

// Waits until `conn`'s next result has come whole, so that PQgetResult does not wait, as
// await_input.
Awaited await_result(PGconn* conn, const SilenceWatch& watch) {
  Waiting w;
  while (PQstatus(conn) == CONNECTION_OK && PQisBusy(conn))
    if (auto broken = await_input(conn, watch, w)) return broken;
  return std::nullopt;
}

// The next row of a copy as PQgetCopyData answers it (waiting as await_input does), or the words
// of a connection that stopped delivering.
std::expected<int, std::string> next_copy_data(PGconn* conn, char** buf, const SilenceWatch& watch) {
  Waiting w;
  for (;;) {
    const int n = PQgetCopyData(conn, buf, 1);
    if (n != 0) return n;
    if (PQstatus(conn) != CONNECTION_OK) return PQgetCopyData(conn, buf, 0);  // tells the failure at once
    if (auto broken = await_input(conn, watch, w)) return std::unexpected(std::move(*broken));
  }
}

class PostgresRows final : public Rows {
 public:
  PostgresRows(PGconn* conn, PGresult* first, std::shared_ptr<Canceller> canceller, std::string& error_code,
               const SilenceWatch& watch)
      : conn_(conn),
        watch_(watch),
        pending_(first),
        canceller_(std::move(canceller)),
        error_code_(error_code),
        columns_(result_columns(first)) {}
  ~PostgresRows() override {
    if (pending_) PQclear(pending_);
    if (!done_) {
      canceller_->cancel();  // stop a result that is dropped half-read instead of reading it all
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    }
  }
  const std::vector<Column>& columns() const override { return columns_; }

  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t rows = 0;
    while (rows < max_rows && !done_) {
      if (!pending_) {
        if (auto broken = await_result(conn_, watch_)) {
          done_ = true;
          return std::unexpected(std::move(*broken));
        }
      }
      PGresult* r = pending_ ? pending_ : PQgetResult(conn_);
      pending_ = nullptr;
      if (!r) {
        done_ = true;
        break;
      }
      const auto status = PQresultStatus(r);
      if (status == PGRES_SINGLE_TUPLE) {
        for (int c = 0; c < static_cast<int>(columns_.size()); ++c) {
          if (PQgetisnull(r, 0, c))
            block.add_null();
          else
            block.add(std::string_view(PQgetvalue(r, 0, c), static_cast<std::size_t>(PQgetlength(r, 0, c))));
        }
        ++rows;
      } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        std::string err = client_text(PQresultErrorMessage(r));
        error_code_ = sqlstate(r);
        PQclear(r);
        while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
        done_ = true;
        return std::unexpected(std::move(err));
      }
      PQclear(r);
    }
    return rows;
  }

 private:
  PGconn* conn_;
  const SilenceWatch& watch_;
  PGresult* pending_;
  std::shared_ptr<Canceller> canceller_;
  std::string& error_code_;
  std::vector<Column> columns_;
  bool done_ = false;
};

// The rows of `COPY (…) TO STDOUT (FORMAT binary)`: a header, then one message per row (a 16-bit
// field count, each field a 32-bit length, -1 for NULL, and its bytes in the type's binary
// form), then a trailer whose field count is -1.
class PostgresCopyRows final : public Rows {
 public:
  PostgresCopyRows(PGconn* conn, std::vector<Column> columns, std::shared_ptr<Canceller> canceller,
                   std::string& error_code, const SilenceWatch& watch)
      : conn_(conn),
        watch_(watch),
        canceller_(std::move(canceller)),
        error_code_(error_code),
        columns_(std::move(columns)) {}
  ~PostgresCopyRows() override {
    if (pending_) PQfreemem(pending_);
    if (done_) return;
    canceller_->cancel();  // stop a copy that is dropped half-read instead of reading it all
    char* buf = nullptr;
    while (PQgetCopyData(conn_, &buf, 0) >= 0) PQfreemem(buf);
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }
  const std::vector<Column>& columns() const override { return columns_; }

  // Reads the first message, so that a statement failing before its first row fails here.
  std::optional<QueryError> start() {
    auto m = next_message();
    if (!m) return QueryError{std::move(m.error())};
    return std::nullopt;
  }

  std::expected<std::size_t, std::string> fetch(RowBlock& block, std::size_t max_rows) override {
    block.reset(columns_.size());
    std::size_t rows = 0;
    while (rows < max_rows && !done_) {
      if (!pending_) {
        auto m = next_message();
        if (!m) return std::unexpected(std::move(m.error()));
        if (!*m) break;
      }
      const std::string_view message(pending_, static_cast<std::size_t>(pending_size_));
      auto added = parse(message, block);
      PQfreemem(pending_);
      pending_ = nullptr;
      if (!added) return std::unexpected(fail(added.error()));
      rows += *added;
    }
    return rows;
  }

 private:
  // The next data message into `pending_`: true, false at the end of the copy, or its failure.
  std::expected<bool, std::string> next_message() {
    char* buf = nullptr;
    const auto got = next_copy_data(conn_, &buf, watch_);
    if (!got) {
      done_ = true;
      return std::unexpected(got.error());
    }
    const int n = *got;
    if (n >= 0) {
      pending_ = buf, pending_size_ = n;
      return true;
    }
    done_ = true;
    if (n == -2) {
      std::string err = client_text(PQerrorMessage(conn_));
      while (PGresult* r = PQgetResult(conn_)) PQclear(r);
      return std::unexpected(std::move(err));
    }
    PGresult* end = PQgetResult(conn_);
    if (auto failed = result_failure(conn_, end, error_code_, {PGRES_COMMAND_OK}))
      return std::unexpected(std::move(failed->text));
    PQclear(end);
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    return false;
  }

  static std::uint32_t be32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }

  // The rows of one message (the header may come before the first): 0 or 1.
  std::expected<std::size_t, std::string> parse(std::string_view m, RowBlock& block) {
    static constexpr std::string_view kSignature("PGCOPY\n\377\r\n\0", 11);
    std::size_t at = 0;
    if (!header_read_) {
      if (m.size() < 19 || m.substr(0, 11) != kSignature)
        return std::unexpected(std::string("the copy's header is not understood"));
      at = 19 + be32(m.data() + 15);
      header_read_ = true;
    }
    if (at + 2 > m.size()) return std::unexpected(std::string("a copied row is cut short"));
    const auto fields = static_cast<std::int16_t>(
        static_cast<std::uint16_t>((static_cast<unsigned char>(m[at]) << 8) | static_cast<unsigned char>(m[at + 1])));
    at += 2;
    if (fields == -1) return 0;  // the trailer
    if (static_cast<std::size_t>(fields) != columns_.size())
      return std::unexpected(std::string("a copied row has another number of fields"));
    for (int f = 0; f < fields; ++f) {
      if (at + 4 > m.size()) return std::unexpected(std::string("a copied row is cut short"));
      const auto len = static_cast<std::int32_t>(be32(m.data() + at));
      at += 4;
      if (len < 0) {
        block.add_null();
        continue;
      }
      if (at + static_cast<std::size_t>(len) > m.size())
        return std::unexpected(std::string("a copied row is cut short"));
      block.add(m.substr(at, static_cast<std::size_t>(len)));
      at += static_cast<std::size_t>(len);
    }
    return 1;
  }

  std::string fail(std::string text) {
    canceller_->cancel();
    char* buf = nullptr;
    while (PQgetCopyData(conn_, &buf, 0) >= 0) PQfreemem(buf);
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
    done_ = true;
    return text;
  }

  PGconn* conn_;
  const SilenceWatch& watch_;
  std::shared_ptr<Canceller> canceller_;
  std::string& error_code_;
  std::vector<Column> columns_;
  char* pending_ = nullptr;
  int pending_size_ = 0;
  bool header_read_ = false;
  bool done_ = false;
};

// Each column given the type of the view's column at its place (`types`: their OIDs, joined by
// ","), as a description of the statement would type it; false where the view has another number
// of columns, or the answer is not a list of OIDs.
bool typed_as_the_view(std::vector<Column>& columns, std::string_view types) {
  const auto oids = types.empty() ? std::vector<std::string_view>{} : text::split(types, ',');
  if (oids.size() != columns.size()) return false;
  for (std::size_t i = 0; i < oids.size(); ++i) {
    const auto oid = number::parse_int64(oids[i]);
    if (!oid || *oid < 0 || *oid > std::numeric_limits<std::uint32_t>::max()) return false;
    Column& c = columns[i];
    c.type = c.wire_type = static_cast<std::uint32_t>(*oid);
    c.type_name = postgres_builtin_type_name(c.type).value_or("");
  }
  return true;
}

// The byte where character `n` (from 0) of UTF-8 `text` starts; its end for one past the last.
std::size_t byte_of_character(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < text.size(); --n) utf8::next(text, i);
  return i;
}
std::size_t characters_before(std::string_view text, std::size_t byte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++n) utf8::next(text, i);
  return n;
}

// A failure whose place the server gave in `written` (the text it was sent, made of `statement`):
// that place in `statement`.
void place_in_statement(QueryError& e, const PostgresQuotedTexts::Written& written, std::string_view statement) {
  if (!e.position) return;
  const std::size_t at = written.statement_offset(byte_of_character(written.text, *e.position - 1));
  e.position = characters_before(statement, at) + 1;
  e.statement = statement;
}

// The parameter a failure names ("… parameter $3"), from 1; 0 where it names none.
std::size_t parameter_named(std::string_view message) {
  for (std::size_t at = message.find('$'); at != std::string_view::npos; at = message.find('$', at + 1)) {
    std::size_t n = 0, i = at + 1;
    for (; i < message.size() && i < at + 10 && message[i] >= '0' && message[i] <= '9'; ++i)
      n = n * 10 + static_cast<std::size_t>(message[i] - '0');
    if (i > at + 1) return n;
  }
  return 0;
}

// Beyond this many parameters a statement's description is too long for the client to take (its
// message of parameter types); their types are then read from the prepared statement instead.
constexpr std::size_t kMaxDescribedParameters = 7000;

// Objects made when the database was created (the catalogue's own) have OIDs below this one.
constexpr std::uint32_t kFirstUserObject = 16384;

// What the server made of a statement's quoted texts (postgres_quoted_texts.h): each one's type
// as the server gave its parameter (0: kept as written), which it takes only as written, and the
// statement's columns.
struct TypedTexts {
  PostgresQuotedTexts texts;
  std::vector<bool> keep;
  std::vector<std::uint32_t> types;
  std::vector<Column> columns;
};

class PostgresSession final : public Session {
 public:
  // `notices` is the notice log the connection was opened with; `watch` what its reads do when
  // their answer stops coming (its backend process is filled in here).
  PostgresSession(PGconn* conn, std::unique_ptr<NoticeLog> notices, std::chrono::milliseconds cancel_wait,
                  SilenceWatch watch)
      : conn_(conn),
        canceller_(std::make_shared<PostgresCanceller>(PQgetCancel(conn), cancel_wait)),
        notices_(std::move(notices)),
        watch_(std::move(watch)) {
    watch_.backend_pid = PQbackendPID(conn);
    // A pooler between (PgBouncer) gives a number of its own, and the statements of one session may
    // run in several server processes: the server is asked which process answers, and where that is
    // not the one the connection names, silence is waited out (keepalives still find a dead path).
    PGresult* r = PQexec(conn, "SELECT pg_catalog.pg_backend_pid()");
    const bool same = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                      std::string_view(PQgetvalue(r, 0, 0)) == std::to_string(watch_.backend_pid);
    PQclear(r);
    if (!same) watch_.backend_pid = 0;
    const char* scs = PQparameterStatus(conn, "standard_conforming_strings");
    backslash_escapes_ = scs && std::string_view(scs) == "off";
  }
  ~PostgresSession() override { PQfinish(conn_); }

  Engine engine() const override { return Engine::Postgres; }
  SqlDialect dialect() const override { return SqlDialect{kPostgresOperations.dialect.writing, backslash_escapes_}; }

  std::expected<std::unique_ptr<Rows>, QueryError> query(std::string_view sql, std::span<const Param> params) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    return run(std::string(sql), params, sql, 0);
  }

  // The statement was read by analyse() in this transaction: it runs as the view of it.
  std::expected<std::unique_ptr<Rows>, QueryError> run_checked(const CheckedStatement& checked) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    const std::string text = view_select(checked);
    return run(text, {}, checked.statement, text.size());
  }
  std::expected<std::unique_ptr<Rows>, QueryError> count_checked(const CheckedStatement& checked) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    const std::string text = "SELECT pg_catalog.count(*) FROM pg_temp." + checked.view;
    return run(text, {}, checked.statement, text.size());
  }
  std::expected<std::unique_ptr<Rows>, QueryError> copy_out_checked(const CheckedStatement& checked) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    const std::string text = view_select(checked);
    return copy(text, checked.columns, checked.statement, text.size() + kCopyBefore.size());
  }

  // The server's reading of a statement, kept as a temporary view of it under positional column
  // names (a view takes no two columns of one name), and its analysed tree as the catalogue keeps
  // it. The transaction may write only to make the view: what must be asked before (whether this
  // role may make it, and the statement's columns where the caller does not name them) is asked in
  // a part of the transaction made read-only and rolled back; the transaction is read-only from
  // the view's making on, and the tree, with the view's column types, is read after.
  std::expected<ServerReading, QueryError> analyse(std::string_view sql,
                                                   std::span<const std::string> column_names) override {
    error_code_.clear();
    if (!view_next_) return std::unexpected(QueryError{"a statement cannot be read after the transaction ran one"});
    view_next_ = false;
    // The statement's quoted texts typed by the server, and the names of their types.
    std::unordered_map<std::uint32_t, std::string> type_names;
    auto typed = read_only_part([&]() -> std::expected<TypedTexts, QueryError> {
      if (auto may = may_make_temporary_objects(); !may) return std::unexpected(std::move(may.error()));
      auto reused = typed_as_described(sql, column_names);
      auto described = reused ? std::expected<TypedTexts, QueryError>(std::move(*reused))
                              : describe_typed(sql, column_names.empty(), kRestartPart);
      if (!described) return described;
      if (!column_names.empty()) {
        described->columns.assign(column_names.size(), Column{});
        for (std::size_t i = 0; i < column_names.size(); ++i) described->columns[i].name = column_names[i];
      }
      auto names = qualified_type_names(described->types);
      if (!names) return std::unexpected(std::move(names.error()));
      type_names = std::move(*names);
      return described;
    });
    if (!typed) return std::unexpected(std::move(typed.error()));
    described_texts_.reset();
    // Each quoted text a constant cast to its type: the text as written where the type is the
    // server's own, else a text constant first; the rest of the statement as it is.
    auto written = [&] {
      std::vector<std::string> types(typed->types.size());
      std::vector<bool> own(typed->types.size(), true);
      for (std::size_t i = 0; i < types.size(); ++i) {
        if (typed->types[i] == 0) continue;
        types[i] = type_names[typed->types[i]];
        own[i] = typed->types[i] < kFirstUserObject;
      }
      return typed->texts.with_constants(typed->keep, types, own);
    }();
    CheckedStatement checked{std::string(sql), std::string(kCheckedView), std::move(typed->columns)};
    { TypedTexts done = std::move(*typed); }
    if (written.text.size() >= kLargeTree) {
      if (auto r = execute_own(kFastTreeCompression); !r) {
        (void)seal();
        return std::unexpected(QueryError{r.error()});
      }
    }
    std::string create = "CREATE TEMPORARY VIEW " + checked.view;
    for (std::size_t i = 0; i < checked.columns.size(); ++i) create += (i == 0 ? " (c" : ", c") + std::to_string(i + 1);
    create += checked.columns.empty() ? " AS " : ") AS ";
    const std::size_t statement_at = create.size();
    create += written.text;
    PGresult* made = PQexecParams(conn_, create.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (auto failed = result_failure(conn_, made, error_code_, {PGRES_COMMAND_OK}, written.text, statement_at)) {
      const std::string code = error_code_;  // the statement's, not the aborted transaction's seal's
      (void)seal();
      error_code_ = code;
      place_in_statement(*failed, written, sql);
      return std::unexpected(std::move(*failed));
    }
    PQclear(made);
    // Only the places of the text are kept (for the places a refusal names).
    std::string().swap(create);
    std::string().swap(written.text);
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    auto tree = stored_tree("pg_temp." + checked.view);
    if (!tree) return std::unexpected(std::move(tree.error()));
    ServerReading out;
    if (tree->found) {
      out.view = tree->view;
      if (!typed_as_the_view(checked.columns, tree->types.c_str()))
        return std::unexpected(QueryError{"the statement's columns changed while it was read"});
    }
    out.tree = *tree->text;
    out.holder = std::move(tree->text);
    out.statement_at = statement_at;
    out.statement_location = [places = std::make_shared<const PostgresQuotedTexts::Written>(std::move(written)),
                              statement_at](long location) -> long {
      if (location < static_cast<long>(statement_at)) return -1;
      return static_cast<long>(places->statement_offset(static_cast<std::size_t>(location) - statement_at));
    };
    out.checked = std::move(checked);
    return out;
  }

  // Described where nothing can be written: inside a transaction, in a read-only part of it rolled
  // back after (a transaction that may still make a checked view stays able to; one whose describe
  // failed stays usable); outside any transaction, in a read-only transaction of its own, rolled back.
  std::expected<std::vector<Column>, QueryError> describe(std::string_view sql) override {
    error_code_.clear();
    if (described_ && described_->first == sql) return described_->second;
    const bool alone = PQtransactionStatus(conn_) == PQTRANS_IDLE;
    described_texts_.reset();
    auto text = std::make_unique<const std::string>(sql);
    auto described = [&]() -> std::expected<std::vector<Column>, QueryError> {
      auto typed = describe_typed(*text, true, alone ? "ROLLBACK; BEGIN READ ONLY" : kRestartPart);
      if (!typed) return std::unexpected(std::move(typed.error()));
      std::vector<Column> columns = std::move(typed->columns);
      described_texts_.emplace(DescribedTexts{std::move(text), std::move(*typed)});
      return columns;
    };
    std::expected<std::vector<Column>, QueryError> columns;
    if (alone)
      columns = read_only_transaction(described);
    else
      columns = read_only_part(described);
    if (!columns) return columns;
    described_.emplace(std::string(sql), *columns);
    return columns;
  }

  std::expected<std::unique_ptr<Rows>, QueryError> copy_out(std::string_view select,
                                                            const std::vector<Column>& columns) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error()));
    return copy(std::string(select), columns, select, kCopyBefore.size());
  }

  std::expected<void, std::string> execute(std::string_view sql) override {
    if (auto sealed = seal(); !sealed) return std::unexpected(std::move(sealed.error().text));
    return execute_own(sql);
  }

  // One snapshot for every statement of the transaction, so that a count and the rows read after
  // it agree; read-only from its first statement. It is always rolled back, and nothing of it
  // outlives it on the server connection (a pooler may give the next transaction another).
  std::expected<void, std::string> begin_read_only() override {
    forget_transaction();
    return execute_own("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
  // As begin_read_only(), but it may write until analyse() has made its view, and runs nothing
  // writable but that (seal()). Where the server lets no transaction write (a hot standby), it is
  // read-only from its start, and analyse() cannot make its view.
  std::expected<void, std::string> begin_writable_for_checked_view() override {
    forget_transaction();
    view_next_ = true;
    if (execute_own("BEGIN ISOLATION LEVEL REPEATABLE READ READ WRITE")) {
      view_may_be_made_ = true;
      return {};
    }
    (void)execute_own("ROLLBACK");
    return execute_own("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
  // Rolled back, unless it ended already (an export's snapshot commits it).
  void end_read_only() override {
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) (void)execute_own("ROLLBACK");
    forget_transaction();
    described_.reset();
    described_texts_.reset();
  }
  std::shared_ptr<Canceller> canceller() override { return canceller_; }
  std::string error_code() const override { return error_code_; }
  // The client holds the connection broken (its server ended it, or the network did), or the
  // server's code says the connection failed (class 08).
  bool connection_lost() const override { return PQstatus(conn_) == CONNECTION_BAD || error_code_.starts_with("08"); }

  // Types without a built-in name: one catalogue look-up for all of them.
  void resolve_type_names(std::vector<Column>& columns) override {
    std::string oids;
    for (const auto& c : columns)
      if (c.type_name.empty()) oids += (oids.empty() ? "{" : ",") + std::to_string(c.type);
    if (oids.empty()) return;
    oids += "}";
    const std::vector<Param> params{oids};
    auto rows = query(
        "SELECT t.oid::pg_catalog.int8, t.typname::pg_catalog.text, t.typtype::pg_catalog.text, "
        "n.nspname::pg_catalog.text FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n "
        "ON n.oid OPERATOR(pg_catalog.=) t.typnamespace WHERE t.oid OPERATOR(pg_catalog.=) ANY "
        "($1::pg_catalog.oid[])",
        params);
    std::unordered_map<std::uint32_t, std::string> names;
    if (rows) {
      if (auto block = read_all(**rows)) {
        for (std::size_t r = 0; r < block->rows(); ++r) {
          auto oid = postgres_cell_value(20, block->cell(r, 0)).integer;
          auto text = [&](std::size_t c) { return postgres_cell_value(25, block->cell(r, c)).text; };
          const std::string kind = text(2);
          names[static_cast<std::uint32_t>(oid)] =
              postgres_other_type_name(text(1), static_cast<std::uint32_t>(oid), kind.empty() ? 'b' : kind[0], text(3));
        }
      }
    }
    for (auto& c : columns)
      if (c.type_name.empty())
        c.type_name = names.contains(c.type) ? names[c.type] : "unknown (oid " + std::to_string(c.type) + ")";
  }

 private:
  PGconn* conn_;
  std::shared_ptr<Canceller> canceller_;
  bool backslash_escapes_ = false;
  std::string error_code_;
  std::unique_ptr<NoticeLog> notices_;
  SilenceWatch watch_;

  // Whether the transaction may still make the checked view (it is writable until then), and
  // whether analyse() may still come: nothing else has run in the transaction.
  bool view_may_be_made_ = false;
  bool view_next_ = false;
  // The last statement describe() described and its columns, until the transaction ends (a table's
  // select is described for its column forms, then again for its COPY).
  std::optional<std::pair<std::string, std::vector<Column>>> described_;
  // The statement describe() described last and its quoted texts as the server typed them, until
  // the transaction ends: a statement made of it (its select, its count) is typed from them.
  struct DescribedTexts {
    std::unique_ptr<const std::string> sql;  // where `typed.texts` reads
    TypedTexts typed;
  };
  std::optional<DescribedTexts> described_texts_;

  // The one view of a statement a transaction reads (a plain name, written as it is); gone with the
  // transaction.
  static constexpr std::string_view kCheckedView = "kv_checked";
  // The closing parenthesis on a line of its own: a line comment at the end stays inside.
  static constexpr std::string_view kCopyBefore = "COPY (";

  void forget_transaction() { view_may_be_made_ = view_next_ = false; }

  std::expected<void, std::string> execute_own(std::string_view sql) {
    PGresult* r = PQexec(conn_, std::string(sql).c_str());
    const auto status = PQresultStatus(r);
    std::string err = client_text(PQresultErrorMessage(r));
    error_code_ = sqlstate(r);
    PQclear(r);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
    return std::unexpected(err.empty() ? client_text(PQerrorMessage(conn_)) : err);
  }

  // From here on the transaction writes nothing: every statement but the making of the checked
  // view runs after this.
  std::expected<void, QueryError> seal() {
    view_next_ = false;
    if (!view_may_be_made_) return {};
    view_may_be_made_ = false;
    if (auto r = execute_own("SET TRANSACTION READ ONLY"); !r) return std::unexpected(QueryError{r.error()});
    return {};
  }

  // The view's stored tree compressed with lz4 for the rest of the transaction, where the server
  // has it (14 on, built with it): its default, pglz, takes several times as long over the tree of
  // a statement of many constants, when the view is made and again when it is read back.
  // Asked only where the statement's text is long (its tree is then many times longer), as the
  // question takes about a millisecond of the server's; a server without lz4 (13, or one built
  // without it) keeps its default, and no failure reaches its log.
  static constexpr std::size_t kLargeTree = 32 << 10;
  static constexpr std::string_view kFastTreeCompression =
      "SELECT pg_catalog.set_config('default_toast_compression'::pg_catalog.text, 'lz4'::pg_catalog.text, true) "
      "FROM pg_catalog.pg_settings s WHERE s.name OPERATOR(pg_catalog.=) "
      "'default_toast_compression'::pg_catalog.text AND 'lz4'::pg_catalog.text OPERATOR(pg_catalog.=) ANY "
      "(s.enumvals)";

  // The read-only part of read_only_part() begun anew after a failure in it.
  static constexpr std::string_view kRestartPart = "ROLLBACK TO SAVEPOINT kv_read_only_part; SET TRANSACTION READ ONLY";

  // `work` in a read-only part of the transaction, rolled back and ended after (a writable
  // transaction is writable again: a part's settings end with it; and no part stays open, from
  // which the transaction's snapshot could not be exported). A part that cannot be rolled back fails.
  template <class Work>
  auto read_only_part(Work work) -> decltype(work()) {
    if (auto r = execute_own("SAVEPOINT kv_read_only_part; SET TRANSACTION READ ONLY"); !r) {
      (void)seal();
      return std::unexpected(QueryError{r.error()});
    }
    auto result = work();
    const std::string code = error_code_;
    if (auto r = execute_own("ROLLBACK TO SAVEPOINT kv_read_only_part; RELEASE SAVEPOINT kv_read_only_part"); !r) {
      view_may_be_made_ = view_next_ = false;
      return std::unexpected(QueryError{r.error()});
    }
    error_code_ = code;
    return result;
  }
  // `work` in a read-only transaction of its own, rolled back after.
  template <class Work>
  auto read_only_transaction(Work work) -> decltype(work()) {
    if (auto r = execute_own("BEGIN READ ONLY"); !r) return std::unexpected(QueryError{r.error()});
    auto result = work();
    const std::string code = error_code_;
    (void)execute_own("ROLLBACK");
    error_code_ = code;
    return result;
  }

  // Whether this role may make temporary objects in the database (kNoTemporaryRight if not).
  std::expected<void, QueryError> may_make_temporary_objects() {
    PGresult* right = PQexec(conn_,
                             "SELECT pg_catalog.has_database_privilege(pg_catalog.current_database(), "
                             "'TEMPORARY'::pg_catalog.text)");
    if (auto failed = result_failure(conn_, right, error_code_, {PGRES_TUPLES_OK}))
      return std::unexpected(std::move(*failed));
    const bool may = PQntuples(right) == 1 && std::string_view(PQgetvalue(right, 0, 0)) == "t";
    PQclear(right);
    if (may) return {};
    error_code_ = "42501";
    return std::unexpected(QueryError{std::string(kNoTemporaryRight)});
  }

  // Parse and Describe under one Sync (a pipeline), so that a pooler that hands out a server
  // connection per transaction keeps both on one: the statement's columns and its parameters'
  // types (`declared`: those the Parse names, 0 for the server to find). A failure's place is in
  // `text`.
  std::expected<std::pair<std::vector<Column>, std::vector<std::uint32_t>>, QueryError> parse_and_describe(
      const std::string& text, const std::vector<Oid>& declared = {}) {
    if (!PQenterPipelineMode(conn_)) return std::unexpected(QueryError{client_text(PQerrorMessage(conn_))});
    const bool sent = PQsendPrepare(conn_, "", text.c_str(), static_cast<int>(declared.size()),
                                    declared.empty() ? nullptr : declared.data()) &&
                      PQsendDescribePrepared(conn_, "") && PQpipelineSync(conn_);
    std::optional<QueryError> failure;
    std::pair<std::vector<Column>, std::vector<std::uint32_t>> out;
    if (!sent) failure = QueryError{client_text(PQerrorMessage(conn_))};
    // The prepare's result, the describe's, each followed by a null, then the sync.
    for (int step = 0, nulls = 0; sent && step < 3;) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        if (++nulls <= 2) continue;
        if (!failure) failure = QueryError{client_text(PQerrorMessage(conn_))};
        break;
      }
      nulls = 0;
      const auto status = PQresultStatus(r);
      if (status == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (!failure && status != PGRES_COMMAND_OK) {
        QueryError e{status == PGRES_PIPELINE_ABORTED ? std::string("the statement was not described")
                                                      : client_text(PQresultErrorMessage(r))};
        failure_place(r, text, 0, e);
        if (status != PGRES_PIPELINE_ABORTED) error_code_ = sqlstate(r);
        failure = std::move(e);
      } else if (!failure && step == 1) {
        out.first = result_columns(r);
        for (int i = 0; i < PQnparams(r); ++i) out.second.push_back(PQparamtype(r, i));
      }
      ++step;
      PQclear(r);
    }
    PQexitPipelineMode(conn_);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }

  // The parameters' types of a statement with more parameters than a description holds, as the
  // server prepared it, and (`columns`) its columns, described with one declared parameter of each
  // type in their place.
  std::expected<std::pair<std::vector<Column>, std::vector<std::uint32_t>>, QueryError> prepared_types(
      const PostgresQuotedTexts& texts, const PostgresQuotedTexts::Written& written, const std::vector<bool>& keep,
      const std::vector<bool>& as_text, bool columns) {
    static constexpr std::string_view kPrepare = "PREPARE kv_typed AS\n";
    const std::string prepare = std::string(kPrepare) + written.text;
    // As one statement whatever the text holds (the extended protocol takes no second one).
    PGresult* prepared = PQexecParams(conn_, prepare.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (auto failed = result_failure(conn_, prepared, error_code_, {PGRES_COMMAND_OK}, written.text, kPrepare.size()))
      return std::unexpected(std::move(*failed));
    PQclear(prepared);
    PGresult* types = PQexec(conn_,
                             "SELECT p.parameter_types::pg_catalog.oid[]::pg_catalog.text "
                             "FROM pg_catalog.pg_prepared_statements p "
                             "WHERE p.name OPERATOR(pg_catalog.=) 'kv_typed'::pg_catalog.text");
    const std::string code = error_code_;
    auto failed = result_failure(conn_, types, error_code_, {PGRES_TUPLES_OK});
    (void)execute_own("DEALLOCATE kv_typed");
    error_code_ = code;
    if (failed) return std::unexpected(std::move(*failed));
    std::pair<std::vector<Column>, std::vector<std::uint32_t>> out;
    const std::string_view list = PQntuples(types) == 1 ? PQgetvalue(types, 0, 0) : "";
    if (list.size() >= 2)
      for (std::string_view oid : text::split(list.substr(1, list.size() - 2), ','))
        out.second.push_back(static_cast<std::uint32_t>(number::parse_int64(oid).value_or(0)));
    PQclear(types);
    if (out.second.size() != written.parameter_text.size())
      return std::unexpected(QueryError{"the statement's parameters changed while it was read"});
    if (!columns) return out;
    std::vector<Oid> declared;
    std::vector<std::size_t> numbers(texts.size(), 0);
    for (std::size_t k = 0; k < out.second.size(); ++k) {
      auto at = std::find(declared.begin(), declared.end(), out.second[k]);
      if (at == declared.end()) at = declared.insert(declared.end(), out.second[k]);
      numbers[written.parameter_text[k]] = static_cast<std::size_t>(at - declared.begin()) + 1;
    }
    auto described = parse_and_describe(texts.with_parameters(keep, as_text, &numbers).text, declared);
    if (!described) return std::unexpected(std::move(described.error()));
    out.first = std::move(described->first);
    return out;
  }

  // The statement described with a parameter in place of each quoted text: its columns, and each
  // text's type as the server gave its parameter (postgres_quoted_texts.h). A parameter the server
  // cannot type is typed as text (as it takes a quoted text it cannot type); a quoted text where the
  // server takes no parameter, but a plain one, is kept as written (a JSON_TABLE PATH, a CYCLE
  // mark). A custom query's text first reaches the server here, always in a read-only transaction
  // or part of one (describe(), analyse()); nothing of its quoted texts is read here.
  // `restart`: what makes the read-only transaction or part of one it runs in anew after a failure.
  std::expected<TypedTexts, QueryError> describe_typed(std::string_view sql, bool columns, std::string_view restart) {
    auto texts = PostgresQuotedTexts::read(sql, backslash_escapes_);
    if (!texts) return std::unexpected(QueryError{texts.error()});
    const std::size_t n = texts->size();
    TypedTexts out{std::move(*texts), std::vector<bool>(n, false), std::vector<std::uint32_t>(n, 0), {}};
    std::vector<bool> as_text(n, false);
    for (std::size_t attempt = 0; attempt <= n; ++attempt) {
      const auto written = out.texts.with_parameters(out.keep, as_text);
      auto described = written.parameter_text.size() <= kMaxDescribedParameters
                           ? parse_and_describe(written.text)
                           : prepared_types(out.texts, written, out.keep, as_text, columns);
      if (described) {
        for (std::size_t k = 0; k < written.parameter_text.size() && k < described->second.size(); ++k)
          out.types[written.parameter_text[k]] = described->second[k];
        out.columns = std::move(described->first);
        return out;
      }
      QueryError e = std::move(described.error());
      bool again = false;
      if (error_code_ == "42P18") {
        const std::size_t k = parameter_named(e.text);
        if (k >= 1 && k <= written.parameter_text.size() && !as_text[written.parameter_text[k - 1]])
          again = as_text[written.parameter_text[k - 1]] = true;
      } else if ((error_code_ == "42601" || error_code_ == "0A000") && e.position) {
        const auto q = written.quoted_at(byte_of_character(written.text, *e.position - 1));
        if (q && out.texts.plain(*q) && !out.keep[*q]) again = out.keep[*q] = true;
      }
      if (again) {
        if (auto r = execute_own(restart); !r) return std::unexpected(QueryError{r.error()});
        continue;
      }
      place_in_statement(e, written, sql);
      return std::unexpected(std::move(e));
    }
    return std::unexpected(QueryError{"the statement was not described"});
  }

  // A view's stored tree as the catalogue keeps it, the view's OID, and its column types, each
  // domain as the type it is made from at last (as the server describes a result's columns): the
  // statement's result types, comma-separated. The tree comes in pieces of a MiB, a row each, in
  // the client's encoding as the text would come, so that neither the client library's buffer nor
  // a result holds a second copy of a tree of many megabytes; each piece says where it starts, and
  // the pieces must follow one another to the length the server gave.
  struct StoredTree {
    std::shared_ptr<std::string> text = std::make_shared<std::string>();
    bool found = false;
    std::uint32_t view = 0;
    std::string types;
  };
  static constexpr std::size_t kTreePiece = 1 << 20;
  std::expected<StoredTree, QueryError> stored_tree(const std::string& view) {
    const char* param[] = {view.c_str()};
    const bool sent =
        PQsendQueryParams(conn_,
                          "SELECT g.i::pg_catalog.text, pg_catalog.substring(t.b, g.i, 1048576), t.view, t.types, "
                          "pg_catalog.octet_length(t.b)::pg_catalog.text FROM ("
                          "SELECT pg_catalog.textsend(r.ev_action::pg_catalog.text) AS b, "
                          "r.ev_class::pg_catalog.int8::pg_catalog.text AS view, "
                          "pg_catalog.array_to_string(ARRAY(SELECT (WITH RECURSIVE b(t, depth) AS ("
                          "SELECT a.atttypid, 0 UNION ALL SELECT y.typbasetype, b.depth OPERATOR(pg_catalog.+) 1 "
                          "FROM b JOIN pg_catalog.pg_type y ON y.oid OPERATOR(pg_catalog.=) b.t "
                          "WHERE y.typtype OPERATOR(pg_catalog.=) 'd'::pg_catalog.\"char\") "
                          "SELECT b.t FROM b ORDER BY b.depth DESC LIMIT 1) "
                          "FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) r.ev_class "
                          "AND a.attnum OPERATOR(pg_catalog.>) 0::pg_catalog.int2 ORDER BY a.attnum), "
                          "','::pg_catalog.text) AS types "
                          "FROM pg_catalog.pg_rewrite r WHERE r.ev_class OPERATOR(pg_catalog.=) "
                          "$1::pg_catalog.regclass::pg_catalog.oid "
                          "AND r.rulename OPERATOR(pg_catalog.=) '_RETURN'::pg_catalog.name OFFSET 0) AS t, "
                          "LATERAL pg_catalog.generate_series(1, pg_catalog.octet_length(t.b), 1048576) AS g(i)",
                          1, nullptr, param, nullptr, nullptr, 1);
    if (!sent) return std::unexpected(QueryError{client_text(PQerrorMessage(conn_))});
    (void)PQsetSingleRowMode(conn_);  // else the pieces come in one result
    StoredTree out;
    std::size_t length = 0;
    bool malformed = false;
    for (;;) {
      PGresult* r = PQgetResult(conn_);
      if (!r) break;
      if (auto failed = result_failure(conn_, r, error_code_, {PGRES_SINGLE_TUPLE, PGRES_TUPLES_OK}))
        return std::unexpected(std::move(*failed));
      for (int row = 0; row < PQntuples(r) && PQnfields(r) == 5 && !malformed; ++row) {
        auto field = [&](int c) {
          return std::string_view(PQgetvalue(r, row, c), static_cast<std::size_t>(PQgetlength(r, row, c)));
        };
        const auto at = number::parse_int64(field(0));
        const std::string_view piece = field(1);
        if (!out.found) {
          out.found = true;
          out.view = static_cast<std::uint32_t>(number::parse_int64(field(2)).value_or(0));
          out.types = std::string(field(3));
          length = static_cast<std::size_t>(std::max<std::int64_t>(0, number::parse_int64(field(4)).value_or(0)));
          if (length <= (std::size_t{1} << 30)) out.text->reserve(length);
        }
        malformed = !at || *at != static_cast<std::int64_t>(out.text->size()) + 1 || piece.size() > kTreePiece ||
                    out.text->size() + piece.size() > length;
        if (!malformed) out.text->append(piece);
      }
      PQclear(r);
    }
    if (malformed || out.text->size() != length)
      return std::unexpected(QueryError{"the view's stored reading did not come whole"});
    return out;
  }

  // The quoted texts of `sql` typed as describe() typed the statement it described last, where `sql`
  // holds that statement whole and has no quoted text of its own (our select or count of it) and
  // its columns are named by the caller: the server reads each text there as it read it in the
  // statement alone, so it is not described again. Else none.
  std::optional<TypedTexts> typed_as_described(std::string_view sql, std::span<const std::string> column_names) {
    if (column_names.empty() || !described_texts_) return std::nullopt;
    const std::size_t at = sql.find(*described_texts_->sql);
    if (at == std::string_view::npos) return std::nullopt;
    auto texts = PostgresQuotedTexts::read(sql, backslash_escapes_);
    const TypedTexts& before = described_texts_->typed;
    if (!texts || !texts->same_as(before.texts, at)) return std::nullopt;
    return TypedTexts{std::move(*texts), before.keep, before.types, {}};
  }

  // The name of each type, by schema and name as the catalogue has them now (no search path
  // decides what it names), and whether it is the server's own (made with the database: its
  // input runs none of a user's code).
  std::expected<std::unordered_map<std::uint32_t, std::string>, QueryError> qualified_type_names(
      const std::vector<std::uint32_t>& types) {
    std::unordered_map<std::uint32_t, std::string> names{{25, "pg_catalog.text"}, {705, "pg_catalog.text"}};
    std::string oids;
    for (std::uint32_t t : types)
      if (t != 0 && !names.contains(t)) oids += (oids.empty() ? "{" : ",") + std::to_string(t);
    if (oids.empty()) return names;
    oids += "}";
    const char* param[] = {oids.c_str()};
    PGresult* r = PQexecParams(conn_,
                               "SELECT t.oid::pg_catalog.int8::pg_catalog.text, pg_catalog.quote_ident(n.nspname), "
                               "pg_catalog.quote_ident(t.typname) FROM pg_catalog.pg_type t "
                               "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.typnamespace "
                               "WHERE t.oid OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.oid[])",
                               1, nullptr, param, nullptr, nullptr, 0);
    if (auto failed = result_failure(conn_, r, error_code_, {PGRES_TUPLES_OK}))
      return std::unexpected(std::move(*failed));
    for (int i = 0; i < PQntuples(r); ++i)
      names[static_cast<std::uint32_t>(std::strtoul(PQgetvalue(r, i, 0), nullptr, 10))] =
          std::string(PQgetvalue(r, i, 1)) + "." + PQgetvalue(r, i, 2);
    PQclear(r);
    for (std::uint32_t t : types)
      if (t != 0 && !names.contains(t))
        return std::unexpected(QueryError{"the statement's parameters changed while it was read"});
    return names;
  }

  // Sends `text` (which holds `statement`, the text the session was given, after `sent_before`
  // characters of its own) and answers its rows.
  std::expected<std::unique_ptr<Rows>, QueryError> run(const std::string& text, std::span<const Param> params,
                                                       std::string_view statement, std::size_t sent_before) {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    error_code_.clear();
    if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 1))
      return std::unexpected(QueryError{client_text(PQerrorMessage(conn_))});
    PQsetSingleRowMode(conn_);
    if (auto broken = await_result(conn_, watch_)) return std::unexpected(QueryError{std::move(*broken)});
    PGresult* first = PQgetResult(conn_);
    if (auto failed = result_failure(conn_, first, error_code_, {PGRES_SINGLE_TUPLE, PGRES_TUPLES_OK, PGRES_COMMAND_OK},
                                     statement, sent_before))
      return std::unexpected(std::move(*failed));
    return std::make_unique<PostgresRows>(conn_, first, canceller_, error_code_, watch_);
  }

  std::expected<std::unique_ptr<Rows>, QueryError> copy(const std::string& select, const std::vector<Column>& columns,
                                                        std::string_view statement, std::size_t sent_before) {
    error_code_.clear();
    const std::string text = std::string(kCopyBefore) + select + "\n) TO STDOUT (FORMAT binary)";
    if (!PQsendQuery(conn_, text.c_str())) return std::unexpected(QueryError{client_text(PQerrorMessage(conn_))});
    if (auto broken = await_result(conn_, watch_)) return std::unexpected(QueryError{std::move(*broken)});
    PGresult* started = PQgetResult(conn_);
    if (auto failed = result_failure(conn_, started, error_code_, {PGRES_COPY_OUT}, statement, sent_before))
      return std::unexpected(std::move(*failed));
    PQclear(started);
    auto rows = std::make_unique<PostgresCopyRows>(conn_, columns, canceller_, error_code_, watch_);
    if (auto failed = rows->start()) return std::unexpected(std::move(*failed));
    return rows;
  }

  // The statement that reads the checked view's columns under the names of the statement it was made of.
  static std::string view_select(const CheckedStatement& checked) {
    std::string list;
    for (std::size_t i = 0; i < checked.columns.size(); ++i)
      list += (i == 0 ? "v.c" : ", v.c") + std::to_string(i + 1) + " AS " + double_quoted_name(checked.columns[i].name);
    if (list.empty()) list = "*";
    return "SELECT " + list + " FROM pg_temp." + checked.view + " AS v";
  }
};

// The settings that decide the text of cells read in the server's text form (arrays, ranges,
// composites, intervals, and whatever a custom query casts to text), fixed for every session so that
// a cell reads the same, and without doubt, whatever the server, database or role sets: dates in
// ISO form (2024-02-01, never 01/02/2024; the order in which the server reads an ambiguous date
// written in a query is left as it is), intervals with their units ("1 year 2 mons 04:05:06"),
// floats in their shortest exact digits, binary strings as \x hex (bytea_output "escape" writes a
// bytea[] as {"\\000\\377A"}), binary values inside XML in base64, a text read as XML as content
// (a fragment is as good as a document), and names (of regclass, regtype and the like) quoted only
// where they need it. Under ISO every zoned value carries its offset (2024-01-15 10:30:45+00); the
// session's TimeZone, which decides what a query's date arithmetic means, stays the server's, as
// do lc_monetary (money's stored digits mean what the database's currency says) and lc_time and
// lc_numeric (to_char's localised words and marks, which a query asks for by name).
constexpr const char* kTextForms =
    "SET DateStyle = ISO; SET IntervalStyle = postgres; SET extra_float_digits = 1; SET bytea_output = hex; "
    "SET xmlbinary = base64; SET xmloption = content; SET quote_all_identifiers = off";

// Waits for the socket as PQconnectPoll asks, until the deadline.
bool wait_socket(PGconn* conn, bool for_write, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{PQsocket(conn), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

// The record asks for TLS ("require", "verify-ca", "verify-full"): then the server's certificate
// chain and host name are always checked.
bool tls_requested(const records::DatabaseConfig& config) {
  return config.ssl_mode &&
         (*config.ssl_mode == "require" || *config.ssl_mode == "verify-ca" || *config.ssl_mode == "verify-full");
}

}  // namespace

std::expected<std::unique_ptr<Session>, ConnectError> open_postgres(const records::DatabaseConfig& config,
                                                                    const ConnectOptions& options,
                                                                    const ConnectorFiles& files) {
  std::vector<std::pair<std::string, std::string>> params;
  if (config.use_connection_string) {
    if (!config.connection_string) return complete("Connection string is required");
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(config.connection_string->c_str(), &err);
    if (!opts) {
      std::string text = err ? client_text(err) : "out of memory";
      PQfreemem(err);
      return complete(scrub_secrets("Invalid connection string: " + text, config));
    }
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (o->val) params.emplace_back(o->keyword, o->val);
    PQconninfoFree(opts);
  } else {
    params = {{"host", config.host},
              {"port", std::to_string(config.port)},
              {"dbname", config.database},
              {"user", config.username},
              {"password", config.password}};
    if (config.ssl_mode) params.emplace_back("sslmode", *config.ssl_mode);
  }
  if (tls_requested(config)) {
    auto roots = files.tls_roots.file();
    if (!roots) return complete(roots.error());
    std::erase_if(params, [](const auto& p) { return p.first == "sslmode" || p.first == "sslrootcert"; });
    params.emplace_back("sslmode", "verify-full");  // chain and host name are always checked
    params.emplace_back("sslrootcert", *roots);
  }
  // A silent network is found by the system's keepalive probes and user time-out (connector.h),
  // on the cancel request's connection too; a connection string that sets one keeps its own.
  const DeadPeerBounds& dead = options.dead_peer;
  for (auto [key, value] : {std::pair{"keepalives", std::string("1")},
                            std::pair{"keepalives_idle", std::to_string(dead.keepalive_idle.count())},
                            std::pair{"keepalives_interval", std::to_string(dead.keepalive_interval.count())},
                            std::pair{"keepalives_count", std::to_string(dead.keepalive_count)},
                            std::pair{"tcp_user_timeout", std::to_string(dead.user_timeout.count())}})
    if (std::none_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; }) && value != "0")
      params.emplace_back(key, std::move(value));
  params.emplace_back("client_encoding", "UTF8");
  params.emplace_back("application_name", "Kestrow Vantel Tabulo");

  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) keys.push_back(k.c_str()), values.push_back(v.c_str());
  keys.push_back(nullptr), values.push_back(nullptr);

  const auto deadline = Clock::now() + options.timeout;
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (!conn) return failed("out of memory");
  auto notices = std::make_unique<NoticeLog>();
  PQsetNoticeReceiver(conn, on_notice, notices.get());
  auto fail = [&](ConnectError e) {
    PQfinish(conn);
    e.text = scrub_secrets(e.text, config);
    return std::unexpected(std::move(e));
  };
  if (PQstatus(conn) == CONNECTION_BAD) return fail({ConnectError::Kind::Failed, client_text(PQerrorMessage(conn))});
  for (auto state = PGRES_POLLING_WRITING;;) {
    if (state == PGRES_POLLING_OK) break;
    if (state == PGRES_POLLING_FAILED) return fail({ConnectError::Kind::Failed, client_text(PQerrorMessage(conn))});
    if (!wait_socket(conn, state == PGRES_POLLING_WRITING, deadline)) {
      if (Clock::now() >= deadline) return fail({ConnectError::Kind::TimedOut, {}});
    }
    state = PQconnectPoll(conn);
  }
  // A read whose answer stops coming asks the server through a connection of its own, to the host
  // and port this one reached (a list of hosts may name others).
  SilenceWatch watch{config, params, 0, options.dead_peer.silence, options.dead_peer.probe_wait};
  std::erase_if(watch.params,
                [](const auto& p) { return p.first == "host" || p.first == "hostaddr" || p.first == "port"; });
  if (const char* host = PQhost(conn)) watch.params.emplace_back("host", host);
  if (const char* addr = PQhostaddr(conn); addr && *addr) watch.params.emplace_back("hostaddr", addr);
  if (const char* port = PQport(conn)) watch.params.emplace_back("port", port);
  auto session =
      std::make_unique<PostgresSession>(conn, std::move(notices), options.dead_peer.cancel_wait, std::move(watch));
  if (auto set = session->execute(kTextForms); !set) return failed(scrub_secrets(set.error(), config));
  return session;
}

}  // namespace kv::database
