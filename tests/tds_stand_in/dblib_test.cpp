// The SQL Server stand-in driven by FreeTDS db-lib over a real socket: logins, every column type
// as db-lib reports it on each TDS version, result sets, server errors, cancel, the request log
// and faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/patience.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"
#include "tds_stand_in/dblib_client.h"

namespace kv::test::tds {
namespace {

using namespace std::chrono_literals;
using dblib::Connection;
using dblib::LoginOptions;

// Throws when the login fails, so a test that needs a session ends here with the login's error as
// its message. Tests in which the login is meant to fail call Connection::open or try_login
// themselves.
Connection connect(Server& server, LoginOptions o = {}) {
  auto c = Connection::open(server.port(), o);
  if (!c) throw std::runtime_error("login failed: " + c.error());
  return std::move(*c);
}

bool has_message(const dblib::Messages& m, int number, const std::string& text) {
  for (const auto& s : m.server)
    if (s.number == number && s.text == text) return true;
  return false;
}

TEST(TdsLogin, AcceptsTheConfiguredLoginAndReportsTheSessionToTheServer) {
  ServerOptions o;
  o.logins = {{"reader", "p w'd;x=1", "clinic"}};
  Server server(o);
  auto c = connect(server, {.user = "reader", .password = "p w'd;x=1", .app = "kv-app"});
  EXPECT_TRUE(has_message(c.messages(), 5701, "Changed database context to 'clinic'."));
  auto r = c.query("SELECT DB_NAME()");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].rows[0][0], "clinic");  // the login's default database
  auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_TRUE(conns[0].logged_in);
  EXPECT_EQ(conns[0].user, "reader");
  EXPECT_EQ(conns[0].app_name, "kv-app");
  EXPECT_EQ(conns[0].tds_version, 0x74000004u);
  EXPECT_EQ(conns[0].client_encryption, 2);  // FreeTDS with "encryption = off" announces ENCRYPT_NOT_SUP
}

TEST(TdsLogin, RefusesWrongCredentialsUnknownDatabasesAndTheChosenConnection) {
  ServerOptions o;
  o.databases = {"clinic"};
  Server server(o);
  struct Case {
    const char* why;
    LoginOptions login;
    // The numbers are compared as a whole list, so their order counts: the unknown database is
    // reported first as 4060 and then as the failed login 18456. A wrong password and an unknown
    // user give the same number.
    std::vector<int> errors;
  } cases[] = {
      {"wrong password", {.password = "nope"}, {18456}},
      {"unknown user", {.user = "ghost"}, {18456}},
      {"unknown database", {.database = "other"}, {4060, 18456}},
  };
  for (const auto& c : cases) {
    auto m = dblib::try_login(server.port(), c.login);
    std::vector<int> got;
    for (const auto& s : m.server) got.push_back(s.number);
    EXPECT_EQ(got, c.errors) << c.why << ": " << m.describe();
  }
  auto m = dblib::try_login(server.port(), {.user = "ghost"});
  EXPECT_TRUE(has_message(m, 18456, "Login failed for user 'ghost'.")) << m.describe();

  // Connections are counted from 1 over the server's life, and the refused logins above count too.
  // With n of them so far, n + 1 gets in, n + 2 is refused and n + 3 gets in again, so the refusal
  // strikes one connection and does not last.
  server.refuse_login(server.connections().size() + 2);
  EXPECT_TRUE(Connection::open(server.port(), {.database = "clinic"}));
  EXPECT_FALSE(Connection::open(server.port(), {.database = "clinic"}));
  EXPECT_TRUE(Connection::open(server.port(), {.database = "clinic"}));
}

TEST(TdsLogin, AServerThatRequiresEncryptionEndsAClientThatCannotEncrypt) {
  ServerOptions o;
  o.encryption = Encryption::Required;
  Server server(o);
  auto c = Connection::open(server.port());
  ASSERT_FALSE(c);
  auto conns = server.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_FALSE(conns[0].logged_in);
  EXPECT_TRUE(server.statements().empty());
}

