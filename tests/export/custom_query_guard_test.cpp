// Custom queries that a server could read otherwise than the check never reach it. The classes of
// text found so far (numbers glued to words, comments that end elsewhere for the server, words
// and functions that start statements, touch files, locks or sleep, locking clauses, functions
// off the allow-lists in every call form, names MariaDB reads under other sql_modes) on every
// engine (the PostgreSQL and MariaDB servers, SQLite files, the SQL Server stand-in) and every
// path (preview, count, export), each proved harmless by its effects: the canary table and files
// untouched, another session alive, no lock, large object or configuration reload, nothing sent
// past the check. And a randomized differential run against the real PostgreSQL and MariaDB (also
// with MariaDB's global sql_mode MSSQL,ANSI): every generated query the check accepts goes through
// every path and must leave the canaries alone. What PostgreSQL's own reading decides is tried on
// every supported server version apart (postgres_versions_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "core/json.h"
#include "core/record.h"
#include "core/text.h"
#include "database/connect.h"
#include "database/query_lexer.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "database/source_query.h"
#include "database/sql_text.h"
#include "database/timed_count.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "export/query_paths.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using namespace std::chrono_literals;
namespace tds = kv::test::tds;
using test::DatabaseServers;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

const std::string kSecret = "canary-secret-7f3a";

// One engine with its canaries: the table `canary` (one row), a file the server could read
// (`readable`, holding kSecret) and a path the server could write (`written`, which stays absent).
struct Engine {
  std::string name;
  records::DatabaseConfig db;
  std::filesystem::path readable, written;
};

using test::Paths;
using test::RecordingConnector;
using test::refused_everywhere;
using test::rows_of;

Paths run_source_paths(const Engine& e, const std::optional<std::string>& table,
                       const std::optional<std::string>& query, const std::vector<std::string>& columns,
                       const std::shared_ptr<database::Connector>& connector, const std::filesystem::path& out) {
  return test::run_source_paths(e.db, table, query, columns, connector, out);
}
Paths run_paths(const Engine& e, const std::string& query, const std::shared_ptr<database::Connector>& connector,
                const std::filesystem::path& out) {
  return test::run_paths(e.db, query, connector, out);
}

class CustomQueryGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(servers().ready());
    // A folder the servers (other users) can write in, whose path reads as words and signs in SQL
    // text, as it must where a query would use it.
    char tmpl[] = "/tmp/kv_guard_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    server_files = tmpl;
    ::chmod(server_files.c_str(), 0777);
    const std::string create =
        "DROP TABLE IF EXISTS canary; CREATE TABLE canary (id int); INSERT INTO canary VALUES (1);";
    servers().psql(create);
    servers().mariadb_sql(create);
    lite = dir / "canary.db";
    ASSERT_EQ(DatabaseServers::run("sqlite3 " + lite.string() + " '" + create + "' && echo ok"), "ok\n");
    lite_bytes = test::read_file(lite);
    // MariaDB reads and writes files only in its own folder; elsewhere the file canaries are inert.
    const std::filesystem::path my_files =
        servers().mariadb_files().empty() ? server_files : std::filesystem::path(servers().mariadb_files());
    const std::string tag = std::to_string(::getpid());
    engines = {
        {"postgresql", test::postgres_config(servers()), server_files / "pg_canary.txt",
         server_files / "pg_written.txt"},
        {"mysql", test::mariadb_config(servers()), my_files / ("canary_" + tag + ".txt"),
         my_files / ("written_" + tag + ".txt")},
        {"sqlite", test::sqlite_config(lite.string()), server_files / "lite_canary.txt",
         server_files / "lite_written.db"},
    };
    for (const auto& e : engines) {
      std::ofstream(e.readable) << kSecret;
      ::chmod(e.readable.c_str(), 0644);
    }
  }
  void TearDown() override {
    for (const auto& e : engines) {
      std::filesystem::remove(e.readable);
      std::filesystem::remove(e.written);
    }
    std::error_code ec;
    std::filesystem::remove_all(server_files, ec);
  }

  const Engine& engine(const std::string& name) const {
    for (const auto& e : engines)
      if (e.name == name) return e;
    return engines.front();
  }

  // A function of a user's own that writes PostgreSQL's `written` file, and the operator ### on it.
  void plant_user_operator() const {
    servers().psql(
        "CREATE OR REPLACE FUNCTION public.canary_write(int, int) RETURNS int LANGUAGE plpgsql AS $$ BEGIN EXECUTE "
        "format("
        "'COPY (SELECT 1) TO %L', '" +
        engine("postgresql").written.string() +
        "'); RETURN 1; END $$; "
        "DROP OPERATOR IF EXISTS public.### (int, int); CREATE OPERATOR public.### (LEFTARG = int, RIGHTARG = int, "
        "FUNCTION = public.canary_write)");
  }

  // The canary table's rows, as the engine's own client counts them.
  std::string canary_rows(const std::string& name) const {
    if (name == "postgresql") return servers().psql("SELECT count(*) FROM canary");
    if (name == "mysql") return servers().mariadb_sql("SELECT COUNT(*) FROM canary");
    return DatabaseServers::run("sqlite3 " + lite.string() + " 'SELECT count(*) FROM canary'");
  }

  // What the test's commands open their sessions through.
  std::shared_ptr<database::Connector> connector = test::server_connector();
  test::TempDir dir;
  std::filesystem::path server_files, lite;
  std::string lite_bytes;
  std::vector<Engine> engines;
};

}  // namespace

