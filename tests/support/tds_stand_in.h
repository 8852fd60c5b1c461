// A SQL Server stand-in for tests: a TDS 7.4 server on 127.0.0.1 (7.1 to 7.3 clients are served
// too) that real clients such as FreeTDS (db-lib, bcp, tsql) log in to over a real socket. It
// answers statements from scripts written by the test, keeps tables of its own for the statement
// shapes an import sends, logs every request, and injects faults. Create and script it on the test
// thread; it serves each connection on a thread of its own until it is destroyed.
//
// ---- Quick start ----
//
//   using namespace kv::test::tds;
//   Server server;                                   // port from the system; login sa / StandIn1!
//   server.on("SELECT @@VERSION", Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019"));
//   server.on(Match::regex(R"(^SELECT TOP (\d+) \* FROM \[dbo\]\.\[patients\])"),
//             Answer::rows({{"id", "int"}, {"name", "nvarchar(50)"}}, {{1, "Ada"}, {2, nullptr}}));
//   server.on(Match::prefix("SELECT COUNT_BIG(*)"), Answer::error(208, "Invalid object name 'x'."));
//   ... connect a client to 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.statements(), (std::vector<std::string>{"SELECT @@VERSION"}));
//
//   // Tables of its own: seeded with SQL, filled by the client's CREATE TABLE, OPENJSON inserts
//   // and bulk loads, read back as texts.
//   ASSERT_TRUE(server.execute("CREATE TABLE t (id INT NOT NULL, name NVARCHAR(20) NULL)"));
//   ... the import runs ...
//   EXPECT_EQ(server.tables().rows_text("t"), (std::vector<std::vector<std::string>>{{"1", "Ada"}}));
//
// ---- Logins ----
// `ServerOptions::logins` lists user, password and default database (default: one login "sa" with
// password "StandIn1!"). A wrong user or password is answered with SQL Server's error 18456
// "Login failed for user '<user>'." (severity 14) and the connection is closed; a database not in
// `ServerOptions::databases` (when that list is not empty) with 4060 and then 18456. The login
// answer carries the ENVCHANGE tokens of a real server (database, collation
// SQL_Latin1_General_CP1_CI_AS, language us_english, packet size) and its INFO messages.
// Encryption follows SQL Server's pre-login rules (see `Encryption`): TLS 1.2 with the handshake
// carried in PRELOGIN packets, then the records straight on the socket for the whole session or
// for the login packet only. The certificate is `ServerOptions::certificate_pem` (a self-signed
// one for 127.0.0.1 and localhost when none is given). `connections()` tells what each client
// offered, what was answered and whether its session after the login was encrypted; a session
// can ask with SELECT CONNECTIONPROPERTY('encrypt_option').
//
// ---- Scripted answers ----
// What SQL Server refuses before it runs any of a batch is refused before any script is asked, as
// a real server would answer it (support/tds/sql.h, `refused_by_server`): a common table
// expression inside a subquery or derived table (156), an ORDER BY there without TOP, OFFSET or
// FOR XML (1033), an OPTION clause inside one (156).
// `on(match, answer)` or `on(match, handler)`. A request is matched against the scripts newest
// first; the first match answers. A request's text is the SQL batch, or for an RPC of
// sp_executesql its @stmt parameter (the other parameters are in `Request::params`), or
// "EXEC <procedure>" for other procedures (a call of sp_executesql whose @params does not declare
// each of its values is answered with SQL Server's error 8144), or for the data of a bulk load (after its INSERT BULK
// statement) "INSERT BULK <table>: <n> rows" (a script answering it replaces the insert: make a
// bulk load fail at its finish with `Answer::error`). Matches: a plain string is an exact match
// of the whole text; `Match::regex` searches the text with a PCRE2 pattern (anchor it with ^ and
// $; "." matches line feeds; (?i) ignores case); `Match::prefix`, `Match::contains`,
// `Match::any`. `When{skip, times}` limits a script: it lets the first `skip` matching requests
// pass to the next script and then answers `times` of them (default: all). Handlers and
// `generate` functions run on the connection's thread (make shared state thread-safe); a
// handler that throws answers error 50000 with the exception's text.
//
// An Answer is, in order: INFO messages; result sets (columns with SQL types, then rows; or rows
// made on demand by `generate`, so a result of millions of rows costs no memory); a row count
// (a DONE with count, as INSERT and UPDATE give); an ERROR token (statement failed). That is one
// statement's answer; `and_then` adds the answers of the batch's later statements, each after the
// DONE (with its "more" flag) that ends the one before, as SQL Server answers a batch whose second
// statement fails: `Answer::ok().and_then(Answer::error(2705, "Column names in each table must be
// unique. ..."))`. Options:
// `delay` before answering, `gate` (wait until `release(gate)`), `cut_after_rows` /
// `cut_after_bytes` (close the connection mid-answer), `cut` (close instead of answering). A
// delayed or gated answer, and a streaming one, stop when the client sends ATTENTION (cancel):
// the stand-in then answers DONE with the attention flag, as SQL Server does.
//
// Values are written as text and read by the column's type ("12.50", "2024-01-15 10:30:45.1234567",
// "2024-01-15 10:30:00 +01:00", "0x0a1b", "6f9619ff-8b86-d011-b42d-00c04fc964ff") or given typed
// (int, double, bool, nullptr for NULL, Value::bytes(...)). Every type of SQL Server's TDS is
// sent in its own wire form: bit, tinyint..bigint, real, float, decimal/numeric, money,
// smallmoney, date, time, datetime, smalldatetime, datetime2, datetimeoffset, char/varchar,
// nchar/nvarchar (and the (max) forms, sent in chunks), text, ntext, binary/varbinary(max),
// image, uniqueidentifier, xml, sql_variant and the CLR types geometry, geography, hierarchyid
// (values as bytes). Nullable columns use the nullable wire forms, NOT NULL ones the fixed forms;
// rows with NULLs go as NBCROW to 7.3+ clients. char/varchar/text values use code page 1252:
// characters it lacks arrive as "?", as from a Latin1 server.
//
// ---- The stand-in's own tables ----
// Requests no script answers are run against `tables()` when they parse as one of the shapes of
// support/tds/sql.h: CREATE TABLE (with IDENTITY, PRIMARY KEY, NULL / NOT NULL), DROP TABLE [IF
// EXISTS], IF OBJECT_ID('t'[, 'U']) IS [NOT] NULL <statement>, INSERT ... VALUES, INSERT INTO [t]
// (...) SELECT ... FROM OPENJSON(N'...' | @param) WITH ([c] TYPE '$.path', ...), INSERT BULK
// followed by a bulk-load message (what bcp sends), SELECT [TOP n] */columns/COUNT(*)/COUNT_BIG(*)
// FROM a table or (SELECT ...) (a column may be read as text: CONVERT(NVARCHAR(MAX), column[,
// style]), or for a sql_variant a CASE over SQL_VARIANT_PROPERTY(column, 'BaseType') of such
// conversions; see `nvarchar_text` for the styles), BEGIN/COMMIT/ROLLBACK TRAN[SACTION], SET (known options; others
// give error 195), USE, and SELECT 1 / @@VERSION / @@TRANCOUNT / @@SPID / DB_NAME(). Several
// statements may share a batch. A transaction is per connection; ROLLBACK (or closing the
// connection with it open) undoes its rows and tables. The catalogue queries the database
// sources send (INFORMATION_SCHEMA.TABLES, sys.partitions row estimates, sys.columns/sys.types
// column types, sys.dm_exec_describe_first_result_set) are answered from these tables too.
// Anything else is answered with error 50000 "TDS stand-in: no scripted answer for: <text>".
//
// ---- Sessions as the server's views show them ----
// Each connection's session number (@@SPID, 50 + its number) travels in the header of every packet
// the stand-in sends, as SQL Server's does. Two statement shapes that ask about sessions are
// answered before any script, from what each connection is doing (`ConnectionInfo::at_work`,
// `waiting_on_network`): a session asking for its own number and login time ("SELECT
// CONVERT(nvarchar(11), @@SPID), CONVERT(nvarchar(33), s.login_time, 126) FROM
// sys.dm_exec_sessions AS s WHERE s.session_id = @@SPID") and a question about another session by
// number (a text naming sys.dm_exec_requests and "s.session_id = <n>"), answered with one row: "1"
// or "0" for VIEW SERVER STATE (`ServerOptions::view_server_state`), then, when the asker may see
// it and the session is open, its login time, and when it is answering a request that request's
// status and wait type: "running" and NULL, or "suspended" and "ASYNC_NETWORK_IO" while its answer
// waits for the network to take it.
//
// ---- Log, waiting and faults ----
// `log()` lists every request with its connection number (1 for the first connection), kind
// (login, batch, RPC, bulk load, attention), text and parameters; `statements()` just the texts
// of batches and RPCs. `wait_for(match, timeout)` waits until such a request has arrived,
// `wait_at_gate(gate, timeout)` until one waits at a gate. `refuse_login(n)` refuses the login of
// the n-th connection (18456); `stall_login(n)` never answers its pre-login; faults on statements
// are scripts (`Answer::error`, `Answer::cut_connection()`, `cut_after_rows`, `delay`) with `When`.
//
// ---- Not served ----
// TLS before the pre-login (TDS 8), client certificates, MARS, integrated (SSPI) logins (refused with 18452),
// TDS before 7.1, transaction-manager requests, several RPCs in one message (only the first is
// answered), RPCs other than sp_executesql (scripts see them as "EXEC <name>"), output
// parameters, and in the stand-in's own tables: WHERE clauses other than a constant false one,
// ORDER BY, joins, UPDATE and DELETE (script those).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tds/table_store.h"
#include "support/tds/value.h"

