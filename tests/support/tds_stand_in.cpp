/*
 * Plays a SQL Server on the loopback interface so that client code can be tested without a real
 * one. An accept thread gives each connection its own thread, which goes through pre-login, login
 * and then a loop of requests. A request is logged first and then answered from the first source
 * that knows it: the session views, the server's own refusals, the test's scripts, the statement
 * engine over the shared table store. Tests steer it from their own threads through scripts, gates
 * and login flags, and read back the log and the connection list. One mutex guards that shared
 * state, and one condition variable wakes the waiting tests.
 */
#include "support/tds_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/patience.h"
#include "support/tds/client_channel.h"
#include "support/tds/engine.h"
#include "support/tds/protocol.h"
#include "support/tds/regex.h"
#include "support/tds/requests.h"
#include "support/tds/tls.h"
#include "support/tls_stand_in.h"

namespace kv::test::tds {

// ---- answers and matches ----

Answer Answer::ok() { return Answer{}; }

// The zero and the empty function leave the generator unset, which is how `statement` knows to
// send the stored rows.
Answer Answer::rows(std::vector<Column> columns, std::vector<Row> rows) {
  Answer a;
  a.results.push_back(ResultSet{std::move(columns), std::move(rows), 0, {}});
  return a;
}

// Holds no rows: `statement` calls `generate` with 0 to count - 1 while it sends, so a very large
// result costs the memory of one row.
Answer Answer::generated(std::vector<Column> columns, std::uint64_t count,
                         std::function<void(std::uint64_t, Row&)> generate) {
  Answer a;
  a.results.push_back(ResultSet{std::move(columns), {}, count, std::move(generate)});
  return a;
}

// A one-column, one-row result. An unknown `sql_type` throws std::invalid_argument from the Column
// constructor, in the test that builds the answer.
Answer Answer::scalar(std::string column_name, std::string_view sql_type, Value value) {
  return rows({Column(std::move(column_name), sql_type)}, {{std::move(value)}});
}

Answer Answer::affected(std::uint64_t rows) {
  Answer a;
  a.rows_affected = rows;
  return a;
}

Answer Answer::error(std::int32_t number, std::string text, std::uint8_t severity, std::uint8_t state) {
  Answer a;
  a.failure = ServerMessage{number, std::move(text), severity, state};
  return a;
}

Answer Answer::cut_connection() {
  Answer a;
  a.cut = true;
  return a;
}

// The chaining methods work on a temporary and return a reference to it, so a chain must be stored
// in an Answer or passed on within the same expression. A reference kept to its result would
// dangle.
Answer&& Answer::then(ResultSet more) && {
  results.push_back(std::move(more));
  return std::move(*this);
}

Answer&& Answer::after(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

Answer&& Answer::failing(ServerMessage m) && {
  failure = std::move(m);
  return std::move(*this);
}

// Adds a further statement to the same response. `play` sends only its messages, results, row
// count and failure: a delay, gate, cut or further chain set on `next` has no effect there, so put
// those on the first answer.
Answer&& Answer::and_then(Answer next) && {
  following.push_back(std::move(next));
  return std::move(*this);
}

Match::Match(std::string exact) : Match(Kind::Exact, std::move(exact)) {}

// The pattern is compiled once, here, and copies of the Match share the compiled form through the
// shared pointer.
Match::Match(Kind k, std::string t) : kind_(k), text_(std::move(t)) {
  if (kind_ == Kind::Regex) code_ = std::make_shared<Regex>(text_);
}

Match Match::regex(std::string pattern) { return Match(Kind::Regex, std::move(pattern)); }
Match Match::prefix(std::string text) { return Match(Kind::Prefix, std::move(text)); }
Match Match::contains(std::string text) { return Match(Kind::Contains, std::move(text)); }
Match Match::any() { return Match(Kind::Any, {}); }

// Exact, prefix and contains compare bytes, so letter case counts. An empty prefix or contained
// text matches every request.
bool Match::operator()(std::string_view text) const {
  switch (kind_) {
    case Kind::Exact:
      return text == text_;
    case Kind::Regex:
      return static_cast<const Regex*>(code_.get())->search(text);
    case Kind::Prefix:
      // substr stops at the end of a short text, so a request shorter than the prefix compares
      // unequal instead of throwing.
      return text.substr(0, text_.size()) == text_;
    case Kind::Contains:
      return text.find(text_) != std::string_view::npos;
    case Kind::Any:
      return true;
  }
  return false;
}

// ---- the server ----

namespace {

// One `on` call: either `answer` or `handler` is given, by the overload used. The two counters
// change under Impl::mu, as several sessions may match the same script at once.
struct Script {
  Match match;
  std::optional<Answer> answer;
  Handler handler;
  When when;
  std::size_t seen = 0;
  std::size_t answered = 0;
};

std::string cut_text(const std::string& s, std::size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

}  // namespace

// Recognises a session asking for its own id and login time. The pattern is anchored at the start,
// so the same words later in a batch do not count.
bool own_session_question(std::string_view text) {
  static const Regex own(R"(^SELECT CONVERT\(nvarchar\(11\), @@SPID\), .*\bsys\.dm_exec_sessions\b)", true);
  return own.search(text);
}

// `options`, `tls`, `listen_fd` and `port` are settled before the accept thread starts and are
// then read without a lock. The scripts, log, connections, login flags, gates and session list
// belong to `mu`.
struct Server::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)), store(options.keep_rows) {}