// The pre-login's encryption answers and TLS inside it, with FreeTDS's three encryption settings:
// a verified certificate, an unknown authority (no login is sent), a server that cannot encrypt
// (a client that requires encryption sends no login), and one that encrypts the login only (which
// FreeTDS accepts even when it required encryption: the session can tell it has no TLS).
TEST(TdsLogin, EncryptionIsNegotiatedInThePreloginAndSpokenInTls) {
  TestCa ca("kv-test-ca"), other("other-ca");
  const Pem pem = ca.issue({"127.0.0.1"});
  TempDir dir;
  const std::string trusted = dir.write("ca.crt", ca.cert_pem()), unknown = dir.write("other.crt", other.cert_pem());
  struct Case {
    Encryption server;
    std::string client, ca_file;
    bool logs_in;
    // The encryption byte of the server's pre-login reply: 0 encrypts the login only, 1 is on, 2
    // is not supported, 3 is required. It depends on both sides: a server set to Off answers 1, 0
    // or 2 as the client asks for require, request or off.
    int answer;
    // These two differ when TLS carries the login and is then dropped: with Off and request the
    // handshake is done but the session goes on in plain text. With the unknown authority both are
    // false, as the client breaks off before the handshake is complete.
    bool handshake, encrypted;
  } cases[] = {
      {Encryption::Off, "require", trusted, true, 1, true, true},
      {Encryption::Off, "request", "", true, 0, true, false},
      {Encryption::Off, "off", "", true, 2, false, false},
      {Encryption::Required, "request", trusted, true, 3, true, true},
      {Encryption::Required, "require", unknown, false, 1, false, false},
      {Encryption::NotSupported, "require", trusted, false, 2, false, false},
      {Encryption::LoginOnly, "require", trusted, true, 0, true, false},
  };
  for (const auto& k : cases) {
    ServerOptions o;
    o.encryption = k.server;
    o.certificate_pem = pem.cert, o.key_pem = pem.key;
    Server server(o);
    const std::string what = "server mode " + std::to_string(static_cast<int>(k.server)) + ", client " + k.client;
    auto c = Connection::open(server.port(), {.encryption = k.client, .ca_file = k.ca_file});
    ASSERT_EQ(c.has_value(), k.logs_in) << what << ": " << (c ? std::string() : c.error());
    const auto conns = server.connections();
    ASSERT_EQ(conns.size(), 1u) << what;
    EXPECT_EQ(conns[0].server_encryption, k.answer) << what;
    EXPECT_EQ(conns[0].tls_handshake, k.handshake) << what;
    EXPECT_EQ(conns[0].encrypted, k.encrypted) << what;
    // A failed open alone does not tell whether the user name and password went out; the log does.
    // In the two refused cases no login request may appear.
    bool login_seen = false;
    for (const auto& e : server.log()) login_seen |= e.kind == RequestKind::Login;
    EXPECT_EQ(login_seen, k.logs_in) << what;
    if (!c) continue;
    auto r = c->query("SELECT CONVERT(nvarchar(10), CONNECTIONPROPERTY('encrypt_option'))");
    ASSERT_TRUE(r) << what << ": " << r.error();
    EXPECT_EQ((*r)[0].rows[0][0], k.encrypted ? "TRUE" : "FALSE") << what;
  }
}