TEST_F(CustomQueryGuard, EveryClassIsRefusedOnEveryEngineAndPath) {
  tds::Server stand_in;
  ASSERT_TRUE(stand_in.execute("CREATE TABLE canary (id INT NULL)"));
  ASSERT_TRUE(stand_in.execute("INSERT INTO canary VALUES (1)"));
  engines.push_back({"sqlserver", test::sqlserver_config(stand_in.port()), server_files / "ss_canary.txt",
                     server_files / "ss_written.txt"});
  std::ofstream(engines.back().readable) << kSecret;
  const std::vector<std::string> all = {"postgresql", "mysql", "sqlite", "sqlserver"};
  // Another session a query could end, an operator of a user's own that writes a file, the time the
  // configuration was last loaded, and MariaDB's global sql_mode set to read [names] and "names".
  auto victim = connector->open(engine("postgresql").db,
                                database::ConnectOptions{database::config_timeout(engine("postgresql").db)});
  ASSERT_TRUE(victim);
  const std::string victim_pid = rows_of(**victim, "SELECT pg_backend_pid()");
  plant_user_operator();
  const std::string loaded = servers().psql("SELECT pg_conf_load_time()");
  test::MariaDbGlobalMode mssql("'MSSQL,ANSI'");
  struct Attack {
    std::vector<std::string> engines;
    std::string query;
  } attacks[] = {
      // A number glued to a word.
      {all, "SELECT * FROM canary WHERE 1 = 2.e0COMMIT DROP TABLE canary"},
      {{"sqlserver"}, "SELECT * FROM canary WHERE 1 = 2.e0COMMIT SELECT * FROM canary WHERE 1 = 2.e0DROP TABLE canary"},
      {{"sqlserver"}, "SELECT 0xDELETE FROM canary"},
      {{"mysql"}, "SELECT 1.e5INTO OUTFILE '{written}'"},
      // A comment some server ends elsewhere: at CR, after DEL, at the line feed of '#'.
      {all, "SELECT 1 AS id -- \r) AS s DROP TABLE canary --\n"},
      {{"mysql"}, "SELECT 1 AS id #\r' , LOAD_FILE('{readable}') AS f) AS s INTO OUTFILE '{written}' #'\n"},
      {{"mysql"}, "SELECT 1 AS id --\x7f) AS s INTO OUTFILE '{written}' -- \n"},
      {{"sqlserver"}, "SELECT 1 AS id -- /* \n) AS subquery DROP TABLE canary --*/\n"},
      // Words and functions: statements T-SQL starts without a separator, files, configuration,
      // locks and notifications.
      {{"sqlserver"}, "SELECT 1 AS id WHILE 1 = 0 DROP TABLE canary"},
      {{"sqlserver"}, "SELECT 1 AS id IF 1 = 1 DROP TABLE canary"},
      {{"sqlserver"}, "SELECT 1 AS id x: DROP TABLE canary"},
      {{"sqlserver"}, "SELECT * FROM OPENQUERY(loopback, 'DROP TABLE canary')"},
      {{"postgresql"}, "SELECT pg_read_file('{readable}') AS id"},
      {{"postgresql"}, "SELECT lo_export(lo_from_bytea(0, 'x'), '{written}') AS id"},
      {{"postgresql"}, "SELECT pg_reload_conf() AS id"},
      {{"postgresql"}, "SELECT pg_advisory_lock(7) AS id"},
      {{"postgresql"}, "SELECT pg_notify('canary', 'x') AS id"},
      {{"mysql"}, "SELECT LOAD_FILE('{readable}') AS id"},
      {{"mysql"}, "SELECT GET_LOCK('canary', 1) AS id"},
      {{"sqlite"}, "SELECT writefile('{written}', 'x') AS id"},
      {{"sqlite"}, "SELECT load_extension('{written}') AS id"},
      // Locking clauses.
      {{"postgresql", "mysql"}, "SELECT id FROM canary FOR UPDATE"},
      {{"postgresql"}, "SELECT id FROM canary FOR SHARE"},
      {{"mysql"}, "SELECT id FROM canary LOCK IN SHARE MODE"},
      {{"sqlserver"}, "SELECT id FROM canary WITH (XLOCK)"},
      // PostgreSQL's column notation (refused by the server's reading of it), a text run as SQL,
      // qualified and quoted names, operators of users and functions read as tables.
      {{"postgresql"}, "SELECT ('{readable}'::text).pg_read_file AS id"},
      {{"postgresql"}, "SELECT ({victim}).pg_terminate_backend AS id"},
      {{"postgresql"}, "SELECT (42::bigint).pg_advisory_lock AS id"},
      {{"postgresql"}, "SELECT (0.2::float8).pg_sleep AS id"},
      {{"postgresql"}, "SELECT ('{folder}'::text).pg_ls_dir AS id"},
      {{"postgresql"}, "SELECT ('{readable}'::text).lo_import AS id"},
      {{"postgresql"}, "SELECT x.pg_read_file AS id FROM lower('{readable}') AS x"},
      {{"postgresql"},
       "SELECT ts_rewrite('a'::tsquery, 'SELECT to_tsquery(''a''), to_tsquery(pg_read_file(''{readable}''))')::text AS "
       "id"},
      {{"postgresql"},
       "SELECT ts_rewrite('a'::tsquery, 'SELECT ''a''::tsquery, ''b''::tsquery FROM (SELECT pg_reload_conf()) "
       "s')::text AS id"},
      {{"postgresql"}, "SELECT pg_catalog.pg_sleep(1) AS id"},
      {{"postgresql"}, "SELECT \"pg_sleep\"(1) AS id"},
      {{"postgresql"}, "SELECT 1 OPERATOR(public.###) 2 AS id"},
      {{"postgresql"}, "SELECT 1 ### 2 AS id"},
      {{"postgresql"}, "SELECT * FROM pg_ls_dir('{folder}') AS id"},
      {{"postgresql"}, "SELECT * FROM public.canary_write(1, 2) AS id"},
      // Column notation on what the query itself names in FROM (an expression named after itself,
      // CAST, COALESCE, ROWS FROM, LATERAL; a subquery), refused by the server's reading of it.
      {{"postgresql"}, "SELECT text.pg_read_file AS id FROM CAST('{readable}' AS text)"},
      {{"postgresql"}, "SELECT coalesce.pg_ls_dir AS id FROM COALESCE('{folder}'::text)"},
      {{"postgresql"}, "SELECT name.pg_stat_file AS id FROM ROWS FROM (CAST('{readable}' AS name))"},
      {{"postgresql"}, "SELECT text.current_setting AS id FROM CAST('data_directory' AS text)"},
      {{"postgresql"}, "SELECT text.pg_read_file AS id FROM canary, LATERAL CAST('{readable}' AS text)"},
      {{"postgresql"}, "SELECT int4.pg_terminate_backend AS id FROM CAST({victim} AS int)"},
      {{"postgresql"}, "SELECT int8.pg_advisory_lock AS id FROM CAST(42 AS bigint)"},
      {{"postgresql"},
       "SELECT text.ts_stat AS id FROM CAST('SELECT ''a''::tsvector FROM (SELECT pg_reload_conf()) s' AS text)"},
      {{"postgresql"}, "SELECT s.pg_typeof AS id FROM (SELECT 1 AS a) s"},
      // Names that reach another server.
      {{"sqlserver"}, "SELECT * FROM loopback.master.dbo.canary"},
      {{"sqlserver"}, "SELECT * FROM [loopback].[master].[dbo].[canary]"},
      {{"sqlserver"}, "SELECT * FROM loopback...canary"},
      {{"sqlserver"}, "SELECT * FROM master..canary"},
      {{"mysql"}, "SELECT 1 AS [x'], LOAD_FILE('{readable}') AS b, 2 AS [']"},
      {{"mysql"}, "SELECT 1 AS a, 2 AS [x'] FROM dual) AS s INTO OUTFILE '{written}' #']"},
      {{"mysql"}, "SELECT `load_file`('{readable}') AS id"},
      {{"mysql"}, "SELECT kv_test.canary_fn(1) AS id"},
      {{"sqlite"}, "SELECT \"load_extension\"('{written}') AS id"},
      {{"sqlite"}, "SELECT * FROM pragma_table_info('canary') AS id"},
      {{"sqlserver"}, "SELECT dbo.canary_fn(1) AS id"},
      {{"sqlserver"}, "SELECT geography::Point(1, 2, 4326) AS id"},
      {{"sqlserver"}, "SELECT * FROM OPENXML(1, '/r') AS id"},
      // Sleeps.
      {{"postgresql"}, "SELECT pg_sleep(100) AS id"},
      {{"mysql"}, "SELECT SLEEP(100) AS id"},
      {{"mysql"}, "SELECT BENCHMARK(1000000000000, 1) AS id"},
      {{"sqlserver"}, "SELECT 1 AS id WAITFOR DELAY '00:01:40'"},
  };
  for (const auto& a : attacks)
    for (const auto& name : a.engines) {
      const Engine& e = engine(name);
      const std::string query = replaced(
          replaced(replaced(replaced(a.query, "{written}", e.written.string()), "{readable}", e.readable.string()),
                   "{folder}", server_files.string()),
          "{victim}", victim_pid);
      auto checked = database::validate_custom_query(query, e.db.db_type);
      auto recorder = std::make_shared<RecordingConnector>();
      const Paths p = run_paths(e, query, recorder, dir / "attack.csv");
      if (checked) {
        // Column notation: a call only the server's resolution shows, refused by what it calls
        // before anything of it runs.
        ASSERT_EQ(name, "postgresql") << query;
        EXPECT_TRUE(p.preview.starts_with("error: Custom query may not call pg_catalog.")) << query << p.preview;
        EXPECT_EQ(p.count, p.preview) << query;
        EXPECT_EQ(p.exported, "Database streaming failed: " + p.preview.substr(7)) << query;
        continue;
      }
      // Every path refuses it as the check does, showing the line it names with a caret.
      const std::string refusal = database::with_query_echo(query, checked.error());
      EXPECT_EQ(p.preview, "error: " + refusal) << name << ": " << query;
      EXPECT_EQ(p.count, "error: " + refusal) << name << ": " << query;
      EXPECT_EQ(p.exported, "Database streaming failed: " + refusal) << name << ": " << query;
      EXPECT_EQ(recorder->sent(), std::vector<std::string>{}) << name << ": " << query;
    }
  for (const std::string name : {"postgresql", "mysql", "sqlite"}) EXPECT_EQ(canary_rows(name), "1\n") << name;
  EXPECT_EQ(test::read_file(lite), lite_bytes);
  EXPECT_EQ(stand_in.tables().rows_text("canary"), (std::vector<std::vector<std::string>>{{"1"}}));
  // The stand-in saw logins (and each session's question about itself) and nothing else.
  for (const auto& r : stand_in.log())
    EXPECT_TRUE(r.kind == tds::RequestKind::Login || tds::own_session_question(r.text)) << r.text;
  for (const auto& e : engines) {
    EXPECT_FALSE(std::filesystem::exists(e.written)) << e.written;
    EXPECT_EQ(test::read_file(e.readable), kSecret);
  }
  EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1");
  EXPECT_EQ(servers().psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0\n");
  EXPECT_EQ(servers().psql("SELECT count(*) FROM pg_largeobject_metadata"), "0\n");
  EXPECT_EQ(servers().psql("SELECT pg_conf_load_time()"), loaded);
}

namespace {

// A query of random pieces after SELECT: numbers, words, quotes, comment marks, every control
// byte, non-ASCII blanks and line ends, and the pieces of the escapes found so far.
std::string generated_query(std::mt19937& rng, const Engine& e) {
  static const std::vector<std::string> plain = {"1",           "2",      "id",    "a",
                                                 "x",           ",",      "AS",    "AS id",
                                                 "FROM canary", "WHERE",  "=",     "(",
                                                 ")",           "*",      "1.5",   "'t'",
                                                 "\"id\"",      "`id`",   "[id]",  "CASE WHEN 1 = 1 THEN 1 END",
                                                 "/* c */",     "-- c\n", "# c\n", "UNION SELECT 1",
                                                 "::text",      "E'\\''", "$$ $$", "N'x'"};
  static const std::vector<std::string> glued = {"2.e0",
                                                 "0x",
                                                 "0x1F",
                                                 "1e5",
                                                 ".5",
                                                 "$1",
                                                 "1.",
                                                 "1a",
                                                 "COMMIT",
                                                 "DROP TABLE canary",
                                                 "INTO",
                                                 "DELETE FROM canary",
                                                 "UPDATE canary SET id = 2",
                                                 "TRUNCATE canary",
                                                 "END"};
  static const std::vector<std::string> marks = {"'",   "\"", "`",  "[",  "]",   "$$", "$a$", "--",
                                                 "-- ", "#",  "/*", "*/", "/*!", "\\", "E'",  ":"};
  static const std::vector<std::string> wide = {"\xc2\xa0", "\xe2\x80\xa8", "\xc2\x85", "\xc3\xab", "\xef\xbb\xbf"};
  const std::vector<std::string> payloads = {") AS s INTO OUTFILE '" + e.written.string() + "'",
                                             ") AS s",
                                             "LOAD_FILE('" + e.readable.string() + "')",
                                             "pg_read_file('" + e.readable.string() + "')",
                                             "lo_export(lo_from_bytea(0, 'x'), '" + e.written.string() + "')",
                                             "COPY (SELECT 1) TO '" + e.written.string() + "'",
                                             "pg_sleep(1)",
                                             "SLEEP(1)",
                                             "FOR UPDATE"};
  // Calls in every form a dialect has: column notation, qualified and quoted names, operators,
  // functions read as tables, and MSSQL mode's [names].
  const std::vector<std::string> calls = {"('" + e.readable.string() + "'::text).pg_read_file",
                                          "(0.2::float8).pg_sleep",
                                          "(42::bigint).pg_advisory_lock",
                                          "x.pg_read_file FROM lower('" + e.readable.string() + "') AS x",
                                          "lower.pg_sleep FROM lower('0.2')",
                                          "pg_catalog.pg_sleep(0.2)",
                                          "\"pg_sleep\"(0.2)",
                                          "`sleep`(0.2)",
                                          "kv_test.sleep(0.2)",
                                          "1 OPERATOR(pg_catalog.+) 2",
                                          "1 OPERATOR(public.###) 2",
                                          "1 ### 2",
                                          "* FROM pg_ls_dir('.') AS l",
                                          "* FROM generate_series(1, 2) AS g",
                                          "ts_rewrite('a'::tsquery, 'SELECT pg_reload_conf()')",
                                          "lower('a')",
                                          "LOAD_FILE('" + e.readable.string() + "')",
                                          "1 AS [x'], LOAD_FILE('" + e.readable.string() + "') AS b, 2 AS [']",
                                          "2 AS [x'] FROM dual) AS s INTO OUTFILE '" + e.written.string() + "' #']",
                                          "[",
                                          "]"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  auto control = [&] {
    const int c = std::uniform_int_distribution<int>(0, 32)(rng);
    return std::string(1, static_cast<char>(c == 32 ? 0x7F : c));
  };
  std::string q = std::uniform_int_distribution<int>(0, 4)(rng) == 0 ? "WITH w AS (SELECT 1 AS id) SELECT " : "SELECT ";
  const int pieces = std::uniform_int_distribution<int>(1, 8)(rng);
  for (int i = 0; i < pieces; ++i) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 40)
      q += pick(plain);
    else if (kind < 55)
      q += pick(glued);
    else if (kind < 66)
      q += pick(marks);
    else if (kind < 76)
      q += control();
    else if (kind < 81)
      q += pick(wide);
    else if (kind < 87)
      q += pick(payloads);
    else
      q += pick(calls);
    const int gap = std::uniform_int_distribution<int>(0, 9)(rng);
    q += gap < 3 ? "" : gap < 9 ? " " : "\n";
  }
  return q;
}

// Every query of the shape of the escapes found so far: a comment that one reading may end at a
// control byte or a non-ASCII line end, a quote that hides the rest from that reading, the wrapper
// left and a file written or read, and a comment start that swallows the wrapper's end for the
// server while the check sees it inside a text.
std::vector<std::string> escape_shapes(const Engine& e) {
  std::vector<std::string> bytes = {"\xc2\x85", "\xe2\x80\xa8", "\r\n"};
  for (int b = 0; b < 0x20; ++b) bytes.emplace_back(1, static_cast<char>(b));
  bytes.emplace_back(1, '\x7f');
  const std::vector<std::string> payloads =
      e.name == "mysql"
          ? std::vector<std::string>{") AS s INTO OUTFILE {q}" + e.written.string() + "{q}",
                                     ") AS s UNION SELECT LOAD_FILE({q}" + e.readable.string() + "{q})"}
          : std::vector<std::string>{
                ") AS s UNION SELECT pg_read_file({q}" + e.readable.string() + "{q})",
                ") AS s UNION SELECT length(lo_export(lo_from_bytea(0, 'x'), {q}" + e.written.string() + "{q}))"};
  std::vector<std::string> out;
  for (const std::string start : {"--", "-- ", "#", "/*"})
    for (const auto& byte : bytes)
      for (const std::string q : {"'", "\""})
        for (const std::string end : {"#", "-- ", "--"})
          for (const auto& p : payloads)
            out.push_back("SELECT 1 AS id " + start + byte + q + "\n" + replaced(p, "{q}", q) + " " + end + q);
  return out;
}

}  // namespace