  ServerOptions options;
  TableStore store;
  std::unique_ptr<TlsContext> tls;  // when the server can encrypt
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  // Signalled when a request is logged and when an answer arrives at a gate, the two things tests
  // wait for.
  mutable std::condition_variable cv;
  std::vector<Script> scripts;
  std::deque<LoggedRequest> log;
  std::size_t log_bytes = 0;
  std::vector<ConnectionInfo> connections;
  std::set<std::uint64_t> refused, stalled;
  std::set<std::string> released;
  // How many answers are held at each gate right now.
  std::map<std::string, int> waiting;
  struct Live {
    std::thread thread;
    int fd = -1;  // -1 once the session has closed it (the number may then belong to others)
  };
  // A list, because each session thread keeps a pointer to its Live: adding others, or swapping
  // the whole list out in the destructor, does not move the elements.
  std::list<Live> sessions;

  void accept_loop();
  void serve(Live* live, std::uint64_t number);

  // Logs a request with its texts cut to the limit, while `text_length` keeps the full size. Runs
  // on the session's thread, before the request is answered.
  void record(const Request& r) {
    LoggedRequest e;
    e.connection = r.connection;
    e.kind = r.kind;
    e.text = cut_text(r.text, options.log_text_limit);
    e.text_length = r.text.size();
    e.database = r.database;
    for (const auto& p : r.params) e.params.push_back(p.name + "=" + cut_text(p.value.str(), options.log_text_limit));
    // Called before the lock is taken, so the callback may use the server's own methods. The entry
    // is not in the log yet at this point, and callbacks of different connections can overlap.
    if (options.on_request) options.on_request(e);
    auto size = [](const LoggedRequest& l) {
      std::size_t n = l.text.size();
      for (const auto& p : l.params) n += p.size();
      return n;
    };
    std::lock_guard lock(mu);
    log_bytes += size(e);
    log.push_back(std::move(e));
    // Drops the oldest entries until both limits hold, but keeps the newest even when it alone
    // exceeds the byte limit, so a waiting test can still find it.
    while (log.size() > 1 && (log.size() > options.log_entries_limit || log_bytes > options.log_bytes_limit)) {
      log_bytes -= size(log.front());
      log.pop_front();
    }
    cv.notify_all();
  }

