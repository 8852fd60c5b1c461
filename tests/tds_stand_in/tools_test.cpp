// The stand-in with FreeTDS's command-line clients and its bulk copy: freebcp loading a CSV
// file, db-lib's bcp inside a transaction that is rolled back or committed, and tsql against the
// stand-in started as a child process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/run_invoke.h"
#include "support/tds/bytes.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "tds_stand_in/dblib_client.h"

namespace kv::test::tds {
namespace {

struct Ran {
  int exit_code = -1;
  std::string output;  // standard output and error
};

// Runs a program with `input` on its standard input; the environment is this process's (which
// carries the FREETDSCONF of the db-lib client).
Ran run(std::vector<std::string> argv, const std::string& input, const TempDir& dir) {
  auto in = dir.write("stdin.txt", input);
  auto out = (dir / "stdout.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  Ran r;
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.output = read_file(out);
  return r;
}

TEST(TdsTools, FreebcpLoadsACsvFileThroughTheBulkPath) {
  dblib::init_once();
  Server server;
  ASSERT_TRUE(
      server.execute("CREATE TABLE [people] ([kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [name] NVARCHAR(50) NULL, "
                     "[age] BIGINT NULL, [born] DATE NULL, [seen] DATETIME NULL, [ok] BIT NULL)"));
  TempDir dir;
  // The identity column has a field in the file; the server numbers it.
  auto csv = dir.write(
      "people.csv",
      "kw_id,name,age,born,seen,ok\n0,Ada,36,1815-12-10,2024-03-05 10:20:30,1\n0,Zoë,,,,0\n0,Bo,7,2001-02-03,,\n");
  auto r = run({"freebcp", "people", "in", csv, "-S", "127.0.0.1:" + std::to_string(server.port()), "-U", "sa", "-P",
                "StandIn1!", "-c", "-t", ",", "-F", "2"},
               "", dir);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("3 rows copied"), std::string::npos) << r.output;
  EXPECT_EQ(server.tables().rows_text("people"), (std::vector<std::vector<std::string>>{
                                                     {"1", "Ada", "36", "1815-12-10", "2024-03-05 10:20:30", "1"},
                                                     {"2", "Zoë", "NULL", "NULL", "NULL", "0"},
                                                     {"3", "Bo", "7", "2001-02-03", "NULL", "NULL"},
                                                 }));
  auto statements = server.statements();
  EXPECT_NE(std::find(statements.begin(), statements.end(),
                      "insert bulk people ([name] NVARCHAR(50), [age] BIGINT, [born] DATE, [seen] DATETIME, [ok] BIT)"),
            statements.end());
  auto log = server.log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LoggedRequest& e) {
    return e.kind == RequestKind::BulkLoad && e.text == "INSERT BULK people: 3 rows";
  }));
}

// bcp from db-lib, as the streamlined import loads a batch (inside a transaction): a number, then
// one text bound as SYBCHAR to an nvarchar column and to a varchar column. db-lib sends SYBCHAR
// host data unconverted, so the nvarchar column gets UTF-16LE bytes (`utf16`) or, wrongly, the
// UTF-8 bytes themselves.
std::int64_t bulk_copy(dblib::Connection& c, const std::vector<std::pair<std::int64_t, std::string>>& rows,
                       bool utf16 = true) {
  DBPROCESS* db = c.handle();
  if (bcp_init(db, "t", nullptr, nullptr, DB_IN) == FAIL) return -1;
  DBINT n = 0;
  std::string wide, narrow;
  bcp_bind(db, reinterpret_cast<BYTE*>(&n), 0, -1, nullptr, 0, SYBINT4, 2);
  bcp_bind(db, nullptr, 0, 0, nullptr, 0, SYBCHAR, 3);
  bcp_bind(db, nullptr, 0, 0, nullptr, 0, SYBCHAR, 4);
  for (const auto& [v, s] : rows) {
    n = static_cast<DBINT>(v);
    wide = utf16 ? utf8_to_utf16le(s) : s;
    narrow = s;
    bcp_colptr(db, reinterpret_cast<BYTE*>(wide.data()), 3);
    bcp_collen(db, static_cast<DBINT>(wide.size()), 3);
    bcp_colptr(db, reinterpret_cast<BYTE*>(narrow.data()), 4);
    bcp_collen(db, static_cast<DBINT>(narrow.size()), 4);
    if (bcp_sendrow(db) == FAIL) return -1;
  }
  return bcp_done(db);
}