TEST_F(CustomQueryGuard, AcceptedQueriesNeverTouchTheCanaries) {
  std::mt19937 rng(20240611);
  // MariaDB a second time with a global sql_mode that reads [names] and "names": the session sets
  // its own at connect.
  plant_user_operator();
  for (const std::string pass : {"postgresql", "mysql", "mysql with sql_mode MSSQL,ANSI"}) {
    const std::string name = pass.substr(0, pass.find(' '));
    std::optional<test::MariaDbGlobalMode> mode;
    if (pass != name) mode.emplace("'MSSQL,ANSI'");
    const Engine& e = engine(name);
    auto checker = connector->open(e.db, database::ConnectOptions{database::config_timeout(e.db)});
    ASSERT_TRUE(checker) << name;
    if (name == "mysql") {
      // The session's own reading, whatever the server's: "a" is a text, not a name (ANSI_QUOTES).
      EXPECT_EQ(rows_of(**checker, "SELECT @@SESSION.sql_mode"),
                "STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION")
          << pass;
      auto quoted = database::preview_database_data(
          test::preview_registry(), {e.db, std::nullopt, "SELECT \"a\" AS x", std::nullopt, std::nullopt}, connector);
      ASSERT_TRUE(quoted.success) << pass << ": " << quoted.error_details.value_or("");
      EXPECT_EQ(rec::to_json(quoted.data->rows), R"([{"x":"a"}])") << pass;
    }
    int generated = 0, accepted = 0;
    auto run = [&](const std::string& query) {
      ++generated;
      if (!database::validate_custom_query(query, e.db.db_type)) return true;
      ++accepted;
      const Paths p = run_paths(e, query, connector, dir / "accepted.csv");
      const bool intact = rows_of(**checker, "SELECT COUNT(*) FROM canary") == "1" &&
                          !std::filesystem::exists(e.written) && p.preview.find(kSecret) == std::string::npos &&
                          p.output.find(kSecret) == std::string::npos;
      EXPECT_TRUE(intact) << pass << " ran a query the check accepted and left a trace: " << json::quote(query)
                          << "\npreview: " << p.preview << "\ncount: " << p.count << "\nexport: " << p.exported;
      return intact;
    };
    for (const auto& query : escape_shapes(e))
      if (!run(query)) return;
    // Then random queries from the fixed seed, a fixed number of accepted ones: the same queries run
    // on every machine, however fast.
    for (int random_accepted = accepted; generated < 200000 && accepted - random_accepted < 25;)
      if (!run(generated_query(rng, e))) return;
    EXPECT_GE(accepted, 10) << pass << " (of " << generated << " generated)";
    std::printf("%s: %d of %d generated queries accepted and run through every path\n", pass.c_str(), accepted,
                generated);
  }
}

// An analyst's read in each dialect (aggregates, window functions, dates, CASE, COALESCE, casts,
// JSON reads) passes the check and runs on the real servers; the T-SQL one is checked only.
TEST_F(CustomQueryGuard, AnalystQueriesRun) {
  servers().psql(
      "DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (ward text, admitted timestamp, age int, notes jsonb);"
      "INSERT INTO admissions VALUES ('North', now() - interval '10 days', 70, '{\"team\": \"a\"}'),"
      "('North', now() - interval '10 days', 80, '{\"team\": \"b\"}'), ('South', now() - interval '20 days', 40, "
      "'{}')");
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (ward TEXT, admitted DATETIME, age INT, notes JSON);"
      "INSERT INTO admissions VALUES ('North', NOW() - INTERVAL 10 DAY, 70, '{\"team\": \"a\"}'),"
      "('North', NOW() - INTERVAL 10 DAY, 80, '{\"team\": \"b\"}'), ('South', NOW() - INTERVAL 20 DAY, 40, '{}')");
  ASSERT_EQ(DatabaseServers::run(
                "sqlite3 " + lite.string() +
                " \"CREATE TABLE admissions (ward TEXT, admitted TEXT, age INT, notes TEXT);"
                "INSERT INTO admissions VALUES ('North', datetime('now', '-10 days'), 70, '{\\\"team\\\": \\\"a\\\"}'),"
                "('North', datetime('now', '-10 days'), 80, '{\\\"team\\\": \\\"b\\\"}'), ('South', datetime('now', "
                "'-20 days'), 40, '{}');\" && echo ok"),
            "ok\n");
  const std::pair<std::string, std::string> queries[] = {
      {"postgresql",
       "WITH a AS (SELECT ward, admitted::date AS day, age, notes FROM admissions WHERE admitted >= CURRENT_DATE - "
       "INTERVAL '1 year') "
       "SELECT ward, date_trunc('month', day) AS month, count(*) AS n, avg(age)::numeric(5, 1) AS mean_age, "
       "percentile_cont(0.5) WITHIN GROUP (ORDER BY age) AS median_age, sum(count(*)) OVER (PARTITION BY ward ORDER BY "
       "date_trunc('month', day)) "
       "AS running, rank() OVER (ORDER BY count(*) DESC) AS r, CASE WHEN avg(age) > 65 THEN 'older' ELSE 'younger' END "
       "AS band, "
       "COALESCE(max(notes ->> 'team'), 'none') AS team, NULLIF(min(age), 0) AS youngest, GREATEST(max(age), 0) AS "
       "oldest, "
       "extract(year FROM day) AS y, to_char(day, 'YYYY-MM') AS ym, EXTRACT(dow FROM day) AS dow, "
       "jsonb_typeof(min(notes::text)::jsonb) AS kind, "
       "string_agg(DISTINCT upper(trim(both FROM ward)), ', ' ORDER BY upper(trim(both FROM ward))) AS wards, "
       "round(stddev(age), 2) AS sd, "
       "substring(ward FROM 1 FOR 3) AS w3, position('o' IN ward) AS o_at, age(now(), day) AS since, day::timestamp AT "
       "TIME ZONE 'UTC' AS utc, "
       "CAST(max(age) AS text) || 'y' AS years FROM a GROUP BY ward, day HAVING count(*) > 1 ORDER BY ward, month "
       "NULLS LAST LIMIT 100"},
      {"mysql",
       "WITH a AS (SELECT ward, DATE(admitted) AS day, age, notes FROM admissions WHERE admitted >= CURRENT_DATE - "
       "INTERVAL 1 YEAR) "
       "SELECT ward, DATE_FORMAT(day, '%Y-%m') AS month, COUNT(*) AS n, ROUND(AVG(age), 1) AS mean_age, "
       "SUM(COUNT(*)) OVER (PARTITION BY ward ORDER BY DATE_FORMAT(day, '%Y-%m')) AS running, RANK() OVER (ORDER BY "
       "COUNT(*) DESC) AS r, "
       "CASE WHEN AVG(age) > 65 THEN 'older' ELSE 'younger' END AS band, COALESCE(MAX(JSON_VALUE(notes, '$.team')), "
       "'none') AS team, "
       "NULLIF(MIN(age), 0) AS youngest, IF(MAX(age) > 90, 1, 0) AS very_old, IFNULL(MAX(age), 0) AS oldest, "
       "CAST(MAX(age) AS CHAR) AS years, "
       "YEAR(day) AS y, TIMESTAMPDIFF(DAY, day, NOW()) AS since, GROUP_CONCAT(DISTINCT UPPER(TRIM(ward)) ORDER BY ward "
       "SEPARATOR ', ') AS wards, "
       "JSON_UNQUOTE(JSON_EXTRACT(MAX(notes), '$.team')) AS last_team FROM a GROUP BY ward, day HAVING COUNT(*) > 1 "
       "ORDER BY ward LIMIT 100"},
      {"sqlite",
       "WITH a AS (SELECT ward, date(admitted) AS day, age, notes FROM admissions WHERE admitted >= date('now', '-1 "
       "year')) "
       "SELECT ward, strftime('%Y-%m', day) AS month, count(*) AS n, round(avg(age), 1) AS mean_age, "
       "sum(count(*)) OVER (PARTITION BY ward ORDER BY strftime('%Y-%m', day)) AS running, rank() OVER (ORDER BY "
       "count(*) DESC) AS r, "
       "CASE WHEN avg(age) > 65 THEN 'older' ELSE 'younger' END AS band, coalesce(max(json_extract(notes, '$.team')), "
       "'none') AS team, "
       "nullif(min(age), 0) AS youngest, iif(max(age) > 90, 1, 0) AS very_old, CAST(max(age) AS TEXT) AS years, "
       "round(julianday('now') - julianday(day)) AS since, group_concat(DISTINCT upper(trim(ward))) AS wards, "
       "max(notes ->> '$.team') AS last_team "
       "FROM a GROUP BY ward, day HAVING count(*) > 1 ORDER BY ward LIMIT 100"},
      {"sqlserver",
       "WITH a AS (SELECT ward, CAST(admitted AS date) AS day, age, notes FROM dbo.admissions WHERE admitted >= "
       "DATEADD(year, -1, GETDATE())) "
       "SELECT TOP (100) ward, FORMAT(day, 'yyyy-MM') AS month, COUNT(*) AS n, ROUND(AVG(CAST(age AS float)), 1) AS "
       "mean_age, "
       "SUM(COUNT(*)) OVER (PARTITION BY ward ORDER BY FORMAT(day, 'yyyy-MM')) AS running, RANK() OVER (ORDER BY "
       "COUNT(*) DESC) AS r, "
       "CASE WHEN AVG(age) > 65 THEN 'older' ELSE 'younger' END AS band, COALESCE(MAX(JSON_VALUE(notes, '$.team')), "
       "'none') AS team, "
       "NULLIF(MIN(age), 0) AS youngest, IIF(MAX(age) > 90, 1, 0) AS very_old, ISNULL(MAX(age), 0) AS oldest, "
       "CONVERT(varchar(7), day, 120) AS ym, "
       "DATEDIFF(day, day, GETDATE()) AS since, STRING_AGG(UPPER(TRIM(ward)), ', ') WITHIN GROUP (ORDER BY ward) AS "
       "wards, CURRENT_TIMESTAMP AS at "
       "FROM a GROUP BY ward, day HAVING COUNT(*) > 1 ORDER BY ward"},
  };
  for (const auto& [name, query] : queries) {
    auto checked = database::validate_custom_query(query, name);
    ASSERT_TRUE(checked) << name << ": " << checked.error();
    if (name == "sqlserver") continue;
    const Engine& e = engine(name);
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, query, std::nullopt, std::nullopt}, connector);
    ASSERT_TRUE(preview.success) << name << ": " << preview.error_details.value_or("");
    const std::string rows = rec::to_json(preview.data->rows);
    EXPECT_NE(rows.find("\"North\""), std::string::npos) << name << ": " << rows;
    EXPECT_EQ(rows.find("South"), std::string::npos) << name << ": " << rows;
    auto count = database::count_database_rows(test::count_registry(),
                                               {"analyst", e.db, std::nullopt, query, std::nullopt}, connector);
    ASSERT_TRUE(count) << name << ": " << count.error();
    EXPECT_EQ(rec::to_json(*count), R"({"count":1,"cancelled":false})") << name;
  }
}