  // The scripted answer for a request, if any.
  std::optional<Answer> scripted(const Request& r) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Newest script first, so a later `on` overrides an earlier one for the same text.
      for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (!it->match(r.text)) continue;
        // Both counters let the request fall through to older scripts. With skip 1 and times 2,
        // the first match passes by, the second and third are answered, and the fourth passes by
        // again. Only matches that get as far as this script are counted.
        if (++it->seen <= it->when.skip) continue;
        if (it->answered >= it->when.times) continue;
        ++it->answered;
        if (it->answer) return *it->answer;
        handler = it->handler;
        break;
      }
    }
    if (!handler) return std::nullopt;
    try {
      // Runs on a copy and outside the lock, so a handler may call `on`, `release` or `log`
      // without deadlock.
      return handler(r);
    } catch (const std::exception& e) {  // a test's handler failed: tell its client
      return Answer::error(50000, std::string("TDS stand-in: the script's handler failed: ") + e.what());
    }
  }

  // The answer to a question about sessions (the header's "Sessions as the server's views show
  // them"), asked on connection `asker`; nothing for any other text.
  std::optional<Answer> session_view(const Request& r) {
    static const Regex other(R"(^(?=.*\bsys\.dm_exec_requests\b).*?\bs\.session_id = (\d+)\b)", true);
    // A made-up but stable login time, different for each connection: connection 3 gets
    // "2024-01-01T00:00:00.103". Both questions use it, so a client can compare what it read about
    // itself with what another session sees.
    auto login_time = [](std::uint64_t number) { return "2024-01-01T00:00:00." + std::to_string(100 + number); };
    if (own_session_question(r.text))
      return Answer::rows({Column("", "nvarchar(11)"), Column("", "nvarchar(33)")},
                          {{Value(std::to_string(50 + r.connection)), Value(login_time(r.connection))}});
    auto groups = other.groups(r.text);
    if (!groups) return std::nullopt;
    // The row for a session that is not found, has closed, or may not be seen: the permission flag
    // followed by three NULLs.
    Row row{Value(options.view_server_state ? "1" : "0"), Value(nullptr), Value(nullptr), Value(nullptr)};
    std::lock_guard lock(mu);
    for (const auto& c : connections) {
      // Session ids are 50 plus the connection number, as the Session constructor sets them, so id
      // 53 means connection 3.
      if (!options.view_server_state || !c.open || std::to_string(50 + c.number) != (*groups)[1]) continue;
      row[1] = Value(login_time(c.number));
      // A request blocked on a client that does not read shows as suspended. An open session with
      // no request at work keeps its login time and has NULL for status and wait.
      if (c.at_work && c.waiting_on_network)
        row[2] = Value("suspended"), row[3] = Value("ASYNC_NETWORK_IO");
      else if (c.at_work)
        row[2] = Value("running");
    }
    return Answer::rows(
        {Column("", "nvarchar(1)"), Column("", "nvarchar(33)"), Column("", "nvarchar(30)"), Column("", "nvarchar(60)")},
        {std::move(row)});
  }

  // Waits for a gate or a delay; false when the client cancelled (or the server stops).
  bool hold(Channel& ch, const Answer& a) {
    // The delay runs first, then the gate. Both wait in short slices, 20 ms and 10 ms at most, so
    // that a cancel, a closed connection or the server's stop is noticed soon.
    auto until = std::chrono::steady_clock::now() + a.delay;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping || ch.closed()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (ch.wait_attention(std::min(left, std::chrono::milliseconds(20)))) return false;
    }
    if (a.gate.empty()) return true;
    {
      std::lock_guard lock(mu);
      // Counted before the gate is checked, so that `wait_at_gate` can see the arrival. At a gate
      // already released the count may rise and fall too quickly to be seen, so a test should wait
      // first and release afterwards.
      ++waiting[a.gate];
      cv.notify_all();
    }
    bool ok = true;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (released.count(a.gate)) break;
      }
      if (stopping || ch.closed() || ch.wait_attention(std::chrono::milliseconds(10))) {
        ok = false;
        break;
      }
    }
    std::lock_guard lock(mu);
    // Reached by both ways out of the loop, so a cancelled answer does not stay counted at its
    // gate.
    --waiting[a.gate];
    return ok;
  }

  // Sends a whole response except its end, which the caller writes with `finish`. The cut limits
  // are set before anything is sent, so they cover the first bytes and rows too.
  void play(Channel& ch, ResponseWriter& w, const Answer& a) {
    if (a.cut) {
      ch.cut();
      return;
    }
    if (a.cut_after_bytes) ch.cut_after(*a.cut_after_bytes);
    if (a.cut_after_rows) w.cut_after_rows(*a.cut_after_rows);
    if (!hold(ch, a)) return;
    if (!statement(w, a)) return;
    const Answer* before = &a;
    for (const auto& next : a.following) {
      // The statement before ends with a DONE of its own, whatever it answered.
      if (before->results.empty() && !before->rows_affected && !before->failure) w.done(std::nullopt);
      // A cancel or cut in one statement ends the response, and the statements after it are not
      // sent.
      if (!statement(w, next)) return;
      before = &next;
    }
  }

  // One statement's answer; false when the answer stopped (cancelled or cut).
  static bool statement(ResponseWriter& w, const Answer& a) {
    for (const auto& m : a.infos) w.info(m);
    for (const auto& rs : a.results) {
      if (!w.begin_result(rs.columns)) return false;
      if (rs.generate) {
        // One row is reused for all calls and not cleared between them, so `generate` must set
        // every cell or the previous row's value is sent again.
        Row row(rs.columns.size());
        for (std::uint64_t i = 0; i < rs.generated_rows; ++i) {
          rs.generate(i, row);
          if (!w.row(row)) return false;
        }
      } else {
        for (const auto& r : rs.rows)
          if (!w.row(r)) return false;
      }
      if (!w.end_result()) return false;
    }
    if (a.rows_affected) w.done(*a.rows_affected);
    // The failure comes after the results and the count, so a client may receive rows before it
    // learns of the error.
    if (a.failure) w.error(*a.failure);
    return !w.stopped();
  }
};

