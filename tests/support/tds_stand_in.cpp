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

#include "support/tds/channel.h"
#include "support/tds/engine.h"
#include "support/tds/protocol.h"
#include "support/tds/regex.h"

namespace kv::test::tds {

// ---- answers and matches ----

Answer Answer::ok() { return Answer{}; }

Answer Answer::rows(std::vector<Column> columns, std::vector<Row> rows) {
  Answer a;
  a.results.push_back(ResultSet{std::move(columns), std::move(rows), 0, {}});
  return a;
}

Answer Answer::generated(std::vector<Column> columns, std::uint64_t count, std::function<void(std::uint64_t, Row&)> generate) {
  Answer a;
  a.results.push_back(ResultSet{std::move(columns), {}, count, std::move(generate)});
  return a;
}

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

Answer Answer::held(std::string gate) {
  Answer a;
  a.gate = std::move(gate);
  return a;
}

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

Match::Match(std::string exact) : Match(Kind::Exact, std::move(exact)) {}

Match::Match(Kind k, std::string t) : kind_(k), text_(std::move(t)) {
  if (kind_ == Kind::Regex) code_ = std::make_shared<Regex>(text_);
}

Match Match::regex(std::string pattern) { return Match(Kind::Regex, std::move(pattern)); }
Match Match::prefix(std::string text) { return Match(Kind::Prefix, std::move(text)); }
Match Match::contains(std::string text) { return Match(Kind::Contains, std::move(text)); }
Match Match::any() { return Match(Kind::Any, {}); }

bool Match::operator()(std::string_view text) const {
  switch (kind_) {
    case Kind::Exact: return text == text_;
    case Kind::Regex: return static_cast<const Regex*>(code_.get())->search(text);
    case Kind::Prefix: return text.substr(0, text_.size()) == text_;
    case Kind::Contains: return text.find(text_) != std::string_view::npos;
    case Kind::Any: return true;
  }
  return false;
}

// ---- the server ----

namespace {

struct Script {
  Match match;
  std::optional<Answer> answer;
  Handler handler;
  When when;
  std::size_t seen = 0;
  std::size_t answered = 0;
};

ServerMessage server_message(int number, std::string text, std::uint8_t severity = 16) {
  ServerMessage m;
  m.number = number;
  m.text = std::move(text);
  m.severity = severity;
  return m;
}

std::string cut_text(const std::string& s, std::size_t limit) { return s.size() > limit ? s.substr(0, limit) : s; }

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)), store(options.keep_rows) {}

  ServerOptions options;
  TableStore store;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Script> scripts;
  std::deque<LoggedRequest> log;
  std::vector<ConnectionInfo> connections;
  std::set<std::uint64_t> refused, stalled;
  std::set<std::string> released;
  std::map<std::string, int> waiting;
  struct Live {
    std::thread thread;
    int fd = -1;
  };
  std::list<Live> sessions;

  void accept_loop();
  void serve(int fd, std::uint64_t number);

  void record(const Request& r) {
    LoggedRequest e;
    e.connection = r.connection;
    e.kind = r.kind;
    e.text = cut_text(r.text, options.log_text_limit);
    e.text_length = r.text.size();
    e.database = r.database;
    for (const auto& p : r.params) e.params.push_back(p.name + "=" + cut_text(p.value.str(), options.log_text_limit));
    if (options.on_request) options.on_request(e);
    std::lock_guard lock(mu);
    log.push_back(std::move(e));
    while (log.size() > options.log_entries_limit) log.pop_front();
    cv.notify_all();
  }

  // The scripted answer for a request, if any.
  std::optional<Answer> scripted(const Request& r) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if (!it->match(r.text)) continue;
        if (++it->seen <= it->when.skip) continue;
        if (it->answered >= it->when.times) continue;
        ++it->answered;
        if (it->answer) return *it->answer;
        handler = it->handler;
        break;
      }
    }
    if (handler) return handler(r);
    return std::nullopt;
  }

  // Waits for a gate or a delay; false when the client cancelled (or the server stops).
  bool hold(Channel& ch, const Answer& a) {
    auto until = std::chrono::steady_clock::now() + a.delay;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping || ch.closed()) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (ch.wait_attention(std::min(left, std::chrono::milliseconds(20)))) return false;
    }
    if (a.gate.empty()) return true;
    {
      std::lock_guard lock(mu);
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
    --waiting[a.gate];
    return ok;
  }

  void play(Channel& ch, ResponseWriter& w, const Answer& a) {
    if (a.cut) {
      ch.cut();
      return;
    }
    if (a.cut_after_bytes) ch.cut_after(*a.cut_after_bytes);
    if (a.cut_after_rows) w.cut_after_rows(*a.cut_after_rows);
    if (!hold(ch, a)) return;
    for (const auto& m : a.infos) w.info(m);
    for (const auto& rs : a.results) {
      if (!w.begin_result(rs.columns)) return;
      if (rs.generate) {
        Row row(rs.columns.size());
        for (std::uint64_t i = 0; i < rs.generated_rows; ++i) {
          rs.generate(i, row);
          if (!w.row(row)) return;
        }
      } else {
        for (const auto& r : rs.rows)
          if (!w.row(r)) return;
      }
      if (!w.end_result()) return;
    }
    if (a.rows_affected) w.done(*a.rows_affected);
    if (a.failure) w.error(*a.failure);
  }
};