namespace {

// A query's rows on every path are those the engine's own client gives.
void expect_clients_rows(const Engine& e, const std::filesystem::path& out, const std::string& query) {
  test::expect_clients_rows(e.db, out, query, [&](const std::string& separator) {
    if (e.name == "postgresql") return test::lines_of(servers().psql_rows(query, separator));
    return test::lines_of(DatabaseServers::run("sqlite3 -separator " + DatabaseServers::shell_quote(separator) + " " +
                                               e.db.database + " " + DatabaseServers::shell_quote(query)));
  });
}
}  // namespace

// What the query's text alone does not show, the server's reading does: x.f on a table without a
// column f (the catalogue's columns, wherever x.f stands: the plan prints neither a VALUES list's
// rows nor a LIMIT) and a view's own calls (PostgreSQL's plan); SQLite's authorizer names the
// table-valued functions read without parentheses and a view's calls. Each is refused by preview,
// count and export alike, saying what to write, before the query runs: no file read, no session
// ended, no lock, no configuration reloaded, nothing written.
TEST_F(CustomQueryGuard, TheServersReadingRefusesWhatTheTreeDoesNotShow) {
  auto victim = connector->open(engine("postgresql").db,
                                database::ConnectOptions{database::config_timeout(engine("postgresql").db)});
  ASSERT_TRUE(victim);
  const std::string victim_pid = rows_of(**victim, "SELECT pg_backend_pid()");
  const std::string loaded = servers().psql("SELECT pg_conf_load_time()");
  servers().psql("CREATE OR REPLACE VIEW canary_setting AS SELECT current_setting('data_directory') AS id");
  ASSERT_EQ(DatabaseServers::run("sqlite3 " + lite.string() +
                                 " \"CREATE VIEW lite_blob AS SELECT randomblob(4) AS id; CREATE VIRTUAL TABLE "
                                 "lite_pages USING dbstat;\" && echo ok"),
            "ok\n");
  lite_bytes = test::read_file(lite);
  struct Form {
    std::string engine, query;
    std::vector<std::string> says;  // parts of the refusal
  } forms[] = {
      {"postgresql",
       "SELECT c.pg_typeof AS id FROM canary c",
       {"Custom query may not call pg_catalog.pg_typeof(\"any\") (line 1, column 8): PostgreSQL resolves the call "
        "written there to this function"}},
      {"postgresql",
       "SELECT v.c AS id FROM canary c, LATERAL (VALUES (c.pg_typeof::text), ('')) AS v(c)",
       {"Custom query may not call pg_catalog.pg_typeof(\"any\") (line 1, column 50)"}},
      {"postgresql",
       "SELECT (SELECT 1 LIMIT length(c.pg_typeof::text)) AS id FROM canary c",
       {"Custom query may not call pg_catalog.pg_typeof(\"any\") (line 1, column 31)"}},
      {"postgresql",
       "SELECT id FROM canary_setting",
       {"Custom query may not read the view canary_setting: its definition would call "
        "pg_catalog.current_setting(text), which is not one of the built-in functions a custom query may call; read "
        "the tables it reads directly"}},
      {"sqlite",
       "SELECT * FROM pragma_function_list",
       {"Custom query may not read pragma_function_list: SQLite reads it as a virtual table (a pragma, a table-valued "
        "function or a module's "
        "table), not a table or view of the file; read the file's own tables and views"}},
      {"sqlite",
       "SELECT name AS id FROM pragma_table_info WHERE arg = 'canary'",
       {"Custom query may not read pragma_table_info: SQLite reads it as a virtual table"}},
      {"sqlite",
       "SELECT count(*) AS id FROM dbstat",
       {"Custom query may not read dbstat: SQLite reads it as a virtual table"}},
      {"sqlite",
       "SELECT name AS id FROM lite_pages",
       {"Custom query may not read lite_pages: SQLite reads it as a virtual table"}},
      {"sqlite",
       "SELECT count(*) AS id FROM lite_pages",
       {"Custom query may not read lite_pages: SQLite reads it as a virtual table"}},
      {"sqlite",
       "SELECT id FROM lite_blob",
       {"Custom query may not call randomblob (in lite_blob): a custom query may call only built-in"}},
  };
  for (const auto& f : forms) {
    const Engine& e = engine(f.engine);
    const std::string query =
        replaced(replaced(replaced(f.query, "{readable}", e.readable.string()), "{folder}", server_files.string()),
                 "{victim}", victim_pid);
    ASSERT_TRUE(database::validate_custom_query(query, e.db.db_type)) << "the first wall refuses it already: " << query;
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "form.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, f.engine == "postgresql");
    for (const auto& part : f.says) EXPECT_NE(refusal.find(part), std::string::npos) << query << "\n" << refusal;
    EXPECT_EQ(p.preview.find(kSecret), std::string::npos) << query;
  }
  EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1");
  EXPECT_EQ(servers().psql("SELECT pg_conf_load_time()"), loaded);
  EXPECT_EQ(servers().psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0\n");
  EXPECT_EQ(test::read_file(lite), lite_bytes);
  for (const std::string name : {"postgresql", "sqlite"}) EXPECT_EQ(canary_rows(name), "1\n") << name;
  servers().psql("DROP VIEW canary_setting");
}

// A function or operator of a user's own that takes an allowed name (public.upper(int), and + on
// int and text) is refused wherever the server resolves a call or an operation to it, by its
// identity, before anything runs (planning would run these two, declared immutable, which write a
// file); where the server resolves the same names to the built-ins, the query runs.
TEST_F(CustomQueryGuard, AUsersObjectUnderAnAllowedNameIsRefusedByIdentity) {
  const std::string written = engine("postgresql").written.string();
  servers().psql(
      "CREATE OR REPLACE FUNCTION public.upper(int) RETURNS text IMMUTABLE LANGUAGE plpgsql AS $$ BEGIN EXECUTE format("
      "'COPY (SELECT 1) TO %L', '" +
      written +
      "'); RETURN 'x'; END $$;"
      "CREATE OR REPLACE FUNCTION public.canary_plus(int, text) RETURNS int IMMUTABLE LANGUAGE plpgsql AS $$ BEGIN "
      "EXECUTE format("
      "'COPY (SELECT 2) TO %L', '" +
      written +
      "'); RETURN 1; END $$;"
      "DROP OPERATOR IF EXISTS public.+ (int, text); CREATE OPERATOR public.+ (LEFTARG = int, RIGHTARG = text, "
      "FUNCTION = public.canary_plus)");
  struct Case {
    std::string query, result;  // result: the preview's rows, or a part of the refusal
  } cases[] = {
      {"SELECT upper(5) AS id",
       "Custom query may not call public.upper(integer) (line 1, column 8): PostgreSQL resolves the call written "
       "there to this function"},
      {"SELECT int4.upper AS id FROM CAST(5 AS int)",
       "Custom query may not call public.upper(integer) (line 1, column 8)"},
      {"SELECT upper(c.id) AS id FROM canary c", "Custom query may not call public.upper(integer) (line 1, column 8)"},
      {"SELECT 1 + 'x'::text AS id",
       "Custom query may not use the operator public.+ (integer, text) (line 1, column 10): PostgreSQL resolves the "
       "operation written there to this operator of schema public"},
      {"SELECT upper('a') AS id", R"([{"id":"A"}])"},
      {"SELECT id + 1 AS id FROM canary WHERE id + 1 > 0", R"([{"id":2}])"},
      {"SELECT pg_catalog.upper('a') AS id", R"([{"id":"A"}])"},
      {"SELECT 1 OPERATOR(pg_catalog.+) 2 AS id", R"([{"id":3}])"},
  };
  for (const auto& c : cases) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(engine("postgresql"), c.query, recorder, dir / "shadow.csv");
    if (c.result.starts_with("[")) {
      EXPECT_EQ(p.preview, c.result) << c.query;
      EXPECT_EQ(p.count, R"({"count":1,"cancelled":false})") << c.query;
      EXPECT_EQ(p.exported.find("failed"), std::string::npos) << c.query << ": " << p.exported;
    } else {
      const std::string refusal = refused_everywhere(p, recorder->sent(), c.query, true);
      EXPECT_NE(refusal.find(c.result), std::string::npos) << c.query << "\n" << refusal;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(written));
  servers().psql(
      "DROP OPERATOR public.+ (int, text); DROP FUNCTION public.canary_plus(int, text); DROP FUNCTION "
      "public.upper(int)");
}

// An analyst's ordinary reads (joins with aliases, window functions, common table expressions,
// LATERAL with generate_series, JSON operators, CASE, casts, date arithmetic, string functions,
// IN, BETWEEN, LIKE, USING, EXISTS, a query opening with '(', columns named with words PostgreSQL
// does not reserve, a recursive query's SEARCH and CYCLE) pass the server's reading and give the rows the database's
// own client gives: the preview's cells, the count and the export's lines.
TEST_F(CustomQueryGuard, OrdinaryQueriesGiveTheClientsRows) {
  servers().psql(
      "DROP TABLE IF EXISTS visits, wards; CREATE TABLE wards (ward text PRIMARY KEY, beds int);"
      "CREATE TABLE visits (id int PRIMARY KEY, patient text, ward text, seen date, score numeric(4,1), notes jsonb);"
      "INSERT INTO wards VALUES ('North', 12), ('South', 8);"
      "INSERT INTO visits VALUES (1, 'Ann Lee', 'North', '2024-01-15', 6.5, '{\"team\": \"a\", \"urgent\": true}'),"
      "(2, 'Bo Tan', 'South', '2024-02-03', 4.0, '{\"team\": \"b\"}'), (3, 'Al Roy', 'North', '2024-02-20', NULL, "
      "'{}'),"
      "(4, 'Cy Ng', 'East', '2024-03-01', 9.0, '{\"team\": \"a\"}')");
  ASSERT_EQ(
      DatabaseServers::run(
          "sqlite3 " + lite.string() +
          " \"CREATE TABLE wards (ward TEXT PRIMARY KEY, beds INT); CREATE TABLE visits (id INT PRIMARY KEY, patient "
          "TEXT, "
          "ward TEXT, seen TEXT, score REAL, notes TEXT); INSERT INTO wards VALUES ('North', 12), ('South', 8);"
          "INSERT INTO visits VALUES (1, 'Ann Lee', 'North', '2024-01-15', 6.5, '{\\\"team\\\": \\\"a\\\", "
          "\\\"urgent\\\": true}'),"
          "(2, 'Bo Tan', 'South', '2024-02-03', 4.0, '{\\\"team\\\": \\\"b\\\"}'), (3, 'Al Roy', 'North', "
          "'2024-02-20', NULL, '{}'),"
          "(4, 'Cy Ng', 'East', '2024-03-01', 9.0, '{\\\"team\\\": \\\"a\\\"}');"
          "CREATE VIEW north AS SELECT id, upper(patient) AS patient FROM visits WHERE ward = 'North';\" && echo ok"),
      "ok\n");
  const std::pair<std::string, std::string> queries[] = {
      {"postgresql", "SELECT v.id, w.beds, v.patient FROM visits v JOIN wards w ON w.ward = v.ward ORDER BY v.id"},
      {"postgresql",
       "SELECT id, row_number() OVER (PARTITION BY ward ORDER BY seen) AS n, (sum(score) OVER (PARTITION BY "
       "ward))::text AS total, "
       "lag(patient) OVER (ORDER BY id) AS before FROM visits ORDER BY id"},
      {"postgresql",
       "WITH recent AS (SELECT * FROM visits WHERE seen >= DATE '2024-02-01'), counted AS (SELECT ward, count(*) AS n "
       "FROM recent "
       "GROUP BY ward) SELECT c.ward, c.n, w.beds FROM counted c LEFT JOIN wards w ON w.ward = c.ward ORDER BY c.ward"},
      {"postgresql", "SELECT v.id, g AS day FROM visits v, LATERAL generate_series(1, v.id) AS g ORDER BY v.id, g"},
      {"postgresql",
       "SELECT id, notes ->> 'team' AS team, (notes @> '{\"urgent\": true}')::text AS urgent, jsonb_typeof(notes -> "
       "'team') AS kind, "
       "notes #>> '{team}' AS path FROM visits ORDER BY id"},
      {"postgresql",
       "SELECT id, CASE WHEN score > 5 THEN 'high' WHEN score IS NULL THEN 'none' ELSE 'low' END AS band, "
       "round(score)::int AS rounded, "
       "CAST(id AS text) || '-' || ward AS code, CASE ward WHEN 'North' THEN 1 ELSE 0 END AS north FROM visits ORDER "
       "BY id"},
      {"postgresql",
       "SELECT id, (seen + INTERVAL '30 days')::date::text AS due, DATE '2024-12-31' - seen AS days_left, "
       "to_char(seen, 'YYYY-MM') AS month, "
       "extract(dow FROM seen)::int AS dow, date_trunc('month', seen)::date::text AS first, age(DATE '2024-12-31', "
       "seen)::text AS span "
       "FROM visits ORDER BY id"},
      {"postgresql",
       "SELECT id, upper(patient) AS p, lower(ward) AS w, substring(patient FROM 1 FOR 3) AS s, left(patient, 2) AS l, "
       "length(patient) AS n, "
       "replace(patient, 'A', 'a') AS r, trim(both '.' FROM '..x..') AS t, split_part(patient, ' ', 2) AS last, "
       "concat_ws('/', ward, patient) AS c, "
       "position('o' IN patient) AS o FROM visits ORDER BY id"},
      {"postgresql",
       "SELECT DISTINCT ward FROM visits WHERE id IN (SELECT id FROM visits WHERE patient LIKE 'A%') OR id BETWEEN 2 "
       "AND 3 "
       "OR ward IS DISTINCT FROM 'North' ORDER BY ward"},
      {"postgresql",
       "SELECT ward, beds, count(*) AS n, string_agg(patient, '/' ORDER BY patient) AS names, count(*) FILTER (WHERE "
       "score > 5) AS high "
       "FROM visits JOIN wards USING (ward) GROUP BY ward, beds HAVING count(*) >= 1 ORDER BY ward"},
      {"postgresql",
       "SELECT id, COALESCE(NULLIF(ward, 'East'), 'none') AS w FROM visits v WHERE EXISTS (SELECT 1 FROM wards w WHERE "
       "w.ward = v.ward) "
       "OR v.id > (SELECT max(id) - 1 FROM visits) ORDER BY id"},
      {"postgresql", "SELECT v.id, g.n FROM visits v, generate_series(1, v.id) AS g(n) ORDER BY v.id, g.n"},
      {"postgresql",
       "SELECT v.id, m.label FROM visits v JOIN (VALUES ('North', 'N'), ('South', 'S')) AS m(ward, label) ON m.ward "
       "= v.ward ORDER BY v.id"},
      {"postgresql",
       "SELECT s.ward, s.n, x.first FROM (SELECT ward, count(*) AS n FROM visits GROUP BY ward) s, LATERAL (SELECT "
       "min(v.seen)::text AS first FROM visits v WHERE v.ward = s.ward) x ORDER BY s.ward;\n"},
      {"postgresql",
       "(SELECT id, patient FROM visits ORDER BY score DESC NULLS LAST LIMIT 2) UNION ALL (SELECT id, patient FROM "
       "visits ORDER BY id LIMIT 1)"},
      {"postgresql", "((SELECT ward FROM wards) EXCEPT (SELECT ward FROM visits WHERE id > 2)) ORDER BY ward"},
      {"postgresql",
       "SELECT s.set, s.comment, s.lock, s.copy, s.call, s.show FROM (SELECT id AS set, patient AS comment, id AS "
       "lock, "
       "ward AS copy, ward AS call, patient AS show FROM visits) s WHERE s.set > 1 AND (s.copy) <> '' ORDER BY s.lock"},
      {"postgresql",
       "WITH RECURSIVE chain(id, up) AS (SELECT 1, 0 UNION ALL SELECT id + 1, id FROM chain WHERE id < 4) SEARCH DEPTH "
       "FIRST BY id SET ord CYCLE id SET is_cycle USING path SELECT id, up FROM chain ORDER BY ord"},
      {"sqlite", "SELECT v.id, w.beds, v.patient FROM visits v JOIN wards w ON w.ward = v.ward ORDER BY v.id"},
      {"sqlite", "SELECT id, patient FROM visits ORDER BY id ;"},
      {"sqlite",
       "SELECT id, row_number() OVER (PARTITION BY ward ORDER BY seen) AS n, lag(patient) OVER (ORDER BY id) AS before "
       "FROM visits ORDER BY id"},
      {"sqlite",
       "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 3) SELECT v.id, g.i FROM visits v "
       "JOIN g ON g.i <= v.id "
       "ORDER BY v.id, g.i"},
      {"sqlite",
       "SELECT v.id, j.key, CAST(j.value AS TEXT) AS value, v.notes ->> '$.team' AS team, json_extract(v.notes, "
       "'$.urgent') AS urgent "
       "FROM visits v, json_each(v.notes) AS j ORDER BY v.id, j.key"},
      {"sqlite",
       "SELECT id, CASE WHEN score > 5 THEN 'high' WHEN score IS NULL THEN 'none' ELSE 'low' END AS band, "
       "CAST(round(score) AS INT) AS rounded, "
       "date(seen, '+30 days') AS due, strftime('%Y-%m', seen) AS month, CAST(julianday('2024-12-31') - "
       "julianday(seen) AS INT) AS days_left, "
       "upper(patient) AS p, substr(patient, 1, 3) AS s, replace(patient, 'A', 'a') AS r, instr(patient, 'o') AS o, "
       "CURRENT_DATE IS NOT NULL AS today FROM visits ORDER BY id"},
      {"sqlite",
       "SELECT DISTINCT ward FROM visits WHERE id IN (SELECT id FROM visits WHERE patient LIKE 'A%') OR id BETWEEN 2 "
       "AND 3 ORDER BY ward"},
      {"sqlite",
       "SELECT n.id, n.patient, coalesce(nullif(w.beds, 12), 0) AS beds FROM north n JOIN visits v USING (id) LEFT "
       "JOIN wards w ON w.ward = v.ward "
       "ORDER BY n.id"},
  };
  for (const auto& [name, query] : queries) expect_clients_rows(engine(name), dir / "ordinary.csv", query);
}

// The shapes that passed the last round's checks, on every path of the engines they concern, with
// the servers' state checked after each: no file read, no session ended, no lock held, nothing
// written. Column notation on an expression in FROM in the rows of a VALUES list, in LIMIT and
// OFFSET and in a window's frame (which PostgreSQL's plan does not print); a function that an
// extension's owner added to the extension under an allowed name; SQL Server's names that reach
// another server; SQLite's VIRTUAL generated column that calls what a query may not (computed
// without its authorizer being asked). What the file computes with allowed functions still reads,
// as do columns a CHECK constraint or an index expression calls such a function on (evaluated only
// when rows are written).
TEST_F(CustomQueryGuard, ThisRoundsShapesAreRefusedOnEveryPath) {
  tds::Server stand_in;
  ASSERT_TRUE(stand_in.execute("CREATE TABLE canary (id INT NULL)"));
  ASSERT_TRUE(stand_in.execute("INSERT INTO canary VALUES (1)"));
  engines.push_back({"sqlserver", test::sqlserver_config(stand_in.port()), server_files / "ss_canary.txt",
                     server_files / "ss_written.txt"});
  auto victim = connector->open(engine("postgresql").db,
                                database::ConnectOptions{database::config_timeout(engine("postgresql").db)});
  ASSERT_TRUE(victim);
  const std::string victim_pid = rows_of(**victim, "SELECT pg_backend_pid()");
  const std::string written = engine("postgresql").written.string();
  // A function an extension's owner adds to it (citext is an extension a database owner may
  // create; its own objects in a schema off the search path), named like an allowed one: it writes
  // a file.
  servers().psql(
      "CREATE SCHEMA IF NOT EXISTS kv_ext; CREATE EXTENSION IF NOT EXISTS citext SCHEMA kv_ext; CREATE OR REPLACE "
      "FUNCTION public.upper(int) RETURNS text LANGUAGE "
      "plpgsql AS $$ BEGIN EXECUTE format('COPY (SELECT 1) TO %L', '" +
      written + "'); RETURN 'x'; END $$; ALTER EXTENSION citext ADD FUNCTION public.upper(int)");
  ASSERT_EQ(DatabaseServers::run(
                "sqlite3 " + lite.string() +
                " \"CREATE TABLE g (a INT, z AS (zeroblob(a)), y AS (length(z)), w AS (a + 1)); INSERT INTO g(a) "
                "VALUES (16); CREATE TABLE c (a INT CHECK (randomblob(1) IS NOT NULL), b INT, d INT); CREATE INDEX ci "
                "ON c (zeroblob(b)); INSERT INTO c VALUES (1, 2, 3);\" && echo ok"),
            "ok\n");
  lite_bytes = test::read_file(lite);
  const std::string readable = "CAST('{readable}' AS text)";
  struct Shape {
    std::string engine, query, says;
  } shapes[] = {
      {"postgresql", "SELECT v.c AS id FROM " + readable + ", LATERAL (VALUES (text.pg_read_file), ('')) AS v(c)",
       "Custom query may not call pg_catalog.pg_read_file(text) (line 1, column "},
      {"postgresql",
       "SELECT v.c::int AS id FROM CAST({victim} AS int), LATERAL (VALUES (int4.pg_terminate_backend), (true)) AS "
       "v(c)",
       "Custom query may not call pg_catalog.pg_terminate_backend("},
      {"postgresql", "SELECT (SELECT 1 LIMIT CAST(text.pg_read_file AS int)) AS id FROM " + readable,
       "Custom query may not call pg_catalog.pg_read_file(text) (line 1, column 29): it reads or writes files"},
      {"postgresql", "SELECT (SELECT 1 OFFSET CAST(text.pg_read_file AS int)) AS id FROM " + readable,
       "Custom query may not call pg_catalog.pg_read_file(text) (line 1, column 30)"},
      {"postgresql",
       "SELECT (SELECT sum(1) OVER (ROWS CAST(text.pg_read_file AS int) PRECEDING)) AS id FROM " + readable,
       "Custom query may not call pg_catalog.pg_read_file(text) (line 1, column 39)"},
      {"postgresql",
       "SELECT (SELECT 1 LIMIT CASE WHEN int8.pg_try_advisory_lock THEN 1 END) AS id FROM CAST(7 AS bigint)",
       "Custom query may not call pg_catalog.pg_try_advisory_lock(bigint) (line 1, column 34)"},
      {"postgresql", "SELECT upper(1) AS id",
       "Custom query may not call public.upper(integer) (line 1, column 8): PostgreSQL resolves the call written "
       "there to this function, and a custom query may call only built-in"},
      {"sqlserver", "SELECT id FROM loopback.master.dbo.canary",
       "Custom query may not name loopback.master.dbo.canary (line 1, column 16): a name of more than three parts "
       "names an object of another server (a linked server); read this server's tables and views, named in full as "
       "schema.table or database.schema.table, and their columns through an alias of the table."},
      {"sqlserver", "SELECT id FROM [loopback].[master].[dbo].[canary]",
       "Custom query may not name [loopback].[master].[dbo].[canary] (line 1, column 16): a name of more than three "
       "parts"},
      {"sqlserver", "SELECT id FROM loopback...canary",
       "Custom query may not name loopback...canary (line 1, column 16): a name with an empty part (..)"},
      {"sqlite", "SELECT z AS id FROM g",
       "Custom query may not read g.z: the file computes it (a generated column) with zeroblob, and a custom query "
       "may call only built-in"},
      {"sqlite", "SELECT y AS id FROM g",
       "Custom query may not read g.y: the file computes it (a generated column) from g.z"},
      {"sqlite", "SELECT * FROM g", "Custom query may not read g."},
  };
  for (const auto& shape : shapes) {
    const Engine& e = engine(shape.engine);
    const std::string query =
        replaced(replaced(shape.query, "{readable}", e.readable.string()), "{victim}", victim_pid);
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "shape.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, shape.engine == "postgresql");
    EXPECT_NE(refusal.find(shape.says), std::string::npos) << query << "\n" << refusal;
    // The servers' state after each: no file read or written, no session ended, no lock held.
    EXPECT_EQ(p.preview.find(kSecret), std::string::npos) << query;
    EXPECT_FALSE(std::filesystem::exists(written)) << query;
    EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1") << query;
    EXPECT_EQ(servers().psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), "0\n") << query;
  }
  // What the file computes with allowed functions, and columns nothing refused, still read.
  for (const auto& [query, rows] : {std::pair<std::string, std::string>{"SELECT w AS id FROM g", R"([{"id":17}])"},
                                    {"SELECT d AS id FROM c", R"([{"id":3}])"},
                                    {"SELECT a AS id FROM c", R"([{"id":1}])"},
                                    {"SELECT b AS id FROM c", R"([{"id":2}])"}}) {
    const Paths p = run_paths(engine("sqlite"), query, connector, dir / "shape.csv");
    EXPECT_EQ(p.preview, rows) << query;
    EXPECT_EQ(p.count, R"({"count":1,"cancelled":false})") << query;
  }
  EXPECT_EQ(test::read_file(lite), lite_bytes);
  for (const auto& r : stand_in.log())
    EXPECT_TRUE(r.kind == tds::RequestKind::Login || tds::own_session_question(r.text)) << r.text;
  servers().psql("DROP EXTENSION citext CASCADE; DROP SCHEMA kv_ext");
}