void Server::Impl::accept_loop() {
  std::uint64_t number = 0;
  while (!stopping) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      // The destructor sets `stopping` before it shuts the listening socket, so the failed accept
      // ends the loop here. Other failures are tried again.
      if (stopping) break;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu);
    // Checked again under the lock, as the server may have begun to stop while the connection was
    // being accepted.
    if (stopping) {
      ::close(fd);
      break;
    }
    // Connections are numbered from 1 in the order they are accepted. `refuse_login` and
    // `stall_login` use the same numbers.
    ++number;
    ConnectionInfo info;
    info.number = number;
    connections.push_back(info);
    sessions.push_back(Live{});
    Live& live = sessions.back();
    live.fd = fd;
    // The new thread first takes `mu` in `serve`, so it cannot go on before this assignment is
    // done and the lock released.
    live.thread = std::thread([this, l = &live, number] { serve(l, number); });
  }
}

namespace {

// One client connection, on its own thread: pre-login, login, then requests until it ends.
class Session {
 public:
  Session(Server::Impl& server, int fd, std::uint64_t number)
      : srv_(server), ch_(fd), number_(number), ctx_{server.store, server.options} {
    state_.spid = 50 + number;
    ch_.set_spid(static_cast<std::uint16_t>(state_.spid));
    // The callback locks the server's mutex, which is not recursive, so this thread must not hold
    // it while it uses the channel.
    ch_.on_network_wait([this](bool waiting) { update([&](ConnectionInfo& c) { c.waiting_on_network = waiting; }); });
  }

  void run() {
    if (prelogin() && login()) {
      while (!srv_.stopping) {
        auto m = ch_.read_message();
        if (!m) break;
        if (m->type == kAttention)
          attention_between_requests();
        else if (m->type == kBulkLoad)
          bulk_load(m->data);
        else if (m->type == kSqlBatch || m->type == kRpc)
          request(m->type, m->data);
        else
          unserved(m->type);
        if (ch_.closed()) break;
      }
    }
    // Reached even when pre-login or login failed. The connection is marked closed only
    // afterwards, so a test that sees `open` false knows the session's clean-up is done.
    end_session(state_, ctx_);
    update([](ConnectionInfo& c) { c.open = false; });
  }

 private:
  template <typename F>
  void update(F f) {
    std::lock_guard lock(srv_.mu);
    for (auto& c : srv_.connections)
      if (c.number == number_) f(c);
  }

  bool flagged(const std::set<std::uint64_t>& set) {
    std::lock_guard lock(srv_.mu);
    return set.count(number_) > 0;
  }

  Request request_of(RequestKind kind, std::string text) const {
    Request r;
    r.connection = number_;
    r.kind = kind;
    r.text = std::move(text);
    r.user = state_.user;
    r.database = state_.database;
    return r;
  }

  // A writer for one response. When it meets the client's cancel, its callback logs an Attention
  // request, as one arriving between requests is logged. Row counts follow the session's NOCOUNT
  // setting.
  ResponseWriter writer(bool rpc) {
    ResponseWriter w(ch_, version_, rpc, srv_.options.server_name,
                     [this] { srv_.record(request_of(RequestKind::Attention, {})); });
    w.count_rows(!state_.nocount);
    return w;
  }