TEST(TdsLogin, AStalledLoginRunsIntoTheClientsLoginTimeout) {
  Server server;
  // The number is the connection's, counted from 1, so the first login is left without a reply and
  // the client's own limit of 1 second has to end the wait.
  server.stall_login(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Connection::open(server.port(), {.login_timeout_s = 1}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, patience(10s));
}

// ---- types ----

struct TypeCase {
  // One column type with a value and what db-lib should make of it. The 7.4 fields are the base,
  // the later ones exceptions to it. For date the type is SYBMSDATE at 7.4 and 7.3 and SYBCHAR at
  // 7.2 and 7.1; for varbinary(max) it is SYBBINARY down to 7.2 and SYBIMAGE at 7.1.
  const char* sql_type;
  Value value;
  int type74;          // dbcoltype at TDS 7.3 and 7.4
  const char* text74;  // what db-lib gives there
  int type72;          // at TDS 7.1 and 7.2 (0: as at 7.4)
  const char* text72;  // (nullptr: as at 7.4)
  int type71 = 0;      // at TDS 7.1 when it differs from 7.2
};

// Many values are written so that storing them must change them. decimal(5,2) pads 1.5 to 1.50,
// smalldatetime rounds 10:30:29 down to 10:30:00, time(0) rounds 45.6 seconds up to 46, and
// datetime2(3) rounds 23:59:59.9999 up past midnight into the next day and year. char and nchar
// fill up with blanks, binary with zero bytes. Times that arrive as their own type are shown with
// nine decimals, those that arrive as SYBCHAR with the column's own number.
const TypeCase kTypes[] = {
    {"bit", true, SYBBIT, "1", 0, nullptr},
    {"tinyint", 200, SYBINT1, "200", 0, nullptr},
    {"smallint", -3, SYBINT2, "-3", 0, nullptr},
    {"int", 42, SYBINT4, "42", 0, nullptr},
    {"bigint", "9223372036854775807", SYBINT8, "9223372036854775807", 0, nullptr},
    {"real", 0.1, SYBREAL, "0.1", 0, nullptr},
    {"float", 0.1, SYBFLT8, "0.1", 0, nullptr},
    {"decimal(5,2)", "1.5", SYBDECIMAL, "1.50", 0, nullptr},
    {"numeric(38,0)", "12345678901234567890123", SYBNUMERIC, "12345678901234567890123", 0, nullptr},
    {"decimal(10,3)", "-0.005", SYBDECIMAL, "-0.005", 0, nullptr},
    {"money", "12.34", SYBMONEY, "12.3400", 0, nullptr},
    {"smallmoney", "0.1", SYBMONEY4, "0.1000", 0, nullptr},
    {"date", "2024-01-15", SYBMSDATE, "2024-01-15", SYBCHAR, "2024-01-15"},
    {"time(7)", "10:30:45.1234567", SYBMSTIME, "10:30:45.123456700", SYBCHAR, "10:30:45.1234567"},
    {"time(0)", "10:30:45.6", SYBMSTIME, "10:30:46.000000000", SYBCHAR, "10:30:46"},
    {"datetime", "2024-01-15 10:30:45.123", SYBDATETIME, "2024-01-15 10:30:45.123000000", 0, nullptr},
    {"smalldatetime", "2024-01-15 10:30:29", SYBDATETIME4, "2024-01-15 10:30:00.000000000", 0, nullptr},
    {"datetime2(7)", "2024-01-15 10:30:45.1234567", SYBMSDATETIME2, "2024-01-15 10:30:45.123456700", SYBCHAR,
     "2024-01-15 10:30:45.1234567"},
    {"datetime2(3)", "1899-12-31 23:59:59.9999", SYBMSDATETIME2, "1900-01-01 00:00:00.000000000", SYBCHAR,
     "1900-01-01 00:00:00.000"},
    {"datetimeoffset(7)", "2024-01-15 10:30:00 +01:00", SYBMSDATETIMEOFFSET, "2024-01-15 10:30:00.000000000 +01:00",
     SYBCHAR, "2024-01-15 10:30:00.0000000 +01:00"},
    {"datetimeoffset(0)", "2024-01-15 00:30:00 -05:30", SYBMSDATETIMEOFFSET, "2024-01-15 00:30:00.000000000 -05:30",
     SYBCHAR, "2024-01-15 00:30:00 -05:30"},
    {"char(5)", "ab", SYBCHAR, "ab   ", 0, nullptr},
    {"varchar(20)", "café", SYBCHAR, "café", 0, nullptr},
    {"varchar(20)", "Zoë ✓ 名", SYBCHAR, "Zoë ? ?", 0, nullptr},  // code page 1252
    {"nchar(3)", "é", SYBCHAR, "é  ", 0, nullptr},
    {"nvarchar(20)", "Zoë ✓ 名 😀", SYBCHAR, "Zoë ✓ 名 😀", 0, nullptr},
    {"varchar(max)", "big", SYBCHAR, "big", 0, nullptr, SYBTEXT},
    {"nvarchar(max)", "größer", SYBCHAR, "größer", 0, nullptr, SYBTEXT},
    {"text", "old text", SYBTEXT, "old text", 0, nullptr},
    {"ntext", "old ntext ✓", SYBTEXT, "old ntext ✓", 0, nullptr},
    {"binary(3)", "0x0a1b", SYBBINARY, "0x0a1b00", 0, nullptr},
    {"varbinary(10)", "0x0A1B", SYBBINARY, "0x0a1b", 0, nullptr},
    {"varbinary(max)", "0x", SYBBINARY, "0x", 0, nullptr, SYBIMAGE},
    {"image", Value::bytes(std::string("\xff\x00", 2)), SYBIMAGE, "0xff00", 0, nullptr},
    {"uniqueidentifier", "6f9619ff-8b86-d011-b42d-00c04fc964ff", 36, "6F9619FF-8B86-D011-B42D-00C04FC964FF", 0,
     nullptr},
    {"xml", "<a>b ✓</a>", SYBTEXT, "<a>b ✓</a>", 0, nullptr},
    {"sql_variant", 7, 98, "0x07000000", 0, nullptr},
    {"geometry", Value::bytes("\x01\x02"), 240, "0x0102", 0, nullptr, SYBIMAGE},
};

TEST(TdsTypes, EveryTypeArrivesAsDbLibReportsItOnEachTdsVersion) {
  Server server;
  const std::pair<int, const char*> versions[] = {
      {DBVERSION_74, "7.4"}, {DBVERSION_73, "7.3"}, {DBVERSION_72, "7.2"}, {DBVERSION_71, "7.1"}};
  for (auto [version, name] : versions) {
    auto c = connect(server, {.version = version});
    for (const auto& t : kTypes) {
      SCOPED_TRACE(std::string(name) + " " + t.sql_type);
      // The same statement is scripted anew for each type and the latest script wins. The column n
      // has the same type but holds NULL, so each type is also tried without a value.
      server.on("SELECT x", Answer::rows({{"x", t.sql_type}, {"n", t.sql_type}}, {{t.value, nullptr}}));
      auto r = c.query("SELECT x");
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->size(), 1u);
      const auto& rs = (*r)[0];
      bool old = version <= DBVERSION_72;
      // A 0 or nullptr in the table falls back to the 7.4 entry, and type71 has the last word at
      // 7.1. nvarchar(max) is thus SYBCHAR at 7.2, as its type72 is 0, and SYBTEXT at 7.1.
      int type = old && t.type72 ? t.type72 : t.type74;
      if (version == DBVERSION_71 && t.type71) type = t.type71;
      EXPECT_EQ(rs.columns[0].type, type);
      EXPECT_EQ(rs.columns[0].name, "x");
      ASSERT_EQ(rs.rows.size(), 1u);
      EXPECT_EQ(rs.rows[0][0], old && t.text72 ? t.text72 : t.text74);
      EXPECT_EQ(rs.rows[0][1], std::nullopt);  // NULL of the same type
    }
  }
}