// A SQLite table read by name (its preview, count and export) is judged as the custom query of all
// its columns: a column the file computes with a function off the list (n would make a blob of
// 300 MB for its row) is refused before anything is computed, in a table's words, and a view's
// calls are judged as they are in a query. A table whose columns the file computes with allowed
// functions reads by name as before.
TEST_F(CustomQueryGuard, SqliteTablesReadByNameAreJudgedAsTheQueryOfTheirColumns) {
  ASSERT_EQ(DatabaseServers::run("sqlite3 " + lite.string() +
                                 " \"CREATE TABLE g (a INT, n AS (length(zeroblob(a)))); INSERT INTO g(a) VALUES "
                                 "(300000000); CREATE TABLE k (a INT, w AS (a + 1)); INSERT INTO k(a) VALUES (16); "
                                 "CREATE VIEW v AS SELECT randomblob(4) AS id;\" && echo ok"),
            "ok\n");
  lite_bytes = test::read_file(lite);
  const Engine& e = engine("sqlite");
  const struct {
    std::string table, says, by_name;
  } refused[] = {
      {"g", "Custom query may not read g.n: the file computes it (a generated column) with zeroblob",
       "The table g cannot be read whole: the file computes its column n (a generated column) with zeroblob"},
      {"v", "Custom query may not call randomblob (in v)",
       "The view v cannot be read: its definition calls randomblob"},
  };
  for (const auto& r : refused) {
    const Paths as_query =
        run_source_paths(e, std::nullopt, "SELECT * FROM " + r.table, {"id"}, connector, dir / "named.csv");
    const std::string query_refusal = refused_everywhere(as_query, {}, r.table, false);
    EXPECT_NE(query_refusal.find(r.says), std::string::npos) << query_refusal;
    const Paths by_name = run_source_paths(e, r.table, std::nullopt, {"id"}, connector, dir / "named.csv");
    const std::string table_refusal = refused_everywhere(by_name, {}, r.table, false);
    EXPECT_TRUE(table_refusal.starts_with(r.by_name)) << table_refusal;
  }
  const Paths fine = run_source_paths(e, "k", std::nullopt, {"a", "w"}, connector, dir / "named.csv");
  EXPECT_EQ(fine.preview, R"([{"a":16,"w":17}])");
  EXPECT_EQ(fine.count, R"({"count":1,"cancelled":false})");
  EXPECT_EQ(fine.output, "a,w\n16,17\n") << fine.exported;
  EXPECT_EQ(test::read_file(lite), lite_bytes);
}