void Server::Impl::accept_loop() {
  std::uint64_t number = 0;
  while (!stopping) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
      if (stopping) break;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu);
    if (stopping) {
      ::close(fd);
      break;
    }
    ++number;
    ConnectionInfo info;
    info.number = number;
    connections.push_back(info);
    sessions.push_back(Live{});
    Live& live = sessions.back();
    live.fd = fd;
    live.thread = std::thread([this, fd, number] { serve(fd, number); });
  }
}

namespace {

// What LOGIN7 carries that the stand-in looks at.
struct Login7 {
  std::uint32_t version = 0;
  std::uint32_t packet_size = 0;
  bool integrated = false;
  bool feature_ext = false;
  std::string host, user, password, app, server, language, database;
};

std::optional<Login7> parse_login7(std::string_view data) {
  ByteReader r(data);
  Login7 l;
  r.u32();  // length
  l.version = r.u32();
  l.packet_size = r.u32();
  r.u32(), r.u32(), r.u32();  // client program version, process id, connection id
  r.u8();
  std::uint8_t flags2 = r.u8();
  r.u8();
  std::uint8_t flags3 = r.u8();
  r.u32(), r.u32();  // time zone, LCID
  l.integrated = (flags2 & 0x80) != 0;
  l.feature_ext = (flags3 & 0x10) != 0;
  auto field = [&](std::string* out, bool password = false) {
    std::uint16_t off = r.u16(), len = r.u16();
    if (!out || off + static_cast<std::size_t>(len) * 2 > data.size()) return;
    std::string raw(data.substr(off, static_cast<std::size_t>(len) * 2));
    if (password) {
      for (char& c : raw) {
        auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ 0xA5);
        c = static_cast<char>(static_cast<std::uint8_t>((b << 4) | (b >> 4)));
      }
    }
    *out = utf16le_to_utf8(raw);
  };
  field(&l.host);
  field(&l.user);
  field(&l.password, true);
  field(&l.app);
  field(&l.server);
  field(nullptr);  // extension
  field(nullptr);  // client interface name
  field(&l.language);
  field(&l.database);
  if (r.failed) return std::nullopt;
  return l;
}

std::string prelogin_answer(std::uint8_t encryption) {
  // VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, terminator; then their data.
  std::string out;
  ByteWriter w(out);
  const std::uint8_t tokens[] = {0, 1, 2, 3, 4};
  const std::uint16_t lengths[] = {6, 1, 1, 0, 1};
  std::uint16_t offset = 5 * 5 + 1;
  for (int i = 0; i < 5; ++i) {
    w.u8(tokens[i]);
    w.u16_be(offset);
    w.u16_be(lengths[i]);
    offset = static_cast<std::uint16_t>(offset + lengths[i]);
  }
  w.u8(0xFF);
  w.u8(15), w.u8(0), w.u16_be(2000), w.u16(0);  // 15.0.2000.0
  w.u8(encryption);
  w.u8(0);  // INSTOPT: the default instance
  w.u8(0);  // no MARS
  return out;
}

// The client's ENCRYPTION option of a PRELOGIN message, ENCRYPT_NOT_SUP when it sends none.
std::uint8_t client_encryption(std::string_view data) {
  ByteReader r(data);
  for (;;) {
    std::uint8_t token = r.u8();
    if (token == 0xFF || r.failed) return 2;
    std::uint16_t off = r.u16_be();
    r.u16_be();
    if (token == 1 && off < data.size()) return static_cast<std::uint8_t>(data[off]);
  }
}

std::uint32_t agreed_version(std::uint32_t client) {
  if (client >= kTds74) return kTds74;
  if (client >= kTds73B) return kTds73B;
  if (client >= kTds73A) return kTds73A;
  if (client >= 0x72000000) return kTds72;
  if (client >= 0x71000000) return kTds71;
  return 0;
}

