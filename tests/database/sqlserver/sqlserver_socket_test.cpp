// The SQL Server session over a real socket: FreeTDS db-lib against the TDS stand-in. Logins and
// their refusals, encryption (required unless the record allows clear text, the certificate
// checked, servers that will not encrypt refused before the login), every cell type as the preview
// shows it, the statements the commands send (table list, estimates, guards, previews with hostile
// filter values, counts), read-only custom queries, and counts stopped with an attention.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include "core/cancel_registry.h"
#include "core/json.h"
#include "core/record.h"
#include "database/source_commands.h"
#include "env/temp_folder.h"
#include "records/csv_import_records.h"
#include "records/export_config.h"
#include "support/db_configs.h"
#include "support/patience.h"
#include "support/run_invoke.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"
#include "telemetry/diagnostics.h"
#include "telemetry/fixture.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::database;
using namespace std::chrono_literals;
namespace tds = kv::test::tds;

namespace {

// The port is the one this server listens on, so each test reaches its own server. The helper's
// record lets the session run in clear; a test that wants encryption resets ssl_mode on its copy
// first.
records::DatabaseConfig config(const tds::Server& server) { return test::sqlserver_config(server.port()); }

// Connection errors carry the moment they happened, so the stamp is replaced before whole messages
// are compared: "at 2024-01-15T10:30:45.123+00:00: x" becomes "at TIME: x". The fraction may be
// missing, but the offset must be +00:00, or the stamp stays and the comparison fails.
std::string no_time(const std::string& s) {
  static const std::regex t(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  return std::regex_replace(s, t, "TIME");
}

// Builds a filter of one condition by decoding JSON, the way a filter in a request arrives. Column
// and value go through json::quote, so quotes and backslashes in them survive; op is put in as it
// is and must be a plain word such as "contains".
records::RowFilter eq_filter(const std::string& column, const std::string& value, const std::string& op = "eq") {
  auto v = json::parse(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":)" + json::quote(column) +
                       R"(,"operator":")" + op + R"(","value":)" + json::quote(value) + "}]}}");
  records::RowFilter f;
  rec::Ctx ctx;
  // A failed decode is reported here but does not stop the helper: the filter is returned all the
  // same, and the test that uses it goes on.
  EXPECT_TRUE(rec::Codec<records::RowFilter>::decode(ctx, *v, f));
  return f;
}

// The trusted roots of the connections made while it lives.
class TrustedRoots {
 public:
  // The variable belongs to the whole process and replaces any value already there, so two of
  // these must not overlap: the end of one would take the roots away from the other.
  explicit TrustedRoots(const std::string& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedRoots() { ::unsetenv("SSL_CERT_FILE"); }
  // A copy would unset the variable when it ends, while the first object still counts on it.
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;
};

// Looks for a login request in what the server received. Tests use it to tell a connection refused
// before the credentials went out from one refused after.
bool login_seen(const tds::Server& server) {
  for (const auto& e : server.log())
    if (e.kind == tds::RequestKind::Login) return true;
  return false;
}

}  // namespace

// Unless the record's SSL mode is "disable", the session is encrypted and the server's certificate
// checked (chain and host name) against the trusted roots, or taken as it is when the record trusts
// it. A server (or a relay) that does not offer encryption never gets the login, and one that would
// encrypt only the login is left before any statement of ours.
TEST(SqlServerSocket, EncryptionIsRequiredAndTheServerChecked) {
  const auto connector = test::server_connector();
  // Two authorities, each with its own roots file: the same good certificate is accepted or
  // refused depending only on which file a case trusts.
  test::TestCa ca("kv-test-ca"), other("other-ca");
  test::TempDir dir;
  const std::string roots = dir.write("ca.crt", ca.cert_pem()),
                    unknown_roots = dir.write("other.crt", other.cert_pem());
  // Each bad certificate fails for one reason. The misnamed one comes from the trusted authority
  // but names another host; the self-signed one names the right host but has no authority behind
  // it.
  const test::Pem good = ca.issue({"127.0.0.1"}), misnamed = ca.issue({"db.example"}),
                  self_signed = test::TestCa::self_signed({"127.0.0.1"});
  // Shared by the unknown authority and the wrong host name, since the message covers both causes
  // without telling them apart. The name it quotes is the host of the record, not the one in the
  // certificate.
  const std::string untrusted =
      "the encrypted connection could not be set up: the server's certificate was not accepted (it must come from a "
      "trusted certificate "
      "authority and be issued for '127.0.0.1'), or the TLS handshake failed";
  // The last two flags are what the server saw, apart from what the client reports: whether a
  // login arrived, and whether the session was encrypted. They can differ, as for the relay, where
  // the login arrives but the session counts as clear.
  struct Case {
    std::string what;
    tds::Encryption server;
    test::Pem pem;
    std::optional<std::string> ssl_mode;
    bool trust;
    std::string roots;
    std::string error;  // empty: connected
    bool login, encrypted;
  } cases[] = {
      {"a certificate from a trusted authority", tds::Encryption::Off, good, std::nullopt, false, roots, "", true,
       true},
      {"SSL mode prefer is encrypted too", tds::Encryption::Required, good, "prefer", false, roots, "", true, true},
      {"an unknown authority", tds::Encryption::Off, good, "require", false, unknown_roots, untrusted, false, false},
      {"another host's certificate", tds::Encryption::Off, misnamed, std::nullopt, false, roots, untrusted, false,
       false},
      {"a trusted self-signed certificate", tds::Encryption::Off, self_signed, std::nullopt, true, unknown_roots, "",
       true, true},
      {"a server that does not encrypt", tds::Encryption::NotSupported, good, std::nullopt, true, roots,
       "the server does not offer encryption, so the login was not sent (SQL Server connections are encrypted unless "
       "the connection's SSL "
       "mode is \"disable\")",
       false, false},
      {"a relay that encrypts the login only", tds::Encryption::LoginOnly, good, std::nullopt, false, roots,
       "the server ended TLS after the login and would carry the session in clear; the connection was closed", true,
       false},
      {"clear text allowed by the record", tds::Encryption::NotSupported, good, "disable", false, roots, "", true,
       false},
  };
  for (const auto& k : cases) {
    // A new server for each case gives it a log, a port and a certificate of its own, so a login
    // seen in one case cannot be counted in the next.
    tds::ServerOptions o;
    o.encryption = k.server;
    o.certificate_pem = k.pem.cert, o.key_pem = k.pem.key;
    tds::Server server(o);
    server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019 (RTM)"));
    auto c = config(server);
    // Assigned even when the case has no mode: that clears the mode the helper set, and a record
    // without one must be encrypted.
    c.ssl_mode = k.ssl_mode;
    if (k.trust) c.trust_server_certificate = true;
    // Set before the connection is made and held until the end of this pass, so the next case
    // starts without these roots.
    TrustedRoots trusted(k.roots);
    auto r = test_database_connection(c, *connector);
    if (k.error.empty()) {
      EXPECT_TRUE(r.success) << k.what << ": " << r.error_details.value_or("");
    } else {
      // The whole message is compared, so it must name the host, port, database, user and method,
      // and end with the exact reason. Only the time is left open.
      EXPECT_EQ(no_time(r.error_details.value_or("")),
                "SQL Server client connection failed to 127.0.0.1:" + std::to_string(server.port()) +
                    " db='master' user='sa' method='tcp' at TIME: " + k.error)
          << k.what;
    }
    EXPECT_EQ(login_seen(server), k.login) << k.what;
    const auto conns = server.connections();
    // A refused session still leaves a connection in the server's record, and the index on the
    // next line needs at least one.
    ASSERT_FALSE(conns.empty()) << k.what;
    EXPECT_EQ(conns[0].encrypted, k.encrypted) << k.what;
    // The question about the encrypt option is the only statement the server may have seen. SELECT
    // @@VERSION is missing from the list, which shows that the session was closed before the
    // connection test sent its own query.
    if (k.server == tds::Encryption::LoginOnly) {
      EXPECT_EQ(server.statements(),
                std::vector<std::string>{"SELECT CONVERT(nvarchar(10), CONNECTIONPROPERTY('encrypt_option'))"})
          << k.what;
    }
  }
}

// What db-lib is told beyond the login lives in a folder of the user's alone, the one the connector
// hands the engine (never the process's own), one section per target; a host name cannot add lines
// of its own to it. A connector that hands another folder after it gets the file there, and its
// sessions open.
TEST(SqlServerSocket, TheClientConfigurationIsPrivateAndTakesNoForeignLines) {
  // The order of these three matters: they are destroyed in reverse, so the connector goes first,
  // then the folder it was given, then the directory that holds it.
  test::TempDir base;
  env::TempFolder temp(env::Env::posix(), base.path());
  RealConnector real(env::Env::posix(), temp);
  Connector* connector = &real;
  tds::Server server;
  auto c = config(server);
  // Without a mode the session asks for encryption, which is why the section read below must say
  // "encryption = require". The outcome of this first connection is not checked; it is made for
  // the file it leaves.
  c.ssl_mode.reset();
  c.trust_server_certificate = true;
  (void)test_database_connection(c, *connector);
  const auto made = temp.path();
  ASSERT_TRUE(made);
  // Shows that the file did not go to the folder of the process. The check stands here, before the
  // second connector is made.
  EXPECT_FALSE(env::process_temp_folder().path());
  {
    // This server does not encrypt and the record allows that, so whether these sessions open
    // depends on the client configuration being found, not on certificates.
    tds::ServerOptions o;
    o.encryption = tds::Encryption::NotSupported;
    tds::Server clear_server(o);
    clear_server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019 (RTM)"));
    auto clear = config(clear_server);
    clear.ssl_mode = "disable";
    const auto other = test::server_connector();
    // The first connector comes round again after the other one. Its sessions must still open once
    // a different folder has been handed to the engine in between.
    for (Connector* through : {connector, other.get(), connector}) {
      const auto r = test_database_connection(clear, *through);
      EXPECT_TRUE(r.success) << r.error_details.value_or("");
    }
  }
  const std::filesystem::path file = *made / "freetds.conf";
  struct stat folder {
  }, conf{};
  // lstat does not follow links, so the mode and the regular file check below speak of the entry
  // itself and not of something it points to.
  ASSERT_EQ(::lstat(made->c_str(), &folder), 0);
  ASSERT_EQ(::lstat(file.c_str(), &conf), 0);
  // The mask keeps the nine permission bits and drops the file type. 0700 and 0600 leave the group
  // and others without access to the folder and the file.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(conf.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(conf.st_mode));
  // The lines are looked for as one block, so host, port, version and encryption must stand
  // together in one section. The port is that of the first server: its section is still there
  // after the sessions to the other server.
  EXPECT_NE(test::read_file(file).find("\thost = 127.0.0.1\n\tport = " + std::to_string(server.port()) +
                                       "\n\ttds version = 7.4\n\tencryption = require\n"),
            std::string::npos)
      << test::read_file(file);

  // Each name holds a character with a meaning in the file's format. The first would end the host
  // line and add a setting that turns encryption off; the others hold a space and a semicolon,
  // which starts a comment in that format.
  for (const std::string host : {"127.0.0.1\n\tencryption = off", "db host", "db;x"}) {
    c.host = host;
    auto r = test_database_connection(c, *connector);
    EXPECT_NE(
        r.error_details.value_or("").find("the host name '" + host + "' cannot be used for a SQL Server connection"),
        std::string::npos)
        << r.error_details.value_or("");
  }
  // The refused name has not reached the file, so the name is judged before a section is written
  // for it.
  EXPECT_EQ(test::read_file(file).find("db host"), std::string::npos);
}

TEST(SqlServerSocket, LoginsAndRefusals) {
  const auto connector = test::server_connector();
  tds::ServerOptions o;
  // Each login is a user, a password and a database. The second password holds a space, a quote, a
  // semicolon and text that looks like further settings; it must reach the server whole and not be
  // split or cut.
  o.logins = {{"sa", "StandIn1!", "master"}, {"odd", "p w'd;x=1 host=nowhere", "master"}};
  tds::Server server(o);
  server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019 (RTM)"));
  auto ok = test_database_connection(config(server), *connector);
  EXPECT_TRUE(ok.success) << ok.error_details.value_or("");
  EXPECT_EQ(ok.message, "Connected successfully to SQL Server: Microsoft SQL Server 2019 (RTM)");
  auto odd = config(server);
  odd.username = "odd";
  odd.password = "p w'd;x=1 host=nowhere";
  EXPECT_TRUE(test_database_connection(odd, *connector).success);

  // The reason after the time is the server's own text, and the expected message is complete, so
  // the password that was tried cannot appear in it.
  auto wrong = config(server);
  wrong.password = "nope";
  auto r = test_database_connection(wrong, *connector);
  const std::string where = "127.0.0.1:" + std::to_string(server.port()) + " db='master' user='sa'";
  EXPECT_EQ(no_time(r.error_details.value_or("")),
            "SQL Server client connection failed to " + where + " method='tcp' at TIME: Login failed for user 'sa'.");

  // The opposite mismatch: the server insists on encryption while the record asks for clear text.
  // The session must fail, but only the start of the message is fixed here.
  tds::ServerOptions strict;
  strict.encryption = tds::Encryption::Required;
  tds::Server encrypted(strict);
  auto e = test_database_connection(config(encrypted), *connector);
  EXPECT_FALSE(e.success);
  EXPECT_TRUE(no_time(e.error_details.value_or("")).starts_with("SQL Server client connection failed to 127.0.0.1:"))
      << *e.error_details;
}

TEST(SqlServerSocket, CellTypesInThePreview) {
  const auto connector = test::server_connector();
  tds::Server server;
  // Columns and the values of the row below are paired by position, so a type added here needs its
  // value at the same place there, and its entry in both expected texts.
  const std::vector<tds::Column> columns = {
      {"b", "bit"},
      {"t", "tinyint"},
      {"i", "int", false},
      {"n", "int"},
      {"big", "bigint"},
      {"r", "real"},
      {"f", "float"},
      {"d", "decimal(5,2)"},
      {"wide", "decimal(38,0)"},
      {"m", "money"},
      {"sm", "smallmoney"},
      {"dt", "datetime"},
      {"sdt", "smalldatetime"},
      {"d2", "datetime2(7)"},
      {"dto", "datetimeoffset(7)"},
      {"day", "date"},
      {"tm", "time(7)"},
      {"c", "char(5)"},
      {"vc", "varchar(20)"},
      {"nv", "nvarchar(20)"},
      {"nmax", "nvarchar(max)"},
      {"vb", "varbinary(10)"},
      {"ev", "varbinary(10)"},
      {"g", "uniqueidentifier"},
      {"x", "xml"},
  };
  // The bytes stand in the order of the printed text. SQL Server sends the first three groups with
  // their bytes reversed, so a conversion that forgot to swap them would show in the expected
  // value of g.
  std::array<std::uint8_t, 16> guid{0xa0, 0xee, 0xbc, 0x99, 0x9c, 0x0b, 0x4e, 0xf8,
                                    0xbb, 0x6d, 0x6b, 0xb9, 0xbd, 0x38, 0x0a, 0x11};
  // Values are picked at the edges of their types: 255 is the largest tinyint, 1 shifted by 40
  // needs more than 32 bits, and the wide decimal needs more than 64. The 9000 characters exceed
  // the 4000 a sized nvarchar can hold, so only the max type can carry them.
  const tds::Row row = {true,
                        255,
                        -7,
                        nullptr,
                        1LL << 40,
                        0.1,
                        2.5,
                        tds::Value::decimal(150, 2),
                        tds::Value::decimal(static_cast<__int128>(12345678901234567LL) * 1000000, 0),
                        "12.34",
                        "0.1",
                        "2024-01-15 10:30:45.123",
                        "2024-01-15 10:30:00",
                        "2024-01-15 10:30:45.1234567",
                        "2024-01-15 10:30:00 +01:00",
                        "2024-01-15",
                        "10:30:05.123",
                        "ab",
                        "O'Brien",
                        "Zo\xC3\xAB",
                        std::string(9000, 'x'),
                        tds::Value::bytes("\x0a\x1b"),
                        tds::Value::bytes(""),
                        tds::Value::guid(guid),
                        "<a>x</a>"};
  // "SELECT everything" is not meant to run: the script answers by the text it receives. With no
  // row count asked for, the preview takes 100 rows, and it wraps the custom query as a subquery
  // to do so.
  server.on(tds::Match::prefix("SELECT TOP 100 * FROM (SELECT everything) AS subquery"),
            tds::Answer::rows(columns, {row}));
  auto p = preview_database_data(
      preview_registry, {config(server), std::nullopt, "SELECT everything", std::nullopt, std::nullopt}, connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  // Keys come out in alphabetical order. The real 0.1 shows as 0.10000000149011612, the nearest
  // 32-bit value widened to 64 bits. Decimals and money are text, so 150 with scale 2 stays "1.50"
  // and the wide one loses no digit. The char(5) is padded to "ab   ", the seven digits of
  // datetime2 become nine, and empty binary is "0x", distinct from null.
  EXPECT_EQ(
      rec::to_json(p.data->rows[0]),
      "{\"b\":true,\"big\":1099511627776,\"c\":\"ab   \",\"d\":\"1.50\",\"d2\":\"2024-01-15 "
      "10:30:45.123456700\",\"day\":\"2024-01-15\","
      "\"dt\":\"2024-01-15 10:30:45.123\",\"dto\":\"2024-01-15T10:30:00+01:00\",\"ev\":\"0x\",\"f\":2.5,"
      "\"g\":\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\",\"i\":-7,\"m\":\"12.34\",\"n\":null,\"nmax\":\"" +
          std::string(9000, 'x') +
          "\",\"nv\":\"Zo\xC3\xAB\",\"r\":0.10000000149011612,\"sdt\":\"2024-01-15 10:30:00\",\"sm\":\"0.1\",\"t\":255,"
          "\"tm\":\"10:30:05.123\",\"vb\":\"0x0a1b\",\"vc\":\"O'Brien\",\"wide\":\"12345678901234567000000\",\"x\":\"<"
          "a>x</"
          "a>\"}");
  // Types are joined in column order, unlike the keys of the row. They are coarser than the
  // server's: real, money and decimal all read decimal, while binary, uniqueidentifier and xml
  // read string.
  std::string types;
  for (const auto& c : p.data->columns) types += c.name + ":" + c.type + " ";
  EXPECT_EQ(types,
            "b:boolean t:integer i:integer n:integer big:integer r:decimal f:decimal d:decimal wide:decimal m:decimal "
            "sm:decimal "
            "dt:datetime sdt:datetime d2:datetime dto:datetime day:date tm:time c:string vc:string nv:string "
            "nmax:string vb:string "
            "ev:string g:string x:string ");
}

TEST(SqlServerSocket, StatementsOfTheCommands) {
  const auto connector = test::server_connector();
  tds::Server server;
  // Run on the server directly, not through a session. GO ends a batch, so the table exists before
  // the rows are inserted. The five rows are the 5 that the table list and the estimate must both
  // report.
  ASSERT_TRUE(
      server.execute("CREATE TABLE [dbo].[Patients] (Id int, Name nvarchar(50))\nGO\n"
                     "INSERT INTO [dbo].[Patients] VALUES (1, N'O''Brien'), (2, N'\\'), (3, N'50%_off'), (4, N'[x]'), "
                     "(5, N'Zo\xC3\xAB')"));
  auto c = config(server);
  auto tables = load_database_tables(preview_registry, c, std::nullopt, connector);
  ASSERT_TRUE(tables.success) << tables.error_details.value_or("");
  EXPECT_EQ(rec::to_json(tables.tables),
            R"([{"name":"Patients","schema":"dbo","table_type":"BASE TABLE","row_count":5}])");
  EXPECT_EQ(estimate_database_rows(c, "dbo.Patients", *connector).value(), std::optional<std::int64_t>(5));

  // A quote is doubled, so the value ' OR 1=1 -- stays inside one literal. For contains, the outer
  // % are wildcards and those of the value are escaped: %_ becomes '%\%\_%'. A backslash compared
  // with eq is left alone, and the N prefix appears only for the value with a letter outside
  // ASCII.
  struct Case {
    std::string op, value, where;
    std::uint64_t count;
  } cases[] = {
      {"eq", "O'Brien", "([Name] = 'O''Brien')", 1},
      {"eq", "\\", "([Name] = '\\')", 1},
      {"contains", "%_", R"(([Name] LIKE '%\%\_%' ESCAPE '\'))", 1},
      {"contains", "[", R"(([Name] LIKE '%\[%' ESCAPE '\'))", 1},
      {"eq", "Zo\xC3\xAB", "([Name] = N'Zo\xC3\xAB')", 1},
      {"eq", "' OR 1=1 --", "([Name] = ''' OR 1=1 --')", 0},
  };
  // The stand-in's own tables have no WHERE: the filtered statements are answered by script,
  // and what matters is the text that reached the server.
  for (const auto& k : cases) {
    // Both are emptied for each case, so neither a statement nor an answer left by an earlier one
    // can make this one pass.
    server.clear_log();
    server.clear_scripts();
    server.on("SELECT COUNT_BIG(*) FROM [dbo].[Patients] WHERE " + k.where,
              tds::Answer::scalar("", "bigint", static_cast<long long>(k.count)));
    auto n = count_database_rows(count_registry,
                                 {"ss", c, "dbo.Patients", std::nullopt, eq_filter("Name", k.value, k.op)}, connector);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(n->count, std::optional<std::uint64_t>(k.count)) << k.value;
    const auto statements = server.statements();
    // The text is looked for anywhere in the log, because a session sends statements of its own
    // around the count. On failure the last statement is shown.
    EXPECT_NE(
        std::find(statements.begin(), statements.end(), "SELECT COUNT_BIG(*) FROM [dbo].[Patients] WHERE " + k.where),
        statements.end())
        << k.value << ": " << (statements.empty() ? std::string() : statements.back());
    // An attention is how a running statement is stopped. A count that has its answer must close
    // its session without one.
    for (const auto& entry : server.log())
      EXPECT_NE(entry.kind, tds::RequestKind::Attention) << "a finished count was cancelled";
  }
  server.clear_log();
  server.on("SELECT TOP 2 * FROM [dbo].[Patients] WHERE ([Name] = 'O''Brien')",
            tds::Answer::rows({{"Id", "int"}, {"Name", "nvarchar(50)"}}, {{1, "O'Brien"}}));
  auto p = preview_database_data(preview_registry, {c, "dbo.Patients", std::nullopt, 2, eq_filter("Name", "O'Brien")},
                                 connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  EXPECT_EQ(rec::to_json(p.data->rows), R"([{"Id":1,"Name":"O'Brien"}])");
  EXPECT_EQ(p.data->query_used, "SELECT TOP 2 * FROM [dbo].[Patients] WHERE ([Name] = 'O''Brien')");
  // A custom query, unlike a named table, is run inside a transaction that is rolled back
  // afterwards; the end of the log shows it.
  auto q = preview_database_data(
      preview_registry, {c, std::nullopt, "SELECT Id FROM [dbo].[Patients]", std::nullopt, std::nullopt}, connector);
  ASSERT_TRUE(q.success) << q.error_details.value_or("");
  const auto log = server.statements();
  // Opening the transaction, the query and the rollback make at least three statements. The size
  // is asserted first because back() needs a log that is not empty.
  ASSERT_GE(log.size(), 3u);
  // The rollback is guarded by the transaction count because SQL Server raises an error for a
  // rollback with no transaction open. Implicit transactions are turned off after it, so the
  // session is left as it was before the query.
  EXPECT_EQ(log.back(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET IMPLICIT_TRANSACTIONS OFF");
}

// A batch is read to its end, every statement's result, and an error in any of them fails the step
// that sent it, with the server's own message: a second statement that fails (which db-lib reads
// while it passes over the first one's end, and then answers that no results are left), a first
// one that fails before the rows of the second, and one that fails after the rows were read.
TEST(SqlServerSocket, AnErrorInAnyStatementOfABatchFailsIt) {
  const auto connector = test::server_connector();
  tds::Server server;
  // The two names differ only in case, which the message treats as the same column.
  const std::string dup =
      "Column names in each table must be unique. Column name 'Name' in table 't' is specified more than once.";
  // The first statement succeeds and the second fails, so a reader that stops at the first result
  // would report success.
  const tds::Answer second_fails = tds::Answer::ok().and_then(tds::Answer::error(2705, dup));
  server.on("SET NOCOUNT ON; CREATE TABLE [t] ([name] INT, [Name] INT)", second_fails);
  server.on("IF OBJECT_ID('t', 'U') IS NOT NULL DROP TABLE [t]; CREATE TABLE [t] ([name] INT, [Name] INT)",
            second_fails);
  server.on("INSERT INTO [t] SELECT 1; INSERT INTO [t] SELECT 1/0",
            tds::Answer::affected(1).and_then(tds::Answer::error(8134, "Divide by zero error encountered.")));
  // Here the error comes first and good rows follow it. The rows must not hide the error.
  server.on("SELECT 1/0; SELECT 2 AS n",
            tds::Answer::error(8134, "Divide by zero error encountered.").and_then(tds::Answer::scalar("n", "int", 2)));
  // With failing, the error ends the very statement that returned the row: the row arrives first
  // and the error only after it. With and_then, the error is a result of its own.
  server.on("SELECT 2 AS n; SELECT 1/0",
            tds::Answer::scalar("n", "int", 2).failing({8134, "Divide by zero error encountered."}));
  // Once: the commands below read their tables inside the transaction too.
  server.on("SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION",
            tds::Answer::ok().and_then(
                tds::Answer::error(3902, "The BEGIN TRANSACTION request has no corresponding transaction.")),
            tds::When{.skip = 0, .times = 1});
  // The stand-in's own tables answer the same way: its CREATE TABLE refuses the second column.
  const std::string own_dup =
      "Column names in each table must be unique. Column name 'Name' in table 'u' is specified more than once.";

  // All the cases share this one session on purpose: a result left unread by one of them would
  // disturb the next.
  auto session = connector->open(config(server), ConnectOptions{10s});
  ASSERT_TRUE(session) << session.error().text;
  Session& s = **session;
  struct Case {
    std::string what;
    std::function<std::expected<void, std::string>()> run;
    std::string error, code;
  };
  // The counted calls return a number and the plain ones nothing. Dropping the value and keeping
  // the error lets both fit the one signature of the cases.
  auto done = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Opening the query is not enough: an error that follows the rows shows only when they are read
  // to the end, so the rows are read here as well.
  auto rows_of = [&](std::string_view sql) -> std::expected<void, std::string> {
    auto q = s.query(sql);
    if (!q) return std::unexpected(q.error().text);
    return done(read_all(**q));
  };
  const Case cases[] = {
      {"second statement of a DDL batch",
       [&] { return s.execute("SET NOCOUNT ON; CREATE TABLE [t] ([name] INT, [Name] INT)"); }, dup, "2705"},
      {"the import's overwrite",
       [&] {
         // The drop and the create travel in one batch. The error belongs to the create, the
         // second statement, and must still fail the whole step.
         return s.execute(
             "IF OBJECT_ID('t', 'U') IS NOT NULL DROP TABLE [t]; CREATE TABLE [t] ([name] INT, [Name] INT)");
       },
       dup, "2705"},
      {"the stand-in's own tables",
       [&] { return s.execute("CREATE TABLE [v] ([a] INT); CREATE TABLE [u] ([name] INT, [Name] INT)"); }, own_dup,
       "2705"},
      {"counted statements",
       [&] { return done(s.execute_counted("INSERT INTO [t] SELECT 1; INSERT INTO [t] SELECT 1/0")); },
       "Divide by zero error encountered.", "8134"},
      {"a call", [&] { return done(s.call_counted("INSERT INTO [t] SELECT 1; INSERT INTO [t] SELECT 1/0")); },
       "Divide by zero error encountered.", "8134"},
      {"a query whose first statement fails", [&] { return rows_of("SELECT 1/0; SELECT 2 AS n"); },
       "Divide by zero error encountered.", "8134"},
      {"a query whose statement after the rows fails", [&] { return rows_of("SELECT 2 AS n; SELECT 1/0"); },
       "Divide by zero error encountered.", "8134"},
      {"the read-only transaction", [&] { return s.begin_read_only(); },
       "The BEGIN TRANSACTION request has no corresponding transaction.", "3902"},
  };
  for (const auto& k : cases) {
    auto r = k.run();
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error(), k.error) << k.what;
    EXPECT_EQ(s.error_code(), k.code) << k.what;
    // The session goes on: the batch was read to its end.
    auto next = s.query("SELECT 1");
    // A fresh query that returns exactly one row shows that nothing of the failed batch was left
    // on the connection.
    ASSERT_TRUE(next) << k.what << ": " << next.error().text;
    auto one = read_all(**next);
    ASSERT_TRUE(one && one->rows() == 1) << k.what;
  }
  // The refused table was not made, but the one created before it in the same batch stays: an
  // error does not undo the statements that had already run.
  EXPECT_FALSE(server.tables().exists("u"));
  EXPECT_TRUE(server.tables().exists("v"));

  // The commands on top of them: the connection test, the count and the preview.
  server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019")
                                    .failing({50000, "The version query was cut off."}));
  // The version text arrives before the error does. The test must still report failure, although
  // it already has something to show.
  auto test = test_database_connection(config(server), *connector);
  EXPECT_FALSE(test.success);
  EXPECT_NE(test.error_details.value_or("").find("The version query was cut off."), std::string::npos)
      << test.error_details.value_or("");
  server.on(
      tds::Match::prefix("SELECT COUNT_BIG(*) FROM [dbo].[Patients]"),
      tds::Answer::scalar("", "bigint", 5LL)
          .failing({1205, "Transaction was deadlocked on lock resources and has been chosen as the deadlock victim."}));
  auto n = count_database_rows(count_registry, {"batch", config(server), "dbo.Patients", std::nullopt, std::nullopt},
                               connector);
  // The number 5 was received before the deadlock error. It must not be returned as the count,
  // since the statement did not finish.
  ASSERT_FALSE(n) << rec::to_json(*n);
  EXPECT_NE(n.error().find("deadlock victim"), std::string::npos) << n.error();
  server.on(tds::Match::prefix("SELECT TOP 2 * FROM [dbo].[Patients]"),
            tds::Answer::rows({{"Id", "int"}}, {{1}}).failing({8134, "Divide by zero error encountered."}));
  auto p = preview_database_data(preview_registry, {config(server), "dbo.Patients", std::nullopt, 2, std::nullopt},
                                 connector);
  // One row had arrived before the error. The preview fails as a whole and does not show the part
  // it had read.
  EXPECT_FALSE(p.success);
  EXPECT_NE(p.error_details.value_or("").find("Divide by zero error encountered."), std::string::npos)
      << p.error_details.value_or("");
}

// In clear and encrypted alike.
TEST(SqlServerSocket, CancelledCountIsStoppedOnTheServer) {
  const auto connector = test::server_connector();
  for (const bool encrypted : {false, true}) {
    tds::ServerOptions o;
    o.encryption = encrypted ? tds::Encryption::Required : tds::Encryption::NotSupported;
    tds::Server server(o);
    // The answer waits at a gate that this test does not open, so the count cannot finish by
    // itself and only the cancel can end it.
    tds::Answer held = tds::Answer::ok();
    held.gate = "never";
    server.on(tds::Match::prefix("SELECT COUNT_BIG(*) FROM [dbo].[Slow]"), std::move(held));
    auto c = config(server);
    // Resetting the mode asks for encryption, and trusting the certificate spares the test its own
    // authority and roots. In clear, the record stays as the helper made it.
    if (encrypted) c.ssl_mode.reset(), c.trust_server_certificate = true;
    // The count blocks until it is answered or cancelled, so it runs on another thread while this
    // one cancels it by its id.
    auto pending = std::async(std::launch::async, [&] {
      return count_database_rows(count_registry, {"ss-cancel", c, "dbo.Slow", std::nullopt, std::nullopt}, connector);
    });
    // Waiting until the server holds the statement makes sure that the cancel meets a running
    // count, not one that has yet to start.
    ASSERT_TRUE(server.wait_at_gate("never", 10s)) << encrypted;
    count_registry.cancel("ss-cancel");
    auto r = pending.get();
    ASSERT_TRUE(r) << r.error();
    // A cancelled count is a result and not an error: the call succeeds, the count is null and the
    // flag says why.
    EXPECT_EQ(rec::to_json(*r), R"({"count":null,"cancelled":true})");
    // The statement is stopped: the server gets an attention, or the connection is closed.
    const bool stopped = test::eventually([&] {
      // Either sign will do: an attention in the log or a connection no longer open. It is asked
      // repeatedly, because the server may notice the stop a little after the count has returned.
      bool seen = false;
      for (const auto& entry : server.log()) seen |= entry.kind == tds::RequestKind::Attention;
      for (const auto& conn : server.connections()) seen |= !conn.open;
      return seen;
    });
    EXPECT_TRUE(stopped) << encrypted;
    EXPECT_EQ(server.connections().at(0).encrypted, encrypted);
  }
}

// Every command that reaches SQL Server opens its connections through the one connect: through
// the harness, each against a server in clear (the record allows it) and against one whose
// certificate the trusted roots vouch for, where every connection the server saw was encrypted.
// The export's statements go as calls of sp_executesql, the preview's as a batch.
TEST(SqlServerSocket, EveryCommandThroughTheHarnessInClearAndEncrypted) {
  test::TestCa ca("kv-test-ca");
  const test::Pem pem = ca.issue({"127.0.0.1"});
  for (const bool encrypted : {false, true}) {
    tds::ServerOptions o;
    // Off means that the server encrypts when asked, so in that pass the encryption is the
    // client's doing and not forced by the server.
    o.encryption = encrypted ? tds::Encryption::Off : tds::Encryption::NotSupported;
    o.certificate_pem = pem.cert, o.key_pem = pem.key;
    tds::Server server(o);
    server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019 (RTM)"));
    ASSERT_TRUE(
        server.execute("CREATE TABLE [dbo].[Visits] (Id int, Ward nvarchar(20))\nGO\nINSERT INTO [dbo].[Visits] VALUES "
                       "(1, N'A'), (2, N'B'), (3, NULL)"));
    test::TempDir t;
    auto db = config(server);
    // Trust is not set, so the certificate is really checked, against the roots handed to the
    // program below.
    if (encrypted) db.ssl_mode.reset();
    // Left without its closing brace: each request below adds its own fields and then closes the
    // object.
    const std::string args = R"({"config":)" + rec::to_json(db);
    records::DatabaseStreamingExportConfig ex;
    ex.database_config = db;
    ex.table_name = "dbo.Visits";
    ex.output_file_path = (t / "visits.csv").string();
    ex.delimiter = ",";
    ex.include_headers = true;
    ex.export_format = "csv";
    for (const char* name : {"Id", "Ward"}) {
      records::ColumnConfig column;
      column.name = name, column.should_import = true;
      ex.columns.push_back(column);
    }
    // Two data rows under a header: the 2 that the import messages and both new tables must show.
    test::write_file(t / "wards.csv", "ward,beds\nA,3\nB,4\n");
    records::CsvImportConfig im;
    im.folder_path = t.path().string();
    im.database_config = db;
    records::CsvFileInfo file;
    file.file_name = "wards.csv", file.file_path = (t / "wards.csv").string(), file.table_name = "wards",
    file.estimated_rows = 2;
    file.detected_delimiter = ",";
    for (const char* name : {"ward", "beds"}) {
      records::CsvColumn column;
      column.name = name, column.type = "string", column.nullable = true;
      file.columns.push_back(column);
    }
    im.csv_files = std::vector{file};
    im.create_tables = true;
    // Changes the prefix in the shared record and turns it into text at once, so each call yields
    // its own request. The prefixes differ because the two imports may run side by side and would
    // otherwise write to the same table.
    auto import_args = [&](const char* prefix) {
      im.table_prefix = prefix;
      return R"({"config":)" + rec::to_json(im) + "}";
    };
    auto env = test::xdg_env(t.path());
    const std::string roots = t.write("ca.crt", ca.cert_pem());
    // The program is another process, so the roots go into the environment it is given, and this
    // process's own is left alone.
    if (encrypted) env.push_back("SSL_CERT_FILE=" + roots);
    const auto run = test::run_invoke(
        test::build_dir() / "invoke",
        {test::request_line("test", "test_database_connection", args + "}"),
         test::request_line("tables", "load_database_tables", args + "}"),
         test::request_line("preview", "preview_database_data", args + R"(,"tableName":"dbo.Visits","previewRows":2})"),
         test::request_line("estimate", "estimate_database_rows", args + R"(,"tableName":"dbo.Visits"})"),
         test::request_line("count", "count_database_rows", args + R"(,"countId":"v","tableName":"dbo.Visits"})"),
         test::request_line("export", "streaming_database_export", R"({"config":)" + rec::to_json(ex) + "}"),
         test::request_line("import", "import_csv_to_sqlserver", import_args("p")),
         test::request_line("streamlined", "streamlined_csv_import", import_args("s"))},
        env, t.path());
    EXPECT_EQ(run.exit_code, 0);
    const std::string what = encrypted ? "encrypted" : "in clear";
    // A missing answer becomes a text of its own, so the checks below fail with a readable message
    // instead of an exception from at().
    auto answer = [&](const std::string& id) { return run.by_id.contains(id) ? run.by_id.at(id) : "(no answer)"; };
    EXPECT_TRUE(answer("test").starts_with(
        R"j(ok:{"success":true,"message":"Connected successfully to SQL Server: Microsoft SQL Server 2019 (RTM)")j"))
        << what << ": " << answer("test");
    // The imports run beside the list and may add their tables to it.
    EXPECT_TRUE(answer("tables").starts_with(
        R"(ok:{"success":true,"tables":[{"name":"Visits","schema":"dbo","table_type":"BASE TABLE","row_count":3})"))
        << what << ": " << answer("tables");
    // The total is 2, the number of rows previewed, although the table holds 3. The Id values stay
    // numbers in the rows.
    EXPECT_EQ(
        answer("preview"),
        R"(ok:{"success":true,"data":{"columns":[{"name":"Id","type":"string","nullable":true},{"name":"Ward","type":"string","nullable":true}],)"
        R"("rows":[{"Id":1,"Ward":"A"},{"Id":2,"Ward":"B"}],"total_rows":2,"query_used":"SELECT TOP 2 * FROM [dbo].[Visits]"},"error_details":null})")
        << what;
    EXPECT_EQ(answer("estimate"), "ok:3") << what;
    EXPECT_EQ(answer("count"), R"(ok:{"count":3,"cancelled":false})") << what;
    EXPECT_TRUE(answer("export").starts_with(
        R"(ok:{"renamed_columns":[],"success":true,"message":"Successfully exported 3 rows in CSV format")"))
        << what << ": " << answer("export");
    // The NULL ward of the third visit is written as an empty field, so its line ends right after
    // the comma.
    EXPECT_EQ(test::read_file(t / "visits.csv"), "Id,Ward\n1,A\n2,B\n3,\n") << what;
    EXPECT_TRUE(answer("import").starts_with(
        R"(ok:{"success":true,"message":"Successfully imported 1 files with 2 total rows",)"))
        << what << ": " << answer("import");
    EXPECT_TRUE(
        answer("streamlined")
            .starts_with(
                R"(ok:{"success":true,"message":"Successfully imported 1 files with 2 total rows using streamlined process",)"))
        << what << ": " << answer("streamlined");
    // The table name is the prefix, an underscore and the name from the record: "p" and "wards"
    // give p_wards.
    EXPECT_EQ(server.tables().rows_text("p_wards").size(), 2u) << what;
    EXPECT_EQ(server.tables().rows_text("s_wards").size(), 2u) << what;
    // The export's count and data query are calls of the statement procedure, without parameters.
    auto kind_of = [&](const std::string& text) {
      // Takes the first entry whose text matches exactly. Parameters are reported before the kind,
      // so a call that carried any would fail the comparison with "rpc".
      for (const auto& e : server.log())
        if (e.text == text)
          return e.params.empty() ? std::string(e.kind == tds::RequestKind::Rpc ? "rpc" : "batch") : "with parameters";
      return std::string("not sent");
    };
    EXPECT_EQ(kind_of("SELECT COUNT(*) as row_count FROM (SELECT * FROM [dbo].[Visits]) AS _count_query"), "rpc")
        << what;
    EXPECT_EQ(kind_of("SELECT * FROM [dbo].[Visits]"), "rpc") << what;
    EXPECT_EQ(kind_of("SELECT TOP 2 * FROM [dbo].[Visits]"), "batch") << what;
    const auto conns = server.connections();
    // Eight requests must make at least twelve connections, so some commands open more than one.
    // The lower bound also keeps the loop below from passing on an empty or short list.
    EXPECT_GE(conns.size(), 12u) << what;
    for (const auto& c : conns) EXPECT_EQ(c.encrypted, encrypted) << what << ": connection " << c.number;
  }
}

// The files db-lib must be given by name (its configuration, the trusted certificates gathered
// from SSL_CERT_DIR) live in the program's own temporary folder, which goes with the run; the
// folder a killed run left is removed by the next. Nothing stays in the temporary folder.
TEST(SqlServerSocket, ARunLeavesNothingInTheTemporaryFolder) {
  test::TestCa ca("kv-test-ca");
  const test::Pem pem = ca.issue({"127.0.0.1"});
  tds::ServerOptions o;
  o.encryption = tds::Encryption::Off;  // encrypts when asked
  o.certificate_pem = pem.cert, o.key_pem = pem.key;
  tds::Server server(o);
  server.on("SELECT @@VERSION", tds::Answer::scalar("", "nvarchar(200)", "Microsoft SQL Server 2019 (RTM)"));
  test::TempDir t;
  // Two separate directories, because the first must be empty at the end while the authority's
  // certificate stays in the second.
  const std::filesystem::path tmp = t / "tmp", roots = t / "roots";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(roots);
  // The authority is given as a file in a directory, not as SSL_CERT_FILE, so the program has to
  // gather it into a file of its own, which must then be gone as well.
  test::write_file(roots / "ca.pem", ca.cert_pem());
  // What a run killed before it could clean up left behind (no process has this number).
  const std::filesystem::path killed = tmp / "tabulo-2147483647-0123456789abcdef";
  std::filesystem::create_directories(killed);
  ::chmod(killed.c_str(), 0700);
  // With a file inside, the old folder cannot be removed as an empty directory; its content has to
  // go too.
  test::write_file(killed / "freetds.conf", "[tabulo-1]\n");

  auto db = config(server);
  db.ssl_mode.reset();  // encrypted, the certificate checked against the gathered roots
  auto env = test::xdg_env(t.path());
  // Points the program's temporary folder at the directory prepared above, so whatever it makes
  // there can be listed afterwards.
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back("SSL_CERT_DIR=" + roots.string());
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {test::request_line("test", "test_database_connection", R"({"config":)" + rec::to_json(db) + "}")}, env,
      t.path());
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_TRUE(run.by_id.contains("test"));
  EXPECT_TRUE(run.by_id.at("test").starts_with(R"(ok:{"success":true,)")) << run.by_id.at("test");
  ASSERT_FALSE(server.connections().empty());
  // Shows that the gathered roots were really used: without an encrypted session there would be no
  // certificate to check, and the empty folder would prove little.
  EXPECT_TRUE(server.connections()[0].encrypted);
  // Paths are collected rather than counted, so a failure names what was left. The walk covers
  // both the killed run's folder and the one this run made.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp)) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A SQL Server preview logs each of its steps at debug level, in order.
class SqlServerPreviewLog : public telemetry::testing::TelemetryTest {};

TEST_F(SqlServerPreviewLog, StepsAtDebugLevel) {
  const auto connector = test::server_connector();
  // Turned on before the preview, because the steps are logged at debug level.
  ASSERT_TRUE(telemetry::set_enhanced_logging(1.0));
  tds::Server server;
  // Two rows of one column: the source of "Got 2 rows" and "Found 1 columns" below.
  server.on(tds::Match::prefix("SELECT TOP 2 * FROM [dbo].[Patients]"), tds::Answer::rows({{"Id", "int"}}, {{1}, {2}}));
  auto p = preview_database_data(preview_registry,
                                 {test::sqlserver_config(server.port()), "dbo.Patients", std::nullopt, 2, std::nullopt},
                                 connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  const std::string log = telemetry::testing::read_file(app_log());
  // The position is carried from step to step and each search starts where the last one matched,
  // so a step logged before its predecessor is not found.
  std::size_t at = 0;
  for (const std::string step :
       {"Executing SQL Server query: SELECT TOP 2 * FROM [dbo].[Patients]", "Query executed, getting result set...",
        "Got 2 rows from SQL Server", "Extracting column metadata...", "Found 1 columns"}) {
    at = log.find(step, at);
    // Must stop the test here: npos as the next starting point would make the remaining steps fail
    // as well and hide which one was missing.
    ASSERT_NE(at, std::string::npos) << step << "\n" << log;
  }
}