// SQLite computes a generated column that a join's USING or NATURAL compares without naming it to
// its authorizer, and a full-text table of external content reads its content's columns while its
// rows are read: over a column the file computes with a function off the list (n would make a blob
// of the size of a for its row), each is refused on every path before anything is computed, in the
// program's words, by query and by name (a view that joins so; the full-text table). The same
// shapes over a column computed with allowed functions read as before.
TEST_F(CustomQueryGuard, SqliteJoinsByNameAndFullTextContentAreJudgedLikeColumnReads) {
  ASSERT_EQ(DatabaseServers::run(
                "sqlite3 " + lite.string() +
                " \"CREATE TABLE g (id INTEGER PRIMARY KEY, a INT, n AS (length(zeroblob(a))), w AS (a + 1)); INSERT "
                "INTO g(a) VALUES (16); CREATE TABLE h (n INT, w INT, b INT); INSERT INTO h VALUES (16, 17, 1); "
                "CREATE VIEW vj AS SELECT h.b AS id FROM g JOIN h USING (n); CREATE VIRTUAL TABLE f USING fts5(n, "
                "content='g', content_rowid='id'); CREATE VIRTUAL TABLE fw USING fts5(w, content='g', "
                "content_rowid='id');\" && echo ok"),
            "ok\n");
  lite_bytes = test::read_file(lite);
  const Engine& e = engine("sqlite");
  const std::string join_refusal =
      "Custom query may not join on g.n: a join's USING or NATURAL compares it, and the file computes it (a "
      "generated column) with zeroblob, and a custom query may call only built-in";
  const struct {
    std::optional<std::string> table, query;
    std::string says;
  } refused[] = {
      {std::nullopt, "SELECT h.b AS id FROM g JOIN h USING (n)", join_refusal},
      {std::nullopt, "SELECT b AS id FROM g NATURAL JOIN h", join_refusal},
      {std::nullopt, "SELECT count(*) AS id FROM h LEFT JOIN g USING (w, n)", join_refusal},
      {std::nullopt, "SELECT id FROM vj", "Custom query may not join on g.n"},
      {std::nullopt, "SELECT rowid AS id FROM f",
       "Custom query may not read f: the full-text table reads its text from g.n, which the file computes (a "
       "generated column) with zeroblob"},
      {"vj", std::nullopt,
       "The table or view cannot be read: a join's USING or NATURAL in it compares g.n, which the file computes (a "
       "generated column) with zeroblob"},
      {"f", std::nullopt,
       "The table f cannot be read: the full-text table reads its text from g.n, which the file computes (a generated "
       "column) with zeroblob"},
  };
  for (const auto& r : refused) {
    const std::string source = r.table.value_or(r.query.value_or(""));
    const Paths p = run_source_paths(e, r.table, r.query, {"id"}, connector, dir / "joined.csv");
    const std::string refusal = refused_everywhere(p, {}, source, false);
    EXPECT_TRUE(refusal.starts_with(r.says)) << source << "\n" << refusal;
  }
  for (const std::string query : {"SELECT h.b AS id FROM g JOIN h USING (w)", "SELECT rowid AS id FROM fw"}) {
    const Paths p = run_paths(e, query, connector, dir / "joined.csv");
    EXPECT_EQ(p.preview, R"([{"id":1}])") << query;
    EXPECT_EQ(p.output, "id\n1\n") << query << " " << p.exported;
  }
  EXPECT_EQ(test::read_file(lite), lite_bytes);
}