namespace kv::test::tds {

// One result set. `generate` (with `generated_rows`) makes rows on demand instead of `rows`:
// it is called with the row number from 0 and fills the row (already sized to the columns).
struct ResultSet {
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::uint64_t generated_rows = 0;
  std::function<void(std::uint64_t index, Row& row)> generate;
};

struct Answer {
  std::vector<ServerMessage> infos;
  std::vector<ResultSet> results;
  std::optional<std::uint64_t> rows_affected;
  std::optional<ServerMessage> failure;  // an ERROR token after the result sets
  std::vector<Answer> following;         // the batch's later statements, in order
  std::chrono::milliseconds delay{0};
  std::string gate;
  std::optional<std::uint64_t> cut_after_rows;   // close the connection once this many rows are out
  std::optional<std::uint64_t> cut_after_bytes;  // close it once this many bytes of the answer are out
  bool cut = false;                              // close it instead of answering

  static Answer ok();  // just DONE
  static Answer rows(std::vector<Column> columns, std::vector<Row> rows);
  static Answer generated(std::vector<Column> columns, std::uint64_t count,
                          std::function<void(std::uint64_t, Row&)> generate);
  static Answer scalar(std::string column_name, std::string_view sql_type, Value value);
  static Answer affected(std::uint64_t rows);
  static Answer error(std::int32_t number, std::string text, std::uint8_t severity = 16, std::uint8_t state = 1);
  static Answer cut_connection();