// A request read from a batch or RPC message.
std::optional<Request> parse_request(const Channel::Message& m, std::uint32_t version) {
  ByteReader r(m.data);
  if (at_least_72(version)) {
    std::uint32_t headers = r.u32();
    if (headers < 4) return std::nullopt;
    r.seek(headers);
  }
  Request req;
  if (m.type == kSqlBatch) {
    req.kind = RequestKind::Batch;
    req.text = utf16le_to_utf8(r.bytes(r.remaining()));
    return req;
  }
  req.kind = RequestKind::Rpc;
  std::uint16_t name_len = r.u16();
  std::string proc;
  if (name_len == 0xFFFF) proc = r.u16() == 10 ? "sp_executesql" : "(procedure id)";
  else proc = r.utf16(name_len);
  r.u16();  // option flags
  std::vector<Param> params;
  while (r.remaining() > 0 && !r.failed) {
    std::uint8_t next = static_cast<std::uint8_t>(m.data[r.pos()]);
    if (next == 0xFF || next == 0x80 || next == 0xFE) break;  // another RPC follows: not served
    Param p;
    p.name = r.b_varchar();
    r.u8();  // status flags
    auto type = read_type_info(r, version, false);
    if (!type) return std::nullopt;
    auto v = read_value(r, *type);
    if (!v) return std::nullopt;
    p.value = std::move(*v);
    params.push_back(std::move(p));
  }
  std::string lower = proc;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "sp_executesql" || lower == "sys.sp_executesql") {
    if (params.empty()) return std::nullopt;
    req.text = params[0].value.text();
    for (std::size_t i = 2; i < params.size(); ++i) req.params.push_back(std::move(params[i]));
  } else {
    req.text = "EXEC " + proc;
    req.params = std::move(params);
  }
  return req;
}