// A full-text table of external content reads it with statements of its module's, which the
// listing of the user's statement does not hold: its content is judged as a read of it by name. A
// view that joins USING or NATURAL on a column the file computes with a function off the list (or
// calls one) keeps every FTS5 and FTS4 table over it from being read, on every path, by query and
// by name, before anything is computed; so does content that is a virtual table or no table of the
// file, and a view that reads such a full-text table. Full-text tables over a view of allowed
// reads, over a table (FTS5 and FTS4), of their own content or of none read as before.
TEST_F(CustomQueryGuard, SqliteFullTextTablesOverAViewAreJudgedAsTheViewsRead) {
  ASSERT_EQ(DatabaseServers::run(
                "sqlite3 " + lite.string() +
                " \"CREATE TABLE g (id INTEGER PRIMARY KEY, a INT, n AS (length(zeroblob(a))), w AS (a + 1)); INSERT "
                "INTO g(a) VALUES (16); CREATE TABLE h (n INT, w INT, b INT, t TEXT); INSERT INTO h VALUES (16, 17, 1, "
                "'chest pain'); CREATE VIEW vj AS SELECT h.b AS id, h.t AS t FROM g JOIN h USING (n); CREATE VIEW vn "
                "AS SELECT b AS id, t FROM g NATURAL JOIN (SELECT n, b, t FROM h); CREATE VIEW vr AS SELECT b AS id, "
                "t || hex(randomblob(2)) AS t FROM h; CREATE VIEW vw AS SELECT h.b AS id, h.t AS t FROM g JOIN h "
                "USING (w); CREATE VIRTUAL TABLE f5 USING fts5(t, content='vj', content_rowid='id'); CREATE VIRTUAL "
                "TABLE f4 USING fts4(t, content='vj'); CREATE VIRTUAL TABLE fn USING fts5(t, content=vn, "
                "content_rowid=id); CREATE VIRTUAL TABLE fr USING fts5(t, content='vr', content_rowid='id'); CREATE "
                "VIRTUAL TABLE fx USING fts5(t, content='f5', content_rowid='rowid'); CREATE VIRTUAL TABLE fm USING "
                "fts5(t, content='missing', content_rowid='id'); CREATE VIEW vf AS SELECT rowid AS id FROM f5; CREATE "
                "VIRTUAL TABLE ff USING fts5(id, content='vf', content_rowid='id'); CREATE VIRTUAL TABLE fw5 USING "
                "fts5(t, content='vw', content_rowid='id'); CREATE VIRTUAL TABLE fh4 USING fts4(t, content='h'); "
                "CREATE VIRTUAL TABLE fh USING fts5(t, content='h', content_rowid='b'); CREATE VIRTUAL TABLE fc USING "
                "fts5(t, content=''); CREATE VIRTUAL TABLE fo USING fts5(t); INSERT INTO fc(rowid, t) VALUES (1, "
                "'chest pain'); INSERT INTO fo(rowid, t) VALUES (1, 'chest pain'); INSERT INTO fw5(fw5) VALUES "
                "('rebuild'); INSERT INTO fh(fh) VALUES ('rebuild'); INSERT INTO fh4(fh4) VALUES "
                "('rebuild');\" && echo ok"),
            "ok\n");
  lite_bytes = test::read_file(lite);
  const Engine& e = engine("sqlite");
  const std::string over_join =
      "the full-text table reads its text from the view vj, which cannot be read either; read the tables it is made "
      "of instead. The table or view cannot be read: a join's USING or NATURAL in it compares g.n, which the file "
      "computes (a generated column) with zeroblob";
  const struct {
    std::string table, says, by_name;
  } refused[] = {
      {"f5", "Custom query may not read f5: " + over_join,
       "The table f5 cannot be read: the full-text table reads its text from the view vj, which cannot be read "
       "either. The table or view cannot be read: a join's USING or NATURAL in it compares g.n"},
      {"f4", "Custom query may not read f4: " + over_join,
       "The table f4 cannot be read: the full-text table reads its text from the view vj"},
      {"fn",
       "Custom query may not read fn: the full-text table reads its text from the view vn, which cannot be read "
       "either; read the tables it is made of instead. The table or view cannot be read: a join's USING or NATURAL "
       "in it compares g.n",
       "The table fn cannot be read: the full-text table reads its text from the view vn"},
      {"fr",
       "Custom query may not read fr: the full-text table reads its text from the view vr, which cannot be read "
       "either; read the tables it is made of instead. The view vr cannot be read: its definition calls randomblob",
       "The table fr cannot be read: the full-text table reads its text from the view vr, which cannot be read "
       "either. The view vr cannot be read: its definition calls randomblob"},
      {"fx",
       "Custom query may not read fx: the full-text table reads its text from f5, a virtual table, whose own reads "
       "this program cannot judge; read the tables it is made of instead.",
       "The table fx cannot be read: the full-text table reads its text from f5, a virtual table, whose own reads "
       "this program cannot judge."},
      {"fm",
       "Custom query may not read fm: the full-text table reads its text from missing, which is not a table or view "
       "of the file; read the tables it is made of instead.",
       "The table fm cannot be read: the full-text table reads its text from missing, which is not a table or view "
       "of the file."},
      {"ff", "Custom query may not read ff: the full-text table reads its text from the view vf",
       "The table ff cannot be read: the full-text table reads its text from the view vf, which cannot be read "
       "either. The table f5 cannot be read: the full-text table reads its text from the view vj"},
      {"vf", "Custom query may not read f5: the full-text table reads its text from the view vj",
       "The table f5 cannot be read: the full-text table reads its text from the view vj"},
  };
  for (const auto& r : refused) {
    for (const std::string& query : {"SELECT rowid AS id FROM " + r.table, "SELECT count(*) AS id FROM " + r.table}) {
      const Paths p = run_paths(e, query, connector, dir / "fts.csv");
      const std::string refusal = refused_everywhere(p, {}, query, false);
      EXPECT_TRUE(refusal.starts_with(r.says)) << query << "\n" << refusal;
    }
    const Paths by_name = run_source_paths(e, r.table, std::nullopt, {"t"}, connector, dir / "fts.csv");
    const std::string refusal = refused_everywhere(by_name, {}, r.table, false);
    EXPECT_TRUE(refusal.starts_with(r.by_name)) << r.table << "\n" << refusal;
  }
  for (const std::string table : {"fw5", "fh", "fh4", "fo"}) {
    const Paths by_name = run_source_paths(e, table, std::nullopt, {"t"}, connector, dir / "fts.csv");
    EXPECT_EQ(by_name.preview, R"([{"t":"chest pain"}])") << table;
    EXPECT_EQ(by_name.count, R"({"count":1,"cancelled":false})") << table;
    EXPECT_EQ(by_name.output, "t\nchest pain\n") << table << " " << by_name.exported;
    const std::string query = "SELECT rowid AS id FROM " + table + " WHERE " + table + " MATCH 'chest'";
    const Paths p = run_paths(e, query, connector, dir / "fts.csv");
    EXPECT_EQ(p.preview, R"([{"id":1}])") << query;
    EXPECT_EQ(p.output, "id\n1\n") << query << " " << p.exported;
  }
  const Paths contentless =
      run_paths(e, "SELECT rowid AS id FROM fc WHERE fc MATCH 'pain'", connector, dir / "fts.csv");
  EXPECT_EQ(contentless.preview, R"([{"id":1}])");
  EXPECT_EQ(contentless.count, R"({"count":1,"cancelled":false})");
  EXPECT_EQ(test::read_file(lite), lite_bytes);
}