  // The pre-login and, when encryption was agreed, the TLS handshake inside PRELOGIN packets.
  bool prelogin() {
    // A stalled login reads and drops whatever the client sends, without answering, until the
    // client leaves or the server stops.
    if (flagged(srv_.stalled)) {
      while (!srv_.stopping && ch_.read_message()) {
      }
      return false;
    }
    auto pre = ch_.read_message();
    if (!pre || pre->type != kPrelogin) return false;
    enum : std::uint8_t { kOff = 0, kOn = 1, kNotSup = 2, kReq = 3 };
    const std::uint8_t client = client_encryption(pre->data);
    std::uint8_t answer = kNotSup;
    bool tls = false;
    switch (srv_.options.encryption) {
      case Encryption::NotSupported:
        break;
      case Encryption::Off:
        // With encryption off, the client decides: one that cannot encrypt stays in plain text,
        // one that says off gets TLS for its login packet alone, and one that says on keeps TLS
        // for the whole connection.
        answer = client == kNotSup ? kNotSup : client == kOff ? kOff : kOn;
        tls = client != kNotSup;
        login_only_ = client == kOff;
        break;
      case Encryption::Required:
        // A client that says off is told encryption is required and goes on to the handshake. One
        // that cannot encrypt gets the same answer and is dropped below.
        answer = client == kOff ? kReq : client == kNotSup ? kReq : kOn;
        tls = client != kNotSup;
        break;
      case Encryption::LoginOnly:
        answer = kOff;
        tls = login_only_ = true;
        break;
    }
    update([&](ConnectionInfo& c) { c.client_encryption = client, c.server_encryption = answer; });
    if (!ch_.send(kReply, prelogin_answer(answer))) return false;
    if (answer == kReq && client == kNotSup) return false;  // a client that cannot encrypt is cut off
    if (!tls) return true;
    // `tls` is true only in modes for which the Server constructor made the context, so the
    // pointer is set here.
    auto session = std::make_unique<TlsSession>(*srv_.tls);
    for (;;) {
      auto m = ch_.read_message();
      if (!m) return false;  // the client gave up (a certificate it does not trust)
      const auto step = session->handshake(m->data);
      // Output is sent before the step is judged, so whatever the TLS side wrote on a failure
      // still reaches the client, and so does the last handshake message on success.
      if (const std::string out = session->take_output(); !out.empty() && !ch_.send(kPrelogin, out)) return false;
      if (step == TlsSession::Step::Failed) return false;
      if (step == TlsSession::Step::Done) break;
    }
    ch_.start_tls(std::move(session));
    update([](ConnectionInfo& c) { c.tls_handshake = true; });
    return true;
  }

  // Sends the errors in order and returns false, so that `login` can return the call itself.
  bool refuse(const std::vector<ServerMessage>& errors) {
    std::string out;
    for (const auto& e : errors) write_message(out, kError, e, srv_.options.server_name, version_);
    write_done(out, kDone, kDoneError, 0, 0, version_);
    ch_.send(kReply, out);
    return false;
  }

  bool login() {
    auto msg = ch_.read_message();
    if (login_only_) ch_.stop_tls();  // the login was the one encrypted packet
    // Read after the switch above, so it describes the connection the requests will run on, not
    // the login packet.
    state_.encrypted = ch_.encrypted();
    if (!msg || msg->type != kLogin7) return false;
    auto login = parse_login7(msg->data);
    if (!login) return false;
    // Logged before any check, so refused logins appear too. The text is the user name, and the
    // database is the one the client asked for, empty when it named none.
    Request r = request_of(RequestKind::Login, login->user);
    r.user = login->user;
    r.database = login->database;
    srv_.record(r);
    std::uint32_t agreed = agreed_version(login->version);
    if (agreed == 0)
      return refuse({server_error(4002,
                                  "The incoming tabular data stream (TDS) protocol stream is incorrect. TDS versions "
                                  "before 7.1 are not served by this stand-in.")});
    version_ = agreed;
    const auto& logins = srv_.options.logins;
    auto entry = std::find_if(logins.begin(), logins.end(), [&](const LoginEntry& e) { return e.user == login->user; });
    if (login->integrated)
      return refuse({server_error(
          18452,
          "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.",
          14)});
    // An unknown user, a wrong password and a login refused by the test all give the same error.
    // The end check must stay before the password check, which reads through `entry`.
    if (flagged(srv_.refused) || entry == logins.end() || entry->password != login->password)
      return refuse({server_error(18456, "Login failed for user '" + login->user + "'.", 14)});
    std::string database = login->database.empty() ? entry->default_database : login->database;
    const auto& dbs = srv_.options.databases;
    // An empty list of databases accepts any name.
    if (!dbs.empty() &&
        std::none_of(dbs.begin(), dbs.end(), [&](const std::string& d) { return same_name(d, database); }))
      return refuse(
          {server_error(4060, "Cannot open database \"" + database + "\" requested by the login. The login failed.",
                        11),
           server_error(18456, "Login failed for user '" + login->user + "'.", 14)});
    // No size given means 4096, and the rest is clamped: a client asking for 100 gets 512, and the
    // answer reports 512 as the new size and 100 as the old.
    std::uint32_t asked = login->packet_size ? login->packet_size : 4096;
    std::uint32_t packet_size = std::clamp<std::uint32_t>(asked, 512, 32767);
    state_.database = database;
    state_.user = login->user;

    // The login answer, in the order SQL Server sends it.
    std::string out;
    const std::string& server = srv_.options.server_name;
    write_envchange(out, 1, database, "master");
    write_message(out, kInfo, server_error(5701, "Changed database context to '" + database + "'.", 0), server,
                  version_);
    write_envchange_bytes(out, 7, collation_bytes(), {});
    write_envchange(out, 2, "us_english", "");
    write_message(out, kInfo, server_error(5703, "Changed language setting to us_english.", 0), server, version_);
    write_loginack(out, version_, "Microsoft SQL Server", 0x0F0007D0);
    write_envchange(out, 4, std::to_string(packet_size), std::to_string(asked));
    if (login->feature_ext && at_least_72(version_)) {
      ByteWriter w(out);
      w.u8(kFeatureExtAck);
      w.u8(0xFF);  // no feature acknowledged
    }
    write_done(out, kDone, kDoneFinal, 0, 0, version_);
    // Recorded before the client hears of its login, so that what it does next finds it.
    update([&](ConnectionInfo& c) {
      c.user = login->user;
      c.database = database;
      c.app_name = login->app;
      c.host_name = login->host;
      c.tds_version = version_;
      c.packet_size = packet_size;
      c.encrypted = ch_.encrypted();
      c.logged_in = true;
    });
    if (!ch_.send(kReply, out)) return false;
    // Set only after the login answer has gone out, so the answer itself still travels in the old
    // packet size.
    ch_.set_packet_size(packet_size);
    return true;
  }