  Answer&& then(ResultSet more) &&;  // one more result set
  Answer&& after(std::chrono::milliseconds d) &&;
  Answer&& failing(ServerMessage m) &&;  // sets `failure`
  Answer&& and_then(Answer next) &&;     // one more statement of the batch
};

class Match {
 public:
  Match(const char* exact) : Match(std::string(exact)) {}
  Match(std::string exact);
  static Match exact(std::string text) { return Match(std::move(text)); }
  static Match regex(std::string pattern);  // PCRE2, searched, "." matches line feeds
  static Match prefix(std::string text);
  static Match contains(std::string text);
  static Match any();
  bool operator()(std::string_view text) const;
  const std::string& describe() const { return text_; }

 private:
  enum class Kind { Exact, Regex, Prefix, Contains, Any };
  Match(Kind k, std::string t);
  Kind kind_;
  std::string text_;
  std::shared_ptr<void> code_;  // compiled pattern
};

struct When {
  std::size_t skip = 0;
  std::size_t times = SIZE_MAX;
};

enum class RequestKind { Login, Batch, Rpc, BulkLoad, Attention };

struct Param {
  std::string name;  // "@json"
  Value value;
};

struct Request {
  std::uint64_t connection = 0;  // 1 for the first connection of this server
  RequestKind kind = RequestKind::Batch;
  std::string text;           // batch text, @stmt of sp_executesql, "EXEC proc"; the user for logins
  std::vector<Param> params;  // sp_executesql: the values after @params
  std::string declaration;    // sp_executesql: @params, the parameters' declaration
  std::string user;
  std::string database;
};

using Handler = std::function<Answer(const Request&)>;

// Whether `text` is the question a session asks about itself (its number and login time), which
// the stand-in answers before any script (the header's "Sessions as the server's views show them").
bool own_session_question(std::string_view text);

struct LoggedRequest {
  std::uint64_t connection = 0;
  RequestKind kind = RequestKind::Batch;
  std::string text;                 // cut to `ServerOptions::log_text_limit` bytes
  std::size_t text_length = 0;      // the whole text's length
  std::vector<std::string> params;  // "@name=value", values cut like texts
  std::string database;
};

struct ConnectionInfo {
  std::uint64_t number = 0;
  std::string user, database, app_name, host_name;
  std::uint32_t tds_version = 0;  // as LOGINACK gave it, e.g. 0x74000004
  std::uint32_t packet_size = 0;
  // The ENCRYPTION options of the pre-login: 0 off, 1 on, 2 not supported, 3 required.
  std::uint8_t client_encryption = 0;  // what the client offered
  std::uint8_t server_encryption = 0;  // what the stand-in answered
  bool tls_handshake = false;          // a TLS handshake was completed
  bool encrypted = false;              // the session after the login travels in TLS
  bool logged_in = false;
  bool open = true;
  bool at_work = false;             // answering a request
  bool waiting_on_network = false;  // and its answer waits for the network to take it
};

struct LoginEntry {
  std::string user;
  std::string password;
  std::string default_database = "master";
};

// How the pre-login answers the client's encryption option.
// - NotSupported: ENCRYPT_NOT_SUP to every client; everything travels in clear (a client that
//   requires encryption should give up; the stand-in still waits for its login, as a relay would).
// - Off: a server with a certificate that does not force encryption: a client asking for it (ON)
//   gets a fully encrypted session, one offering it (OFF) an encrypted login only, one that cannot
//   (NOT_SUP) none.
// - Required: encryption forced: every session is encrypted; a client that cannot is cut off.
// - LoginOnly: ENCRYPT_OFF to every client, even one that asked for encryption, and only the login
//   encrypted (what a relay that wants to read the session would answer).
enum class Encryption { NotSupported, Off, Required, LoginOnly };

struct ServerOptions {
  std::vector<LoginEntry> logins{{"sa", "StandIn1!", "master"}};
  std::vector<std::string> databases;  // empty: every database name is accepted
  Encryption encryption = Encryption::NotSupported;
  std::string certificate_pem, key_pem;  // the TLS certificate; empty: self-signed
  std::uint16_t port = 0;                // 0: a free port chosen by the system
  std::string server_name = "STANDIN";
  std::string version_text = "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) TDS stand-in";
  std::size_t log_text_limit = 1 << 20;    // bytes of a request's text (and of each parameter) kept
  std::size_t log_bytes_limit = 64 << 20;  // the oldest entries are dropped beyond these two
  std::size_t log_entries_limit = 200'000;
  bool keep_rows = true;  // see TableStore
  // Whether the login may see other sessions in the server's views (VIEW SERVER STATE).
  bool view_server_state = true;
  // Called with each logged request, on the connection's thread (the executable's log file).
  std::function<void(const LoggedRequest&)> on_request;
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const ServerOptions& options() const;

  void on(Match match, Answer answer, When when = {});
  void on(Match match, Handler handler, When when = {});
  void clear_scripts();

  TableStore& tables();
  // Runs statements against the stand-in's own tables as a connection of its own would (no
  // scripts; batches separated by lines holding only GO): seeding tables for a test. Failure: the
  // first error's text.
  std::expected<void, std::string> execute(std::string_view sql);

  void release(const std::string& gate);  // opens the gate for good
  bool wait_at_gate(const std::string& gate, std::chrono::milliseconds timeout);

  std::vector<LoggedRequest> log() const;
  std::vector<std::string> statements() const;  // texts of batches and RPCs, in arrival order
  bool wait_for(const Match& match, std::chrono::milliseconds timeout) const;
  void clear_log();
  std::vector<ConnectionInfo> connections() const;

  void refuse_login(std::uint64_t nth_connection);
  void stall_login(std::uint64_t nth_connection);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test::tds