// The rows of a bulk-load message: COLMETADATA, then ROW / NBCROW tokens, ending with a DONE
// token or with the message (FreeTDS sends no DONE). What SQL Server answers to unreadable data:
// 4815 for a value whose length cannot be (an odd number of bytes of UTF-16 text), 4804 for a
// message cut inside a token (a client that gave up).
std::expected<std::vector<Row>, ServerMessage> parse_bulk(std::string_view data, std::uint32_t version) {
  auto cut_short = [] {
    return server_message(4804, "While reading current row from host, a premature end-of-message was encountered--an incoming data stream was interrupted when the server expected to see more data. The host program may have terminated. Ensure that you are using a supported client application programming interface (API).");
  };
  ByteReader r(data);
  if (r.u8() != kColMetadata) return std::unexpected(cut_short());
  auto cols = read_colmetadata(r, version);
  if (!cols) return std::unexpected(cut_short());
  std::vector<Row> rows;
  while (r.remaining() > 0) {
    std::uint8_t token = r.u8();
    if (token == kDone) break;
    if (token != kRow && token != kNbcRow) return std::unexpected(cut_short());
    std::string bitmap;
    if (token == kNbcRow) bitmap = std::string(r.bytes((cols->size() + 7) / 8));
    Row row;
    for (std::size_t i = 0; i < cols->size(); ++i) {
      if (token == kNbcRow && !r.failed && (static_cast<std::uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1) {
        row.emplace_back();
        continue;
      }
      auto v = read_value(r, (*cols)[i]);
      if (!v && !r.failed) return std::unexpected(server_message(4815, "Received an invalid column length from the bcp client for colid " + std::to_string(i + 1) + "."));
      if (!v) return std::unexpected(cut_short());
      row.push_back(std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

void Server::Impl::serve(int fd, std::uint64_t number) {
  Channel ch(fd);
  auto update = [&](auto f) {
    std::lock_guard lock(mu);
    for (auto& c : connections)
      if (c.number == number) f(c);
  };
  SessionState state;
  state.spid = 50 + number;
  EngineContext ctx{store, options};
  std::uint32_t version = kTds74;
  auto finish = [&] {
    end_session(state, ctx);
    update([](ConnectionInfo& c) { c.open = false; });
  };

  // Pre-login.
  bool stall;
  {
    std::lock_guard lock(mu);
    stall = stalled.count(number) > 0;
  }
  if (stall) {
    while (!stopping && ch.read_message()) {
    }
    return finish();
  }
  auto pre = ch.read_message();
  if (!pre || pre->type != kPrelogin) return finish();
  std::uint8_t client_enc = client_encryption(pre->data);
  update([&](ConnectionInfo& c) { c.client_encryption = client_enc; });
  bool required = options.encryption == Encryption::Required;
  ch.send(kReply, prelogin_answer(required ? 3 : 2));
  if (required || client_enc == 3) {
    // No TLS is spoken here: a server that insists on encryption, or a client that does, ends it.
    return finish();
  }

  // Login.
  auto msg = ch.read_message();
  if (!msg || msg->type != kLogin7) return finish();
  auto login = parse_login7(msg->data);
  if (!login) return finish();
  version = agreed_version(login->version);
  Request login_request;
  login_request.connection = number;
  login_request.kind = RequestKind::Login;
  login_request.text = login->user;
  login_request.user = login->user;
  login_request.database = login->database;
  record(login_request);
  auto refuse = [&](std::vector<ServerMessage> errors) {
    std::string out;
    for (const auto& e : errors) write_message(out, kError, e, options.server_name, version ? version : kTds74);
    write_done(out, kDone, kDoneError, 0, 0, version ? version : kTds74);
    ch.send(kReply, out);
    finish();
  };
  if (version == 0) return refuse({server_message(4002, "The incoming tabular data stream (TDS) protocol stream is incorrect. TDS versions before 7.1 are not served by this stand-in.")});
  bool refused_here;
  {
    std::lock_guard lock(mu);
    refused_here = refused.count(number) > 0;
  }
  auto entry = std::find_if(options.logins.begin(), options.logins.end(), [&](const LoginEntry& e) { return e.user == login->user; });
  if (login->integrated)
    return refuse({server_message(18452, "Login failed. The login is from an untrusted domain and cannot be used with Integrated authentication.", 14)});
  if (refused_here || entry == options.logins.end() || entry->password != login->password)
    return refuse({server_message(18456, "Login failed for user '" + login->user + "'.", 14)});
  std::string database = login->database.empty() ? entry->default_database : login->database;
  const auto& dbs = options.databases;
  bool known = dbs.empty() || std::any_of(dbs.begin(), dbs.end(), [&](const std::string& d) {
                 return d.size() == database.size() && std::equal(d.begin(), d.end(), database.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); });
               });
  if (!known)
    return refuse({server_message(4060, "Cannot open database \"" + database + "\" requested by the login. The login failed.", 11),
                   server_message(18456, "Login failed for user '" + login->user + "'.", 14)});
  std::uint32_t packet_size = login->packet_size == 0 ? 4096 : std::clamp<std::uint32_t>(login->packet_size, 512, 32767);
  state.database = database;
  state.user = login->user;
  {
    std::string out;
    auto info = [&](int n, std::string text) {
      ServerMessage m = server_message(n, std::move(text), 0);
      write_message(out, kInfo, m, options.server_name, version);
    };
    write_envchange(out, 1, database, "master");
    info(5701, "Changed database context to '" + database + "'.");
    write_envchange_bytes(out, 7, collation_bytes(), {});
    write_envchange(out, 2, "us_english", "");
    info(5703, "Changed language setting to us_english.");
    write_loginack(out, version, "Microsoft SQL Server", 0x0F0007D0);
    write_envchange(out, 4, std::to_string(packet_size), std::to_string(login->packet_size ? login->packet_size : 4096));
    if (login->feature_ext && at_least_72(version)) {
      ByteWriter(out).u8(kFeatureExtAck);
      ByteWriter(out).u8(0xFF);
    }
    write_done(out, kDone, kDoneFinal, 0, 0, version);
    if (!ch.send(kReply, out)) return finish();
  }
  ch.set_packet_size(packet_size);
  update([&](ConnectionInfo& c) {
    c.user = login->user;
    c.database = database;
    c.app_name = login->app;
    c.host_name = login->host;
    c.tds_version = version;
    c.packet_size = packet_size;
    c.logged_in = true;
  });

  // Requests.
  auto attention = [&] {
    Request a;
    a.connection = number;
    a.kind = RequestKind::Attention;
    a.user = state.user;
    a.database = state.database;
    record(a);
  };
  while (!stopping) {
    auto m = ch.read_message();
    if (!m) break;
    if (m->type == kAttention) {
      attention();
      std::string out;
      write_done(out, kDone, kDoneAttn, 0, 0, version);
      ch.send(kReply, out);
      continue;
    }
    if (m->type == kBulkLoad) {
      ResponseWriter w(ch, version, false, options.server_name, attention);
      Request b;
      b.connection = number;
      b.kind = RequestKind::BulkLoad;
      b.user = state.user;
      b.database = state.database;
      auto rows = parse_bulk(m->data, version);
      if (!state.pending_bulk) {
        b.text = "bulk load without INSERT BULK";
        record(b);
        w.error(server_message(4804, "While reading current row from host, a premature end-of-message was encountered--an incoming data stream was interrupted when the server expected to see more data. The host program may have terminated. Ensure that you are using a supported client application programming interface (API)."));
      } else if (!rows) {
        b.text = "INSERT BULK " + state.pending_bulk->table.name + ": unreadable bulk data";
        record(b);
        w.error(rows.error());
      } else {
        b.text = "INSERT BULK " + state.pending_bulk->table.name + ": " + std::to_string(rows->size()) + " rows";
        record(b);
        std::vector<std::string> names;
        for (const auto& c : state.pending_bulk->columns) names.push_back(c.name);
        bool fits = std::all_of(rows->begin(), rows->end(), [&](const Row& r) { return r.size() == names.size(); });
        if (auto answer = scripted(b)) play(ch, w, *answer);
        else if (fits) run_bulk_rows(*state.pending_bulk, names, *rows, state, ctx, w);
        else w.error(server_message(4816, "Invalid column type from bcp client for colid " + std::to_string(names.size() + 1) + "."));
      }
      state.pending_bulk.reset();
      w.finish();
      continue;
    }
    if (m->type != kSqlBatch && m->type != kRpc) {
      ResponseWriter w(ch, version, false, options.server_name, attention);
      w.error(server_message(50000, "TDS stand-in: requests of packet type " + std::to_string(m->type) + " are not served"));
      w.finish();
      continue;
    }
    auto req = parse_request(*m, version);
    ResponseWriter w(ch, version, m->type == kRpc, options.server_name, attention);
    if (!req) {
      w.error(server_message(8009, "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect."));
      w.finish();
      continue;
    }
    req->connection = number;
    req->user = state.user;
    req->database = state.database;
    record(*req);
    state.pending_bulk.reset();
    if (auto answer = scripted(*req)) {
      play(ch, w, *answer);
    } else if (!run_request(*req, state, ctx, w)) {
      std::string shown = req->text.size() > 200 ? req->text.substr(0, 200) + "..." : req->text;
      w.error(server_message(50000, "TDS stand-in: no scripted answer for: " + shown));
    }
    w.finish();
    if (ch.closed()) break;
  }
  finish();
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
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
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

Server::~Server() {
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::list<Impl::Live> sessions;
  {
    std::lock_guard lock(impl_->mu);
    sessions.swap(impl_->sessions);
    for (auto& s : sessions) ::shutdown(s.fd, SHUT_RDWR);
  }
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

void Server::clear_scripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

namespace {

// Collects the outcome of statements run without a client.
class ErrorSink final : public ResultSink {
 public:
  void info(const ServerMessage&) override {}
  void error(const ServerMessage& m) override {
    if (!first) first = m.text;
  }
  void done(std::optional<std::uint64_t>) override {}
  bool begin_result(const std::vector<Column>&) override { return true; }
  bool row(const Row&) override { return true; }
  bool end_result() override { return true; }
  void database_changed(const std::string&, const std::string&) override {}
  void transaction(std::uint8_t, std::uint64_t) override {}
  std::optional<std::string> first;
};

}  // namespace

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
    if (trimmed == "GO" || trimmed == "go") batches.emplace_back();
    else batches.back().append(line).append("\n");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ErrorSink sink;
  for (const auto& b : batches) {
    if (b.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    Request r;
    r.text = b;
    if (!run_request(r, state, ctx, sink)) return std::unexpected("TDS stand-in: cannot run: " + b.substr(0, 200));
    if (sink.first) return std::unexpected(*sink.first);
  }
  end_session(state, ctx);
  return {};
}

void Server::release(const std::string& gate) {
  std::lock_guard lock(impl_->mu);
  impl_->released.insert(gate);
}

bool Server::wait_at_gate(const std::string& gate, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->waiting[gate] > 0; });
}

std::vector<LoggedRequest> Server::log() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<std::string> Server::statements() const {
  std::lock_guard lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& e : impl_->log)
    if (e.kind == RequestKind::Batch || e.kind == RequestKind::Rpc) out.push_back(e.text);
  return out;
}

bool Server::wait_for(const Match& match, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    return std::any_of(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& e) { return match(e.text); });
  });
}

void Server::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::vector<ConnectionInfo> Server::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

void Server::refuse_login(std::uint64_t nth_connection) {
  std::lock_guard lock(impl_->mu);
  impl_->refused.insert(nth_connection);
}

void Server::stall_login(std::uint64_t nth_connection) {
  std::lock_guard lock(impl_->mu);
  impl_->stalled.insert(nth_connection);
}

}  // namespace kv::test::tds