  void attention_between_requests() {
    srv_.record(request_of(RequestKind::Attention, {}));
    std::string out;
    write_done(out, kDone, kDoneAttn, 0, 0, version_);
    ch_.send(kReply, out);
  }

  void request(std::uint8_t type, const std::string& data) {
    auto req = parse_request(type, data, version_);
    ResponseWriter w = writer(type == kRpc);
    // An INSERT BULK holds only until the next message: any other request in between drops it, and
    // bulk data that comes later is refused.
    state_.pending_bulk.reset();
    if (!req) {
      w.error(server_error(
          8009, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect."));
      w.finish();
      return;
    }
    req->connection = number_;
    req->user = state_.user;
    req->database = state_.database;
    // Logged before the answer starts, so `wait_for` can return while the client is still waiting.
    srv_.record(*req);
    if (!declared(*req)) {
      w.error(server_error(8144, "Procedure or function sp_executesql has too many arguments specified."));
      w.finish();
      return;
    }
    // The names of a table's columns as the store has them now, or nothing for an unknown table.
    const auto table_columns = [this](std::string_view table) -> std::optional<std::vector<std::string>> {
      auto columns = ctx_.store.columns(table);
      if (!columns) return std::nullopt;
      std::vector<std::string> names;
      for (const auto& c : *columns) names.push_back(c.name);
      return names;
    };
    // Stays set until the response is finished, including time spent in a delay or at a gate, so
    // another connection asking about this session sees it at work.
    update([](ConnectionInfo& c) { c.at_work = true; });
    // The order decides who wins: a script cannot replace the session views or a refusal, but it
    // does override the engine, which gets only what no script answered.
    if (auto view = srv_.session_view(*req)) {
      srv_.play(ch_, w, *view);
    } else if (auto refused = sql::refused_by_server(req->text, table_columns)) {
      w.error(server_error(refused->number, refused->text, 15));
    } else if (auto answer = srv_.scripted(*req)) {
      srv_.play(ch_, w, *answer);
    } else if (!run_request(*req, state_, ctx_, w)) {
      std::string shown = req->text.size() > 200 ? req->text.substr(0, 200) + "..." : req->text;
      w.error(server_error(50000, "TDS stand-in: no scripted answer for: " + shown));
    }
    w.finish();
    update([](ConnectionInfo& c) { c.at_work = false; });
  }

  // Whether every value of a call of sp_executesql is named in its declaration ("@name type, ...").
  static bool declared(const Request& r) {
    const std::string decl = ascii_lower(r.declaration);
    for (const auto& p : r.params) {
      const std::string name = ascii_lower(p.name);
      bool found = false;
      for (std::size_t at = decl.find(name); at != std::string::npos && !found; at = decl.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        // The name must stand alone, with a start, space or comma before it and a space or tab
        // after. For "@p1" in "@p10 int, @p1 int", the hit at 0 fails on the "0" that follows, and
        // the one at 10 counts.
        found = (at == 0 || decl[at - 1] == ' ' || decl[at - 1] == ',') && end < decl.size() &&
                (decl[end] == ' ' || decl[end] == '\t');
      }
      if (!found) return false;
    }
    return true;
  }

  // The data of a bulk load announced by INSERT BULK.
  void bulk_load(const std::string& data) {
    ResponseWriter w = writer(false);
    std::optional<sql::InsertBulk> bulk = std::move(state_.pending_bulk);
    // Moving from an optional leaves it holding a value, so the reset is what makes one INSERT
    // BULK good for one load only.
    state_.pending_bulk.reset();
    auto rows = parse_bulk(data, version_);
    if (!bulk) {
      srv_.record(request_of(RequestKind::BulkLoad, "bulk load without INSERT BULK"));
      w.error(server_error(
          4804,
          "While reading current row from host, a premature end-of-message was encountered--an incoming data stream "
          "was interrupted when the server expected to see more data. The host program may have terminated. Ensure "
          "that you are using a supported client application programming interface (API)."));
    } else if (!rows) {
      srv_.record(request_of(RequestKind::BulkLoad, "INSERT BULK " + bulk->table.name + ": unreadable bulk data"));
      w.error(rows.error());
    } else {
      // Scripts and `wait_for` match this text, for example "INSERT BULK t: 3 rows", not the data.
      Request b = request_of(RequestKind::BulkLoad,
                             "INSERT BULK " + bulk->table.name + ": " + std::to_string(rows->size()) + " rows");
      srv_.record(b);
      std::vector<std::string> names;
      for (const auto& c : bulk->columns) names.push_back(c.name);
      // Every row must have as many cells as INSERT BULK announced columns. A load of no rows
      // passes. A script is asked first, so it can answer a load that does not fit.
      bool fits = std::all_of(rows->begin(), rows->end(), [&](const Row& r) { return r.size() == names.size(); });
      if (auto answer = srv_.scripted(b))
        srv_.play(ch_, w, *answer);
      else if (fits)
        run_bulk_rows(*bulk, names, *rows, state_, ctx_, w);
      else
        w.error(server_error(
            4816, "Invalid column type from bcp client for colid " + std::to_string(names.size() + 1) + "."));
    }
    w.finish();
  }

  void unserved(std::uint8_t type) {
    ResponseWriter w = writer(false);
    w.error(server_error(50000, "TDS stand-in: requests of packet type " + std::to_string(type) + " are not served"));
    w.finish();
  }

  Server::Impl& srv_;
  Channel ch_;
  std::uint64_t number_;
  SessionState state_;
  EngineContext ctx_;
  std::uint32_t version_ = kTds74;
  bool login_only_ = false;  // TLS for the login packet only
};

}  // namespace

void Server::Impl::serve(Live* live, std::uint64_t number) {
  int fd;
  {
    std::lock_guard lock(mu);
    fd = live->fd;
  }
  // The Session is a temporary and is gone after this statement, so nothing of it uses the
  // descriptor when it is closed below.
  Session(*this, fd, number).run();
  {
    std::lock_guard lock(mu);
    // Cleared before the close, under the lock: the destructor shuts down only descriptors still
    // listed, and this number may be reused as soon as it is closed.
    live->fd = -1;
  }
  ::close(fd);
}

// When this returns, the port is open and clients can connect. Throws std::runtime_error if it
// cannot listen.
Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->options.encryption != Encryption::NotSupported) {
    auto& o = impl_->options;
    // Without a certificate from the test, one is made for the loopback names and written back to
    // the options, where `options()` lets a test read it.
    if (o.certificate_pem.empty()) {
      const Pem pem = TestCa::self_signed({"127.0.0.1", "localhost"});
      o.certificate_pem = pem.cert, o.key_pem = pem.key;
    }
    impl_->tls = std::make_unique<TlsContext>(o.certificate_pem, o.key_pem);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(impl_->options.port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("TDS stand-in: cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port));
  }
  // With port 0 the system picks a free one, and only the bound socket can tell which.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The order matters. The accept thread is joined first, so no session can be added later. Shutting
// the sockets then wakes sessions blocked in a read, while those in a delay or at a gate see
// `stopping`.
Server::~Server() {
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::list<Impl::Live> sessions;
  {
    std::lock_guard lock(impl_->mu);
    sessions.swap(impl_->sessions);
    for (auto& s : sessions)
      if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  }
  // Joined without the lock, because each session takes `mu` on its way out and would otherwise
  // never end.
  for (auto& s : sessions) s.thread.join();
}

std::uint16_t Server::port() const { return impl_->port; }
const ServerOptions& Server::options() const { return impl_->options; }
TableStore& Server::tables() { return impl_->store; }

void Server::on(Match match, Answer answer, When when) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back(Script{std::move(match), std::move(answer), {}, when});
}

void Server::on(Match match, Handler handler, When when) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back(Script{std::move(match), std::nullopt, std::move(handler), when});
}

// The counts go with the scripts. An answer already being played is a copy and carries on.
void Server::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

namespace {

// Collects the outcome of statements run without a client.
class ErrorSink final : public ResultSink {
 public:
  void info(const ServerMessage&) override {}
  // Keeps the first error, which `execute` returns. Later ones are often only its consequences.
  void error(const ServerMessage& m) override {
    if (!first) first = m.text;
  }
  void done(std::optional<std::uint64_t>) override {}
  bool begin_result(const std::vector<Column>&) override { return true; }
  bool row(const Row&) override { return true; }
  bool end_result() override { return true; }
  void database_changed(const std::string&, const std::string&) override {}
  void transaction(std::uint8_t, std::uint64_t) override {}
  void count_rows(bool) override {}
  std::optional<std::string> first;
};

}  // namespace

// Runs SQL straight on the engine, with no scripts and no log entry. Batches are split at lines
// holding only GO or go, spaces aside, and all share one session state. It stops at the first
// error, so the batches after it do not run.
std::expected<void, std::string> Server::execute(std::string_view sql) {
  SessionState state;
  EngineContext ctx{impl_->store, impl_->options};
  std::vector<std::string> batches(1);
  std::size_t start = 0;
  while (start <= sql.size()) {
    std::size_t end = sql.find('\n', start);
    std::string_view line = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view trimmed = line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    if (trimmed == "GO" || trimmed == "go")
      batches.emplace_back();
    else
      batches.back().append(line).append("\n");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ErrorSink sink;
  for (const auto& b : batches) {
    // Blank batches, as left by a GO on the last line, are skipped.
    if (b.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    Request r;
    r.text = b;
    if (!run_request(r, state, ctx, sink)) return std::unexpected("TDS stand-in: cannot run: " + b.substr(0, 200));
    if (sink.first) return std::unexpected(*sink.first);
  }
  end_session(state, ctx);
  return {};
}

// Gates stay open once released, so later answers with the same gate pass straight through. No
// signal is needed, as `hold` looks again every 10 ms or so.
void Server::release(const std::string& gate) {
  std::lock_guard lock(impl_->mu);
  impl_->released.insert(gate);
}

// True once at least one answer is held at the gate, false when the time runs out first.
bool Server::wait_at_gate(const std::string& gate, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, patience(timeout), [&] { return impl_->waiting[gate] > 0; });
}

std::vector<LoggedRequest> Server::log() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

// Batches and RPC calls only, in the order logged. Logins, cancels and bulk loads are left out.
std::vector<std::string> Server::statements() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& e : impl_->log)
    if (e.kind == RequestKind::Batch || e.kind == RequestKind::Rpc) out.push_back(e.text);
  return out;
}

// Looks at the whole log, so a request made before the call counts too; clear the log first to
// wait for a new one. The match sees texts cut to the log's limit, so an exact match on a longer
// text cannot succeed.
bool Server::wait_for(const Match& match, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, patience(timeout), [&] {
    return std::any_of(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& e) { return match(e.text); });
  });
}

void Server::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->log_bytes = 0;
}

// A copy, in the order accepted. Closed connections stay in the list with `open` false.
std::vector<ConnectionInfo> Server::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// Counts from 1. Read when the login is checked, so call it before that connection logs in; later
// connections are not affected.
void Server::refuse_login(std::uint64_t nth_connection) {
  std::lock_guard lock(impl_->mu);
  impl_->refused.insert(nth_connection);
}

// Read once, at the start of pre-login, so it must be set before the client connects.
void Server::stall_login(std::uint64_t nth_connection) {
  std::lock_guard lock(impl_->mu);
  impl_->stalled.insert(nth_connection);
}

}  // namespace kv::test::tds