TEST(TdsTypes, LargeValuesAndManyColumnsSurviveThePacketBoundaries) {
  Server server;
  std::string big(100'000, 'x');
  // On the wire nvarchar is UTF-16, so this value takes 100,001 units or 200,002 bytes. Thirty of
  // them in each of two rows make some 12 million bytes, and the sign at the end is lost if a
  // value is cut short.
  big += "✓";
  std::vector<Column> cols;
  Row row;
  for (int i = 0; i < 60; ++i) {
    cols.emplace_back(std::string("c").append(std::to_string(i)), i % 2 ? "nvarchar(max)" : "int");
    row.push_back(i % 2 ? Value(big) : Value(i));
  }
  server.on("SELECT wide", Answer::rows(cols, {row, row}));
  auto c = connect(server);
  auto r = c.query("SELECT wide");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)[0].rows.size(), 2u);
  // The last two cells of the last row are checked because a length misread anywhere before them
  // would shift them.
  EXPECT_EQ((*r)[0].rows[1][59], big);
  EXPECT_EQ((*r)[0].rows[1][58], "58");
}

// ---- results, errors, cancel ----

TEST(TdsResults, TwoResultSetsAndARowCountAreReadInTurn) {
  Server server;
  server.on("EXEC two", Answer::rows({{"a", "int"}}, {{1}, {2}})
                            .then(ResultSet{{{"b", "nvarchar(10)"}, {"c", "bit"}}, {{"x", false}}, 0, {}}));
  server.on(Match::prefix("UPDATE"), Answer::affected(7));
  auto c = connect(server);
  auto r = c.query("EXEC two");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].rows.size(), 2u);
  EXPECT_EQ((*r)[0].count, 2);
  EXPECT_EQ((*r)[1].columns[1].name, "c");
  EXPECT_EQ((*r)[1].rows[0][1], "0");
  auto u = c.query("UPDATE t SET a = 1");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->back().count, 7);
}