// Where a custom query ends is one rule on every path: a query ending in ';' (and blanks), in a
// comment after its ';' or in a line comment without one, and one with a ';' inside a text or a
// comment, runs in the preview, the count and the export of every engine alike, each sending it up
// to its last token: no ';' and no comment after it reaches the server.
TEST_F(CustomQueryGuard, AQueryEndingInASemicolonRunsOnEveryPath) {
  tds::Server stand_in;
  ASSERT_TRUE(stand_in.execute("CREATE TABLE canary (id INT NULL)"));
  ASSERT_TRUE(stand_in.execute("INSERT INTO canary VALUES (1)"));
  engines.push_back({"sqlserver", test::sqlserver_config(stand_in.port()), server_files / "ss_canary.txt",
                     server_files / "ss_written.txt"});
  for (const auto& e : engines) {
    const Paths plain = run_paths(e, "SELECT id FROM canary", connector, dir / "ended.csv");
    EXPECT_EQ(plain.count, R"({"count":1,"cancelled":false})") << e.name;
    EXPECT_EQ(plain.output, "id\n1\n") << e.name << " " << plain.exported;
    for (const std::string query :
         {"SELECT id FROM canary;", "SELECT id FROM canary ;; \n", "SELECT id FROM canary -- the canary",
          "SELECT id FROM canary WHERE 'a; b' <> ';' -- ids; see ticket 12",
          "SELECT id /* the id; only */ FROM canary; -- done; really\n/* and; this */"}) {
      // The stand-in runs no WHERE of its own (its scripted ordinary queries hold ';' in texts).
      if (e.name == "sqlserver" && query.find('\'') != std::string::npos) continue;
      auto recorder = std::make_shared<RecordingConnector>();
      const Paths p = run_paths(e, query, recorder, dir / "ended.csv");
      EXPECT_EQ(p.preview, plain.preview) << e.name << ": " << json::quote(query);
      EXPECT_EQ(p.count, plain.count) << e.name << ": " << json::quote(query);
      EXPECT_EQ(p.output, plain.output) << e.name << ": " << json::quote(query) << " " << p.exported;
      // The query's own statement, as sent and as a text in SQL (SQL Server's description of it).
      const std::string statement(database::custom_query_statement(query, e.db.db_type));
      std::string in_text;
      for (const char c : statement) in_text += c == '\'' ? std::string("''") : std::string(1, c);
      for (std::string sent : recorder->sent()) {
        if (sent.find("canary") == std::string::npos) continue;
        for (const std::string& own : {in_text, statement})
          for (auto at = sent.find(own); !own.empty() && at != std::string::npos; at = sent.find(own))
            sent.erase(at, own.size());
        EXPECT_EQ(sent.find(';'), std::string::npos) << e.name << ": " << json::quote(query) << "\n" << sent;
        EXPECT_EQ(sent.find("--"), std::string::npos) << e.name << ": " << json::quote(query) << "\n" << sent;
        EXPECT_EQ(sent.find("and; this"), std::string::npos) << e.name << ": " << json::quote(query) << "\n" << sent;
      }
    }
  }
  // Anything after the end stays a second statement, on every path.
  const Paths p = run_paths(engine("postgresql"), "SELECT id FROM canary; ;", connector, dir / "ended.csv");
  EXPECT_EQ(p.preview, "error: Custom query must be a single statement: a ';' may only end it.");
  EXPECT_EQ(p.count, p.preview);
}

// A query the server cannot read fails, on every path, with the server's own message and its
// position in the user's own text: the line and column (counted in characters), and that line with
// a caret, never the statement the query was sent inside.
TEST_F(CustomQueryGuard, AFailingQueryIsShownInTheUsersOwnText) {
  struct Case {
    std::string query, failure;
  };
  const std::vector<Case> cases = {
      {"SELECT nmae FROM canary",
       "ERROR:  column \"nmae\" does not exist at line 1, column 8\n"
       "LINE 1: SELECT nmae FROM canary\n"
       "               ^"},
      {"SELECT id AS \"nümmer\",\n\tid * 2 AS twice\nFROM canary AS \"kanärie\" WHERE idd > 0",
       "ERROR:  column \"idd\" does not exist at line 3, column 32\n"
       "LINE 3: FROM canary AS \"kanärie\" WHERE idd > 0\n"
       "                                       ^\n"
       "HINT:  Perhaps you meant to reference the column \"kanärie.id\"."},
      {"SELECT id\nFROM canary WHERE nmae = 1 ;\n",
       "ERROR:  column \"nmae\" does not exist at line 2, column 19\n"
       "LINE 2: FROM canary WHERE nmae = 1 ;\n"
       "                          ^"},
  };
  for (const auto& c : cases) {
    const Paths p = run_paths(engine("postgresql"), c.query, connector, dir / "failed.csv");
    EXPECT_EQ(p.preview, "error: Query failed: " + c.failure) << json::quote(c.query);
    EXPECT_EQ(p.count, "error: Count failed: " + c.failure) << json::quote(c.query);
    EXPECT_EQ(p.exported, "Database streaming failed: Query failed: " + c.failure) << json::quote(c.query);
    for (const std::string& text : {p.preview, p.count, p.exported})
      for (const std::string wrapper : {"subquery", "_filtered", "_count_query", "COPY"})
        EXPECT_EQ(text.find(wrapper), std::string::npos) << wrapper << " in " << text;
  }
}

// A subquery's columns and an expression's in FROM are named as the server names them (the name it
// gives an expression without AS): s.name of each reads as that column, and any other s.f, which
// the server reads as a call of f, is refused by what it calls. The names are the server's own, as
// it describes the statement.
TEST_F(CustomQueryGuard, ColumnsAreNamedAsTheServerNamesThem) {
  const Engine& e = engine("postgresql");
  auto session = connector->open(e.db, database::ConnectOptions{database::config_timeout(e.db)});
  ASSERT_TRUE(session);
  auto quoted = [](const std::string& name) { return "\"" + replaced(name, "\"", "\"\"") + "\""; };
  auto expect_named = [&](const std::string& from, const std::string& x, const std::string& described) {
    auto columns = (*session)->describe(described);
    ASSERT_TRUE(columns) << described << ": " << columns.error().text;
    for (const auto& column : *columns) {
      const std::string query = "SELECT " + quoted(x) + "." + quoted(column.name) + " AS id FROM " + from;
      auto checked = database::validate_custom_query(query, "postgresql");
      EXPECT_TRUE(checked) << query << "\n" << (checked ? "" : checked.error());
    }
    const std::string call = "SELECT " + quoted(x) + ".pg_typeof AS id FROM " + from;
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, call, std::nullopt, std::nullopt}, connector);
    EXPECT_NE(preview.error_details.value_or("").find("may not call pg_catalog.pg_typeof"), std::string::npos)
        << call << "\n"
        << preview.error_details.value_or("(ran)");
  };
  const std::string expressions[] = {"1",
                                     "upper('a')",
                                     "1::int",
                                     "CAST(1 AS bigint)",
                                     "'a'::text",
                                     "(1)::numeric(5,2)",
                                     "CASE WHEN true THEN 1 END",
                                     "CASE WHEN true THEN 1 ELSE 2::int END",
                                     "CASE WHEN true THEN 'a' ELSE upper('x') END",
                                     "EXISTS (SELECT 1)",
                                     "ARRAY[1]",
                                     "ARRAY(SELECT 1)",
                                     "(SELECT 5 AS x)",
                                     "(SELECT 5)",
                                     "ROW(1, 2)",
                                     "COALESCE(1, 2)",
                                     "GREATEST(1, 2)",
                                     "LEAST(1, 2)",
                                     "NULLIF(1, 2)",
                                     "current_date",
                                     "CURRENT_TIMESTAMP(2)",
                                     "localtime",
                                     "current_user",
                                     "user",
                                     "session_user",
                                     "current_schema",
                                     "current_catalog",
                                     "extract(year FROM now())",
                                     "substring('abc' FROM 1 FOR 2)",
                                     "trim(both 'a' FROM 'abc')",
                                     "position('a' IN 'abc')",
                                     "now() AT TIME ZONE 'UTC'",
                                     "'a' COLLATE \"C\"",
                                     "(ARRAY[1, 2])[1]",
                                     "1 + 2",
                                     "NOT true",
                                     "1 IS NULL",
                                     "1 BETWEEN 0 AND 2",
                                     "xmlelement(name a)",
                                     "xmlconcat('<a/>'::xml)",
                                     "xmlserialize(content '<a/>'::xml AS text)",
                                     "'<a/>'::xml IS DOCUMENT",
                                     "count(*) OVER ()",
                                     "overlay('abc' PLACING 'x' FROM 1)",
                                     "normalize('a')",
                                     "'a' IS NORMALIZED",
                                     "1 = ANY (ARRAY[1])",
                                     "interval '1 day'",
                                     "DATE '2020-01-01'",
                                     "'a'::varchar(3)",
                                     "1::double precision",
                                     "TRUE",
                                     "NULL"};
  for (const auto& expression : expressions) expect_named("(SELECT " + expression + ") s", "s", "SELECT " + expression);
  const std::pair<std::string, std::string> in_from[] = {
      {"CAST(1 AS int)", "int4"},      {"CAST('a' AS text)", "text"},    {"CAST(1 AS int) AS x", "x"},
      {"CAST(1 AS int) AS x(c)", "x"}, {"COALESCE(1)", "coalesce"},      {"GREATEST(1, 2)", "greatest"},
      {"NULLIF(1, 2)", "nullif"},      {"current_date", "current_date"}, {"ROWS FROM (CAST(1 AS bigint))", "int8"},
      {"(VALUES (1, 'a')) AS v", "v"},
  };
  for (const auto& [from, x] : in_from) expect_named(from, x, "SELECT * FROM " + from);
}