TEST(TdsTools, BulkCopyInsideATransactionIsUndoneByRollbackAndKeptByCommit) {
  Server server;
  ASSERT_TRUE(
      server.execute("CREATE TABLE [t] ([kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [n] BIGINT NULL, [s] NVARCHAR(255) "
                     "NULL, [v] VARCHAR(255) NULL)"));
  auto c = dblib::Connection::open(server.port(), {.bcp = true});
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->query("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"));
  ASSERT_TRUE(c->query("BEGIN TRANSACTION"));
  ASSERT_TRUE(c->query("SET QUERY_GOVERNOR_COST_LIMIT 0"));
  ASSERT_EQ(bulk_copy(*c, {{1, "a"}, {2, "b"}, {3, "c"}}), 3);
  EXPECT_EQ(server.tables().count("t"), 3u);
  ASSERT_TRUE(c->query("ROLLBACK TRANSACTION"));
  EXPECT_EQ(server.tables().count("t"), 0u);

  ASSERT_TRUE(c->query("BEGIN TRANSACTION"));
  ASSERT_EQ(bulk_copy(*c, {{4, "O'Brien"}, {5, "é ✓"}}), 2);
  ASSERT_TRUE(c->query("COMMIT TRANSACTION"));
  // The varchar column got the UTF-8 bytes as code page 1252 characters.
  EXPECT_EQ(server.tables().rows_text("t"),
            (std::vector<std::vector<std::string>>{{"4", "4", "O'Brien", "O'Brien"}, {"5", "5", "é ✓", "Ã© âœ“"}}));

  // UTF-8 bytes sent as nvarchar: an odd length is refused as SQL Server refuses it.
  ASSERT_TRUE(c->query("BEGIN TRANSACTION"));
  EXPECT_EQ(bulk_copy(*c, {{6, "O'Brien"}}, false), -1);
  EXPECT_TRUE(std::any_of(c->messages().server.begin(), c->messages().server.end(),
                          [](const dblib::Message& m) { return m.number == 4815; }));
  ASSERT_TRUE(c->query("ROLLBACK TRANSACTION"));

  // A bulk load the server refuses at its finish: bcp_done fails and nothing is kept.
  server.on(Match::prefix("INSERT BULK t: "),
            Answer::error(4815, "Received an invalid column length from the bcp client for colid 2."));
  ASSERT_TRUE(c->query("BEGIN TRANSACTION"));
  EXPECT_EQ(bulk_copy(*c, {{7, "x"}}), -1);
  ASSERT_TRUE(c->query("ROLLBACK TRANSACTION"));
  EXPECT_EQ(server.tables().count("t"), 2u);
}

TEST(TdsTools, TheStandInRunsAsAChildProcessThatTsqlTalksTo) {
  dblib::init_once();
  TempDir dir;
  auto init = dir.write("init.sql",
                        "CREATE TABLE [people] ([id] INT NOT NULL, [name] NVARCHAR(20) NULL)\nGO\nINSERT INTO [people] "
                        "VALUES (1, N'Ada'), (2, N'Zoë')\n");
  auto log = (dir / "requests.log").string();
  auto exe = (build_dir() / "tds_stand_in").string();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> argv = {exe, "--init-sql", init, "--log", log, "--login", "reader:s3cret!:clinic"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  std::string port;
  char ch;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') port += ch;
  close(out[0]);
  ASSERT_FALSE(port.empty());

  auto r = run({"tsql", "-H", "127.0.0.1", "-p", port, "-U", "reader", "-P", "s3cret!"},
               "SELECT * FROM people\ngo\nSELECT DB_NAME()\ngo\nexit\n", dir);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("1\tAda"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2\tZoë"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("clinic"), std::string::npos) << r.output;
  std::string lines = read_file(log);
  EXPECT_NE(lines.find("1\tlogin\treader\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("1\tbatch\tSELECT * FROM people\\n\n"), std::string::npos) << lines;
}

}  // namespace
}  // namespace kv::test::tds