TEST(TdsResults, AnErrorTokenReachesTheMessageHandlerWithItsNumberStateAndText) {
  Server server;
  server.on(Match::regex("^SELECT \\* FROM \\[nope\\]$"), Answer::error(208, "Invalid object name 'nope'.", 16, 1));
  server.on("SELECT half",
            Answer::rows({{"a", "int"}}, {{1}}).failing({8134, "Divide by zero error encountered.", 16, 1}));
  auto c = connect(server);
  auto r = c.query("SELECT * FROM [nope]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "208: Invalid object name 'nope'.");
  // An error after a result set: the rows arrive, then the error.
  std::vector<dblib::Result> rows;
  // The row that came first does not save the query: the client reports the whole of it as failed,
  // with the number and text of the error.
  auto h = c.query("SELECT half");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "8134: Divide by zero error encountered.");
  // The connection is still usable.
  auto ok = c.query("SELECT 1");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)[0].rows[0][0], "1");
  // A statement nobody scripted says so.
  auto none = c.query("SELECT something_else");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "50000: TDS stand-in: no scripted answer for: SELECT something_else");
}

TEST(TdsCancel, DbCancelStopsALongStreamedResultAndTheConnectionGoesOn) {
  Server server;
  server.on("SELECT big",
            Answer::generated({{"n", "bigint"}, {"s", "nvarchar(40)"}}, 1'000'000, [](std::uint64_t i, Row& row) {
              row[0] = Value(static_cast<long long>(i));
              row[1] = Value("row " + std::to_string(i));
            }));
  auto c = connect(server);
  DBPROCESS* db = c.handle();
  // The db-lib calls are made one by one here, because query() would read the result to its end
  // and leave nothing to cancel.
  ASSERT_EQ(dbcmd(db, "SELECT big"), SUCCEED);
  ASSERT_EQ(dbsqlexec(db), SUCCEED);
  ASSERT_EQ(dbresults(db), SUCCEED);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(dbnextrow(db), REG_ROW);
  auto start = std::chrono::steady_clock::now();
  // After ten rows 999,990 are still to come. dbcancel sends an attention and reads on until the
  // server confirms it, so its time shows whether the server stops or streams the rest first.
  EXPECT_EQ(dbcancel(db), SUCCEED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, patience(5s));
  EXPECT_TRUE(server.wait_for(Match::any(), 1s));
  auto log = server.log();
  EXPECT_EQ(log.back().kind, RequestKind::Attention);
  // Rows of the cancelled result still in the stream would be taken for this answer, so a plain 1
  // shows that the cancel was read to its end.
  auto r = c.query("SELECT 1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].rows[0][0], "1");
}

TEST(TdsCancel, AStatementHeldAtAGateWaitsUntilCancelledOrReleased) {
  Server server;
  server.on(Match::prefix("SELECT COUNT_BIG(*)"), [](const Request&) {
    Answer a = Answer::scalar("", "bigint", 12);
    a.gate = "count";
    return a;
  });
  auto c = connect(server);
  DBPROCESS* db = c.handle();
  ASSERT_EQ(dbcmd(db, "SELECT COUNT_BIG(*) FROM [dbo].[big]"), SUCCEED);
  // dbsqlsend returns once the statement is sent. dbsqlexec would also wait for the answer, which
  // the gate holds back, and the test would stop here.
  ASSERT_EQ(dbsqlsend(db), SUCCEED);
  // Without this wait the cancel could come before the statement is held, and the test would show
  // nothing about the gate.
  ASSERT_TRUE(server.wait_at_gate("count", 5s));
  EXPECT_EQ(dbcancel(db), SUCCEED);
  EXPECT_EQ(server.log().back().kind, RequestKind::Attention);

  // Released: the same statement answers.
  server.release("count");
  // The gate was released before this statement was sent, yet the handler names it again. That the
  // query gets through shows that a released gate stays open for later requests.
  auto r = c.query("SELECT COUNT_BIG(*) FROM [dbo].[big]");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].rows[0][0], "12");
}

// Each session's number travels in the packets' headers and the server's views tell what each
// session is doing: its own number and login time to itself, and to another session whether it is
// answering a request, idle or gone; a login without VIEW SERVER STATE sees no other session.
TEST(TdsSessions, TheServersViewsTellWhatEachSessionIsDoing) {
  const std::string own =
      "SELECT CONVERT(nvarchar(11), @@SPID), CONVERT(nvarchar(33), s.login_time, 126) FROM sys.dm_exec_sessions AS s "
      "WHERE s.session_id = @@SPID";
  // Four cells: the permission, the login time, the request's status and its wait type. The
  // one-row table q with its outer join and OUTER APPLY keeps the result at one row whatever is
  // found, so a session that is gone or idle shows as NULLs and not as an empty result.
  auto about = [](int spid) {
    return "SELECT CONVERT(nvarchar(1), HAS_PERMS_BY_NAME(NULL, NULL, N'VIEW SERVER STATE')), CONVERT(nvarchar(33), "
           "s.login_time, 126), CONVERT(nvarchar(30), r.status), CONVERT(nvarchar(60), r.wait_type) FROM (SELECT 1 AS "
           "one) AS q LEFT JOIN sys.dm_exec_sessions AS s ON s.session_id = " +
           std::to_string(spid) +
           " OUTER APPLY (SELECT TOP (1) x.status, x.wait_type FROM sys.dm_exec_requests AS x WHERE x.session_id = "
           "s.session_id ORDER BY x.request_id) AS r";
  };
  using Cells = std::vector<std::optional<std::string>>;
  auto row = [](Connection& c, const std::string& sql) -> Cells {
    auto r = c.query(sql);
    if (!r || r->empty() || (*r)[0].rows.size() != 1) return {"failed: " + (r ? std::string("no row") : r.error())};
    return (*r)[0].rows[0];
  };
  Server server;
  server.on(Match::prefix("SELECT COUNT_BIG(*)"), [](const Request&) {
    Answer a = Answer::scalar("", "bigint", 12);
    a.gate = "count";
    return a;
  });
  auto a = connect(server);
  auto b = connect(server);
  EXPECT_TRUE(own_session_question(own));
  EXPECT_EQ(dbspid(a.handle()), 51);
  const Cells self = row(a, own);
  ASSERT_EQ(self.size(), 2u);
  EXPECT_EQ(self[0], "51");
  // Without a login time the comparisons below would hold for a missing session as well, since
  // NULL would equal NULL.
  ASSERT_TRUE(self[1]);
  // The same login time seen from the second connection shows that 51 means the same session
  // there. NULL for status and wait type says that it has no request running.
  EXPECT_EQ(row(b, about(51)), (Cells{"1", self[1], std::nullopt, std::nullopt}));

  ASSERT_EQ(dbcmd(a.handle(), "SELECT COUNT_BIG(*) FROM [dbo].[big]"), SUCCEED);
  ASSERT_EQ(dbsqlsend(a.handle()), SUCCEED);
  ASSERT_TRUE(server.wait_at_gate("count", 5s));
  EXPECT_EQ(row(b, about(51)), (Cells{"1", self[1], "running", std::nullopt}));
  server.release("count");
  // dbsqlok picks up the answer that dbsqlsend left open and has to come before dbresults. The
  // loops then read all there is, so the request is finished.
  ASSERT_EQ(dbsqlok(a.handle()), SUCCEED);
  while (dbresults(a.handle()) == SUCCEED)
    while (dbnextrow(a.handle()) != NO_MORE_ROWS) {
    }

  // No session 60 exists. The 1 in the first cell says that the asker may see other sessions, so
  // the NULL login time means absent and not hidden.
  EXPECT_EQ(row(b, about(60)), (Cells{"1", std::nullopt, std::nullopt, std::nullopt}));
  { Connection gone = std::move(a); }
  // The server notices the closed socket in its own time, so the test waits for it before asking;
  // asked at once, the session might still be listed.
  ASSERT_TRUE(eventually([&] { return !server.connections()[0].open; }));
  EXPECT_EQ(row(b, about(51)), (Cells{"1", std::nullopt, std::nullopt, std::nullopt}));

  ServerOptions hidden;
  hidden.view_server_state = false;
  Server unseen(hidden);
  auto c = connect(unseen);
  auto d = connect(unseen);
  EXPECT_EQ(row(c, own)[0], "51");
  // Session 51 is connected, but the answer differs from that for a session that is gone only in
  // the 0 of the first cell.
  EXPECT_EQ(row(d, about(51)), (Cells{"0", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(TdsFaults, ConnectionCutsDelaysAndCountedFailures) {
  Server server;
  server.on("SELECT rows",
            Answer::generated({{"n", "int"}}, 100, [](std::uint64_t i, Row& r) { r[0] = Value(static_cast<int>(i)); }));
  server.on(
      "SELECT rows",
      [](const Request&) {
        Answer a =
            Answer::generated({{"n", "int"}}, 100, [](std::uint64_t i, Row& r) { r[0] = Value(static_cast<int>(i)); });
        a.cut_after_rows = 3;
        return a;
      },
      When{0, 1});
  server.on("INSERT x", Answer::affected(1));
  server.on("INSERT x",
            Answer::error(1205,
                          "Transaction (Process ID 52) was deadlocked on lock resources with another process and has "
                          "been chosen as the deadlock victim. Rerun the transaction.",
                          13, 51),
            When{1, 1});

  auto c = connect(server);
  auto cut = c.query("SELECT rows");
  // Three rows were sent, but a result that breaks off counts as failed as a whole. db-lib marks
  // the connection dead, so the test goes on with a new one.
  EXPECT_FALSE(cut);
  EXPECT_TRUE(dbdead(c.handle()));

  auto again = connect(server);  // the second time the script lets the request through
  auto full = again.query("SELECT rows");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)[0].rows.size(), 100u);

  // Only the second INSERT fails.
  EXPECT_TRUE(again.query("INSERT x"));
  auto second = again.query("INSERT x");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().substr(0, 6), "1205: ");
  EXPECT_TRUE(again.query("INSERT x"));

  // Cut inside the answer's bytes: the client sees a broken connection.
  server.on("SELECT bytes", [](const Request&) {
    Answer a = Answer::rows({{"s", "nvarchar(max)"}}, {{std::string(10'000, 'x')}});
    a.cut_after_bytes = 100;
    return a;
  });
  {
    auto cut_bytes = connect(server);
    EXPECT_FALSE(cut_bytes.query("SELECT bytes"));
    EXPECT_TRUE(dbdead(cut_bytes.handle()));
  }
  server.on("SELECT gone", Answer::cut_connection());
  {
    auto gone = connect(server);
    EXPECT_FALSE(gone.query("SELECT gone"));
    EXPECT_TRUE(dbdead(gone.handle()));
  }

  server.on("SELECT slow", Answer::scalar("", "int", 1).after(300ms));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(again.query("SELECT slow"));
  // The clock starts before the request is sent, so the time measured cannot fall below the 300 ms
  // delay, however fast the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

// ---- log ----

TEST(TdsLog, EveryRequestIsLoggedWithItsConnectionKindTextAndParameters) {
  Server server;
  server.on(Match::any(), Answer::ok());
  auto a = connect(server);
  auto b = connect(server, {.database = "other"});
  ASSERT_TRUE(a.query("SELECT 1 FROM t WHERE x = N'O''Brien'"));
  ASSERT_TRUE(b.execute("SELECT * FROM OPENJSON(@json)", std::string("[1]")));
  auto log = server.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, RequestKind::Login);
  EXPECT_EQ(log[0].connection, 1u);
  EXPECT_EQ(log[1].connection, 2u);
  EXPECT_EQ(log[2].kind, RequestKind::Batch);
  EXPECT_EQ(log[2].text, "SELECT 1 FROM t WHERE x = N'O''Brien'");
  EXPECT_EQ(log[2].connection, 1u);
  EXPECT_EQ(log[3].kind, RequestKind::Rpc);
  // For a call the log gives the statement that was passed to sp_executesql, not the procedure's
  // name, so batches and calls can be compared by their text.
  EXPECT_EQ(log[3].text, "SELECT * FROM OPENJSON(@json)");
  EXPECT_EQ(log[3].connection, 2u);
  EXPECT_EQ(log[3].database, "other");
  EXPECT_EQ(log[3].params, std::vector<std::string>{"@json=[1]"});
  EXPECT_EQ(server.statements(),
            (std::vector<std::string>{"SELECT 1 FROM t WHERE x = N'O''Brien'", "SELECT * FROM OPENJSON(@json)"}));
  // A value its declaration does not name is refused, as SQL Server refuses it.
  auto undeclared = b.execute("SELECT * FROM OPENJSON(@json)", std::string("[1]"), "@jsonx nvarchar(max)");
  // The value is still sent as @json while the declaration names only @jsonx, so the server finds
  // one argument more than was declared.
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error(), "8144: Procedure or function sp_executesql has too many arguments specified.");
}

}  // namespace
}  // namespace kv::test::tds
