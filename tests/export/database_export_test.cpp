// The database export against real PostgreSQL and MariaDB servers (started once for this binary),
// real SQLite files and the SQL Server stand-in: the same table gives the same bytes from every
// engine, block cadence of the progress events, SQLite value texts, NDJSON members, the SQL
// Server count's outcomes, failures that leave nothing under the output name (a connection killed
// mid-export among them), the failure texts of each format, a MySQL table counted beside its rows
// as if counted first, a SQLite table that another program writes while it exports, and the
// command through the harness. Hostile custom queries:
// custom_query_guard_test.cpp.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/record.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"
#include "support/fake_session.h"
#include "support/mem_env.h"
#include "support/patience.h"
#include "support/run_invoke.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "telemetry/diagnostics.h"
#include "telemetry/fixture.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::exporter;
using namespace std::chrono_literals;
namespace tds = kv::test::tds;
using test::DatabaseServers;

namespace {

const std::vector<std::uint8_t> kKey(32, 9);

DatabaseServers& servers() { return DatabaseServers::get(); }

KeyServices fixed_keys(std::optional<std::string> pseudonymiser_error = std::nullopt) {
  return fakes::fixed_keys(kKey, true, std::move(pseudonymiser_error));
}

using fakes::col;

// The fixture table's columns: an integer, a text that needs quoting, an anonymised text.
std::vector<records::ColumnConfig> people_columns() {
  auto hashed = col("name");
  hashed.should_anonymize = true;
  hashed.anon_pattern = records::AnonPattern::Token;
  return {col("id", records::ColumnType::Integer), col("note"), hashed};
}

// The same rows in every engine: NULLs, the empty text, quotes, commas, a line break, non-ASCII.
const char* kPeopleRows = "(1, 'Ada', 'a,b \"q\"'), (2, 'Zoë', NULL), (3, '', 'two\nlines'), (4, NULL, 'x')";

records::DatabaseStreamingExportConfig request(records::DatabaseConfig db, const std::filesystem::path& out,
                                               std::string format, std::optional<std::string> table,
                                               std::optional<std::string> query = std::nullopt) {
  records::DatabaseStreamingExportConfig c;
  c.database_config = std::move(db);
  c.table_name = std::move(table);
  c.query = std::move(query);
  c.output_file_path = out.string();
  c.delimiter = ",";
  c.columns = people_columns();
  c.include_headers = true;
  c.export_format = std::move(format);
  return c;
}

struct Events {
  std::mutex mu;
  std::vector<records::ExportProgress> seen;
  ProgressSink sink() {
    return [this](const records::ExportProgress& p) {
      std::lock_guard lk(mu);
      seen.push_back(p);
    };
  }
  std::vector<std::string> texts() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& p : seen) out.push_back(rec::to_json(p));
    return out;
  }
};

std::string progress(std::uint64_t current, std::uint64_t total, const std::string& status, const std::string& pct) {
  return R"({"current_row":)" + std::to_string(current) + R"(,"total_rows":)" + std::to_string(total) +
         R"(,"status":")" + status + R"(","percentage":)" + pct + "}";
}

// A SQLite file with `sql` run in it.
void sqlite_exec(const std::filesystem::path& file, const std::string& sql) {
  const std::string cmd = "sqlite3 " + file.string() + " \"$(cat)\"";
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fputs(sql.c_str(), p);
  ASSERT_EQ(::pclose(p), 0) << sql;
}

// Another program writing to a SQLite file while a test reads it: the sqlite3 shell on the file,
// given statements on its standard input. Test threads only.
class SqliteWriter {
 public:
  explicit SqliteWriter(const std::filesystem::path& file) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execlp("sqlite3", "sqlite3", file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~SqliteWriter() {
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // Runs `sql` and waits until the shell has run it: answers what it printed.
  std::string run(const std::string& sql) {
    std::fputs((sql + "\nSELECT 'ran';\n").c_str(), to_);
    std::fflush(to_);
    std::string printed;
    char line[4096];
    while (std::fgets(line, sizeof line, from_)) {
      if (std::string_view(line) == "ran\n") return printed;
      printed += line;
    }
    return printed + "(the shell ended)";
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

records::DatabaseConfig stand_in_config(const tds::Server& server) { return test::sqlserver_config(server.port()); }

// The fixture table in a new SQLite file and in the stand-in's own tables.
void create_people(const std::filesystem::path& sqlite_file, tds::Server& server) {
  sqlite_exec(sqlite_file, "CREATE TABLE people (id integer, name text, note text); INSERT INTO people VALUES " +
                               std::string(kPeopleRows) + ";");
  ASSERT_TRUE(server.execute("CREATE TABLE people (id INT NULL, name NVARCHAR(20) NULL, note NVARCHAR(20) NULL)"));
  ASSERT_TRUE(server.execute("INSERT INTO people VALUES " + std::string(kPeopleRows)));
}

// The fixture table in every engine.
std::vector<std::pair<std::string, records::DatabaseConfig>> people_sources(const std::filesystem::path& sqlite_file,
                                                                            const tds::Server& server) {
  return {
      {"postgresql", test::postgres_config(servers())},
      {"mysql", test::mariadb_config(servers())},
      {"sqlite", test::sqlite_config(sqlite_file.string())},
      {"sqlserver", stand_in_config(server)},
  };
}

// The names in a folder, sorted, each followed by a blank.
std::string staged_leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// The fixture table in the PostgreSQL and MariaDB servers.
void create_server_people() {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP TABLE IF EXISTS people; CREATE TABLE people (id integer, name text, note text); INSERT INTO people "
      "VALUES " +
      std::string(kPeopleRows) + ";");
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS people; CREATE TABLE people (id int, name varchar(20), note varchar(20)) CHARACTER SET "
      "utf8mb4; "
      "INSERT INTO people VALUES " +
      std::string(kPeopleRows) + ";");
}

class DatabaseExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { create_server_people(); }
  // What the test's exports and commands open their sessions through.
  std::shared_ptr<database::Connector> connector = test::server_connector();
  test::TempDir dir;
};

}  // namespace

TEST_F(DatabaseExport, SameTableGivesTheSameBytesFromEveryEngine) {
  const auto lite = dir / "people.db";
  tds::Server server;
  create_people(lite, server);
  const auto engines = people_sources(lite, server);
  for (const std::string format : {"csv", "ndjson"}) {
    std::optional<std::string> first;
    for (const auto& [name, db] : engines) {
      const auto out = dir / (name + "." + format);
      Events events;
      auto r = export_database(request(db, out, format, "people"), fixed_keys(), events.sink(),
                               test::TestServices(connector).view);
      ASSERT_TRUE(r.success) << name << ": " << r.message;
      EXPECT_EQ(r.total_rows_processed, 4u);
      EXPECT_EQ(r.input_rows_processed, 4u);
      const std::string bytes = test::read_file(out);
      if (!first) {
        first = bytes;
        if (format == "csv") {
          EXPECT_TRUE(bytes.starts_with("id,note,name_hash,name_anonymized\n1,\"a,b \"\"q\"\"\",60f25976")) << bytes;
          EXPECT_TRUE(bytes.ends_with("\n3,\"two\nlines\",,\n4,x,,\n")) << bytes;
        } else {
          // Members in byte order of their names; NULL and empty values are no members.
          std::istringstream lines(bytes);
          std::string line;
          std::getline(lines, line);
          EXPECT_TRUE(std::regex_match(
              line, std::regex(
                        R"(\{"id":1,"name":\{"anonymized":"C3S5-JXK9","hash":"60f25976\w+"\},"note":"a,b \\"q\\""\})")))
              << line;
          std::getline(lines, line);
          EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"id":2,"name":\{"anonymized":"[\w-]+","hash":"\w+"\}\})")))
              << line;
          std::getline(lines, line);
          EXPECT_EQ(line, R"({"id":3,"note":"two\nlines"})");
        }
      } else {
        EXPECT_EQ(bytes, *first) << name << " " << format;
      }
      const auto seen = events.texts();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), progress(0, 0, "Connecting to database...", "0.0"));
      EXPECT_EQ(seen.back(), progress(4, 4, "Export completed", "100.0"));
    }
  }
}

TEST_F(DatabaseExport, RowFilterBecomesTheWhereClause) {
  const auto lite = dir / "people.db";
  tds::Server server;
  create_people(lite, server);
  auto filter = [](const std::string& column, const std::string& op, const std::string& value) {
    auto v = json::parse(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":")" + column +
                         R"(","operator":")" + op + R"(","value":")" + value + R"("}]}})");
    records::RowFilter f;
    rec::Ctx ctx;
    EXPECT_TRUE(rec::Codec<records::RowFilter>::decode(ctx, *v, f));
    return f;
  };
  // The stand-in's own tables take no WHERE clause: it answers the filtered statement by script.
  const std::string filtered = "SELECT * FROM (SELECT id, note FROM people) AS _filtered WHERE ([id] > '2')";
  server.on(filtered, tds::Answer::rows({{"id", "int"}, {"note", "nvarchar(20)"}}, {{3, "two\nlines"}, {4, "x"}}));
  for (const auto& [name, db] : people_sources(lite, server)) {
    // A custom query (its trailing ";" dropped) wrapped with the filter's WHERE clause.
    auto req = request(db, dir / "f.csv", "csv", std::nullopt, "SELECT id, note FROM people ;\n");
    req.columns = {col("id", records::ColumnType::Integer), col("note")};
    req.filter = filter("id", "gt", "2");
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    ASSERT_TRUE(r.success) << name << ": " << r.message;
    EXPECT_EQ(test::read_file(dir / "f.csv"), "id,note\n3,\"two\nlines\"\n4,x\n") << name;

    req.filter = filter("id", "gt", "");
    r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success) << name;
    EXPECT_TRUE(r.message.starts_with("Invalid filter: ")) << name << ": " << r.message;
  }
  const auto sent = server.statements();
  EXPECT_NE(std::find(sent.begin(), sent.end(), filtered), sent.end());
}

TEST_F(DatabaseExport, ProgressOncePerFullBlock) {
  const auto lite = dir / "n.db";
  sqlite_exec(
      lite,
      "CREATE TABLE n (id integer); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 20001) "
      "INSERT INTO n SELECT i FROM s;");
  servers().psql("DROP TABLE IF EXISTS n; CREATE TABLE n AS SELECT generate_series(1, 20000) AS id;");
  struct Case {
    std::string what;
    records::DatabaseConfig db;
    std::string format, query;
    std::vector<std::string> events;
  } cases[] = {
      {"sqlite 20000",
       test::sqlite_config(lite.string()),
       "ndjson",
       "SELECT id FROM n WHERE id <= 20000",
       {progress(0, 0, "Connecting to database...", "0.0"), progress(20000, 20000, "Processing row 20000", "0.0"),
        progress(20000, 20000, "Export completed", "100.0")}},
      {"sqlite 20001",
       test::sqlite_config(lite.string()),
       "csv",
       "SELECT id FROM n",
       {progress(0, 0, "Connecting to database...", "0.0"), progress(20000, 20000, "Processing row 20000", "0.0"),
        progress(20001, 20001, "Export completed", "100.0")}},
      {"sqlite 19999",
       test::sqlite_config(lite.string()),
       "csv",
       "SELECT id FROM n WHERE id < 20000;  ",
       {progress(0, 0, "Connecting to database...", "0.0"), progress(19999, 19999, "Export completed", "100.0")}},
      {"postgresql csv",
       test::postgres_config(servers()),
       "csv",
       "SELECT id FROM n",
       {progress(0, 0, "Connecting to database...", "0.0"), progress(0, 20000, "Starting row stream...", "0.0"),
        progress(20000, 20000, "Processing row 20000 of 20000", "100.0"),
        progress(20000, 20000, "Export completed", "100.0")}},
      {"postgresql ndjson, empty",
       test::postgres_config(servers()),
       "ndjson",
       "SELECT id FROM n WHERE id < 0",
       {progress(0, 0, "Connecting to database...", "0.0"), progress(0, 0, "Starting row stream...", "0.0"),
        progress(0, 0, "Export completed", "100.0")}},
  };
  for (const auto& c : cases)
    // The cadence counts source rows, however the blocks are cut.
    for (const std::size_t block_rows : {0, 3000}) {
      const auto out = dir / "n.out";
      auto req = request(c.db, out, c.format, std::nullopt, c.query);
      req.columns = {col("id", records::ColumnType::Integer)};
      Events events;
      ExportTuning tuning;
      tuning.block_rows = block_rows;
      auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(connector).view, tuning);
      ASSERT_TRUE(r.success) << c.what << ": " << r.message;
      EXPECT_EQ(events.texts(), c.events) << c.what << ", blocks of " << block_rows;
    }
}

TEST_F(DatabaseExport, SqliteValueTexts) {
  const auto lite = dir / "v.db";
  sqlite_exec(
      lite,
      "CREATE TABLE v (k text, x); INSERT INTO v VALUES ('null', NULL), ('blob', x'0102'), ('int', 42), ('real', 2.5), "
      "('whole', 3.0), ('big', 9007199254740993);");
  auto req = request(test::sqlite_config(lite.string()), dir / "v.csv", "csv", "v");
  req.columns = {col("k"), col("x")};
  auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(test::read_file(dir / "v.csv"),
            "k,x\nnull,\nblob,\\x0102\nint,42\nreal,2.5\nwhole,3\nbig,9007199254740993\n");

  req.export_format = "ndjson";
  req.output_file_path = (dir / "v.ndjson").string();
  req.columns = {col("k"), col("x", records::ColumnType::Integer)};
  r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(test::read_file(dir / "v.ndjson"),
            "{\"k\":\"null\"}\n{\"k\":\"blob\",\"x\":\"\\\\x0102\"}\n{\"k\":\"int\",\"x\":42}\n{\"k\":\"real\",\"x\":"
            "\"2.5\"}\n"
            "{\"k\":\"whole\",\"x\":3}\n{\"k\":\"big\",\"x\":9007199254740993}\n");

  // Text that is not UTF-8 ends the export after the rows before it; nothing is written.
  sqlite_exec(lite, "INSERT INTO v VALUES ('bad', CAST(x'41ff42' AS TEXT));");
  req.output_file_path = (dir / "bad.ndjson").string();
  r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "Database streaming failed: Error reading row 7: Column 'x' holds a value that cannot be written exactly: "
            "text that is not valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.ndjson"));
}

namespace {

// Table t of a new WAL-mode SQLite file: 50000 rows, each "row N …".
void create_live_table(const std::filesystem::path& lite) {
  sqlite_exec(lite,
              "PRAGMA journal_mode=WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); WITH RECURSIVE g(i) AS "
              "(SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 50000) INSERT INTO t SELECT i, 'row ' || i || ' ' || "
              "lower(hex(randomblob(24))) FROM g;");
}

// Table t exported from `read` (the file itself, or the file seen through another path) while
// `writer` writes the file: once the export has read its first rows (and, in small blocks on one
// thread, few more), rows it has not read yet change, more are added, and the writer checkpoints
// it all into the file. Answers the export's result and, where it succeeded, checks that it gave
// every row of the snapshot it began with, as it was, and no other.
records::DatabaseStreamingExportConfig live_request(const std::filesystem::path& read,
                                                    const std::filesystem::path& out) {
  auto req = request(test::sqlite_config(read.string()), out, "csv", "t");
  req.columns = {col("id", records::ColumnType::Integer), col("v")};
  return req;
}
records::ExportResult export_while_written(const std::filesystem::path& read, SqliteWriter& writer,
                                           const std::filesystem::path& out,
                                           const std::shared_ptr<database::Connector>& connector) {
  bool written = false;
  auto sink = [&](const records::ExportProgress& p) {
    if (written || p.current_row < 1000) return;
    written = true;
    writer.run(
        "UPDATE t SET v = upper(v) WHERE id > 25000; INSERT INTO t SELECT id + 50000, v FROM t WHERE id <= 1000; "
        "PRAGMA wal_checkpoint(TRUNCATE);");
  };
  ExportTuning tuning;
  tuning.threads = 1;
  tuning.block_rows = 500;
  tuning.database_progress_rows = 1000;
  auto r = export_database(live_request(read, out), fixed_keys(), sink, test::TestServices(connector).view, tuning);
  if (!r.success) return r;
  EXPECT_TRUE(written);
  EXPECT_EQ(writer.run("SELECT count(*), sum(v = upper(v)) FROM t;"), "51000|25000\n") << "the writer wrote";
  EXPECT_EQ(r.total_rows_processed, 50000u);
  std::istringstream lines(test::read_file(out));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "id,v");
  // A row the writer changed is in upper case, one it added repeats another's text.
  std::uint64_t rows = 0;
  while (std::getline(lines, line) &&
         line.starts_with(std::to_string(rows + 1) + ",row " + std::to_string(rows + 1) + " "))
    ++rows;
  EXPECT_EQ(rows, 50000u) << "the first row that differs: " << line;
  EXPECT_TRUE(lines.eof()) << "the first row too many: " << line;
  return r;
}

// `from` seen read-only at `at` (a bind mount remounted read-only), as a container's read-only
// volume or a read-only share of a folder shows it; undone when it ends. `error` says why none
// could be made (the tests run as root where they can).
class ReadOnlyMount {
 public:
  ReadOnlyMount(const std::filesystem::path& from, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error = std::string("mount --bind: ") + std::strerror(errno);
      return;
    }
    at_ = at;
    if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      error = std::string("mount -o remount,bind,ro: ") + std::strerror(errno);
  }
  ~ReadOnlyMount() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  std::string error;

 private:
  std::filesystem::path at_;
};

}  // namespace

// Another program writes to a SQLite database in WAL mode (that no other connection had open when
// the export began) and checkpoints its writes into the file while a table of it is exported: the
// export gives the rows of one snapshot, the one it began with, never rows of two moments, nor a
// "malformed" database from a healthy file.
TEST_F(DatabaseExport, ASqliteTableWrittenWhileItIsExportedGivesOneSnapshotsRows) {
  const auto lite = dir / "live.db";
  create_live_table(lite);
  ASSERT_FALSE(std::filesystem::exists(lite.string() + "-wal")) << "no connection has the file open";
  SqliteWriter writer(lite);
  auto r = export_while_written(lite, writer, dir / "live.csv", connector);
  EXPECT_TRUE(r.success) << r.message;
}

// A read-only mount of a folder says nothing about programs writing its files through another
// path. Here a program has the file open on the writable path, its "-wal" empty (all checkpointed)
// when the export through the read-only mount begins: the export reads through the file's locks
// (its "-shm" opened read-only) and gives one snapshot's rows while the writer commits and
// checkpoints. Once the writer has closed the file and its "-wal" and "-shm" are gone, SQLite could
// read it consistently only by making them, which the mount forbids: the file is refused, saying
// so, and the export writes nothing.
TEST_F(DatabaseExport, ASqliteFileThroughAReadOnlyMountIsReadThroughItsLocksOrRefused) {
  const auto folder = dir / "writable";
  std::filesystem::create_directories(folder);
  create_live_table(folder / "live.db");
  ReadOnlyMount mount(folder, dir / "read-only");
  if (!mount.error.empty()) GTEST_SKIP() << "a read-only bind mount cannot be made here: " << mount.error;
  const auto seen = dir / "read-only" / "live.db";
  {
    SqliteWriter writer(folder / "live.db");
    ASSERT_EQ(writer.run("SELECT count(*) FROM t; PRAGMA wal_checkpoint(TRUNCATE);"), "50000\n0|0|0\n");
    ASSERT_TRUE(std::filesystem::exists(folder / "live.db-shm"));
    ASSERT_EQ(std::filesystem::file_size(folder / "live.db-wal"), 0u);
    auto r = export_while_written(seen, writer, dir / "live.csv", connector);
    EXPECT_TRUE(r.success) << r.message;
  }
  ASSERT_FALSE(std::filesystem::exists(folder / "live.db-wal")) << "the writer closed the file";
  auto r = export_database(live_request(seen, dir / "gone.csv"), fixed_keys(), {}, test::TestServices(connector).view);
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(
      r.message.starts_with("Database streaming failed: Failed to open SQLite database '" + seen.string() + "' at "))
      << r.message;
  EXPECT_TRUE(r.message.ends_with(
      ": SQLite cannot read this database consistently: it is in WAL mode, and reading it while other programs may "
      "write it needs its \"-wal\" and \"-shm\" files beside it, which could not be opened or made (unable to open "
      "database file); a read-only folder, mount or share does not keep other programs from writing it through "
      "another path. Open it through a path where this user may write its folder, or copy the database (with its "
      "\"-wal\" file, if any) to a folder of your own and read the copy."))
      << r.message;
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.csv"));
}

TEST_F(DatabaseExport, FailuresLeaveNothingUnderTheOutputName) {
  const auto lite = dir / "f.db";
  sqlite_exec(lite, "CREATE TABLE t (id integer); INSERT INTO t VALUES (1);");
  const auto out = dir / "out.csv";
  struct Case {
    std::string what;
    records::DatabaseStreamingExportConfig req;
    KeyServices keys;
    std::string message;
  };
  auto with = [&](auto change) {
    auto r = request(test::sqlite_config(lite.string()), out, "csv", "t");
    r.columns = {col("id")};
    change(r);
    return r;
  };
  auto pseudonymised = [](records::DatabaseStreamingExportConfig& r) {
    auto c = col("id");
    c.should_pseudonymize = true;
    r.columns = {c};
  };
  std::vector<Case> cases = {
      {"engine name is exact", with([](auto& r) { r.database_config.db_type = "SQLite"; }), fixed_keys(),
       "Database streaming failed: Unsupported database type"},
      {"format name is exact", with([](auto& r) { r.export_format = "CSV"; }), fixed_keys(),
       "Unsupported export format: CSV"},
      {"bad table", with([](auto& r) { r.table_name = "missing"; }), fixed_keys(),
       "Database streaming failed: Failed to prepare query: no such table: missing"},
      {"neither table nor query", with([](auto& r) { r.table_name.reset(); }), fixed_keys(),
       "Database streaming failed: Either table_name or query must be provided"},
      {"parameter in the query", with([](auto& r) { r.query = "SELECT id FROM t WHERE id = ?"; }), fixed_keys(),
       "Database streaming failed: Failed to execute query: the statement needs 1 parameters but 0 were given"},
      {"two statements", with([](auto& r) { r.query = "SELECT 1; SELECT 2"; }), fixed_keys(),
       "Database streaming failed: Custom query must be a single statement: a ';' may only end it."},
      {"custom query cannot write", with([](auto& r) { r.query = "INSERT INTO t VALUES (2) RETURNING id"; }),
       fixed_keys(),
       "Database streaming failed: Custom query must start with SELECT or WITH, not INSERT (line 1, column 1)."},
      {"key service", with(pseudonymised), fixed_keys("service down"),
       "Failed to obtain pseudonymisation key: service down"},
      {"postgres query",
       [&] {
         auto r = request(test::postgres_config(servers()), out, "ndjson", std::nullopt, "SELECT * FROM nowhere");
         return r;
       }(),
       fixed_keys(), "Database streaming failed: Query failed: ERROR:  relation \"nowhere\" does not exist"},
  };
  for (auto& c : cases) {
    std::ofstream(out) << "earlier export\n";
    auto r = export_database(c.req, c.keys, {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_TRUE(r.message.starts_with(c.message)) << c.what << ": " << r.message;
    EXPECT_EQ(test::read_file(out), "earlier export\n") << c.what;
    EXPECT_EQ(staged_leftovers(dir.path()), "f.db out.csv ") << c.what;
  }
  EXPECT_EQ(test::DatabaseServers::run("sqlite3 " + lite.string() + " 'SELECT count(*) FROM t'"), "1\n");
}

namespace {

// An export that failed after at least `at_least` of its `rows` rows and before the last, with a
// message that starts with `prefix`: nothing under the output name, nothing staged.
void expect_failed_midway(const records::ExportResult& r, std::string_view prefix, std::uint64_t at_least,
                          std::uint64_t rows, const std::filesystem::path& out, const std::filesystem::path& dir) {
  EXPECT_FALSE(r.success);
  EXPECT_TRUE(r.message.starts_with(prefix)) << r.message;
  EXPECT_GE(r.input_rows_processed, at_least);
  EXPECT_LT(r.input_rows_processed, rows);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(staged_leftovers(dir), "");
}

}  // namespace

TEST_F(DatabaseExport, ConnectionKilledHalfwayLeavesNoOutput) {
  servers().psql(
      "DROP TABLE IF EXISTS wide; CREATE TABLE wide AS SELECT i AS id, repeat('x', 300) AS pad FROM generate_series(1, "
      "200000) i;");
  const auto out = dir / "wide.ndjson";
  auto req = request(test::postgres_config(servers()), out, "ndjson", "wide");
  req.columns = {col("id", records::ColumnType::Integer), col("pad")};
  ExportTuning options;
  options.block_rows = options.database_progress_rows = 2000;
  // Little read ahead, so that half the table is still on the server when the connections go.
  options.database_read = {.connections = 2, .read_ahead_bytes = 64 << 10};
  bool killed = false;
  std::string kill_answer;
  auto r = export_database(
      req, fixed_keys(),
      [&](const records::ExportProgress& p) {
        if (killed || p.total_rows == 0 || p.current_row < p.total_rows / 2) return;
        killed = true;
        // The connections reading the table, its page ranges shared between them.
        kill_answer = servers().psql(
            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE query LIKE "
            "'COPY (SELECT * FROM \"wide\"%' AND pid <> pg_backend_pid()");
      },
      test::TestServices(connector).view, options);
  ASSERT_TRUE(killed);
  EXPECT_EQ(kill_answer, "2\n");
  expect_failed_midway(r, "Database streaming failed: Stream error: ", 100000, 200000, out, dir.path());
}

// A PostgreSQL table read in page ranges on several connections gives the bytes of one
// connection's read, and the rows of the moment the export began: rows inserted and updated
// while it runs (into pages not read yet) are not in it.
// MariaDB's rows are received ahead of their conversion: a connection killed while rows are still
// on the server fails the export after the rows before it, leaves no output, and nothing of it
// runs on the server.
TEST_F(DatabaseExport, MariaDbConnectionKilledMidwayLeavesNoOutput) {
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS wide; CREATE TABLE wide (id int, pad varchar(300)); INSERT INTO wide SELECT seq, "
      "REPEAT('x', 300) "
      "FROM seq_1_to_200000;");
  const auto out = dir / "wide.csv";
  // A custom query: counted before its rows, so that progress is told as the rows are written.
  auto req = request(test::mariadb_config(servers()), out, "csv", std::nullopt, "SELECT id, pad FROM wide");
  req.columns = {col("id", records::ColumnType::Integer), col("pad")};
  ExportTuning options;
  options.block_rows = options.database_progress_rows = 2000;
  options.database_read.read_ahead_bytes = 64 << 10;
  bool killed = false;
  auto r = export_database(
      req, fixed_keys(),
      [&](const records::ExportProgress& p) {
        if (killed || p.current_row == 0) return;  // the first block's rows are written: most are still on the server
        killed = true;
        const std::string ids = servers().mariadb_sql(
            "SELECT id FROM information_schema.processlist WHERE info LIKE '%FROM wide%' AND info NOT LIKE '%COUNT(%' "
            "AND id <> CONNECTION_ID()");
        ASSERT_FALSE(ids.empty());
        servers().mariadb_sql("KILL CONNECTION " + ids.substr(0, ids.find('\n')));
      },
      test::TestServices(connector).view, options);
  ASSERT_TRUE(killed);
  expect_failed_midway(r, "Database streaming failed: ", 2000, 200000, out, dir.path());
  EXPECT_EQ(servers().mariadb_sql("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%FROM wide%' "
                                  "AND id <> CONNECTION_ID()"),
            "0\n");
}

TEST_F(DatabaseExport, PageRangesReadOneMoment) {
  servers().psql(
      "DROP TABLE IF EXISTS moment; CREATE TABLE moment AS SELECT i AS id, 'n' || i AS name, repeat('y', 100) AS note "
      "FROM generate_series(1, 20000) i;");
  auto req = request(test::postgres_config(servers()), dir / "one.csv", "csv", "moment");
  req.columns = {col("id", records::ColumnType::Integer), col("name"), col("note")};
  ExportTuning one;
  one.database_read.connections = 1;
  auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, one);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.total_rows_processed, 20000u);

  req.output_file_path = (dir / "ranges.csv").string();
  ExportTuning ranges;
  ranges.database_read = {.connections = 3, .range_pages = 4, .read_ahead_bytes = 1};
  ranges.block_rows = ranges.database_progress_rows = 1000;
  bool changed = false;
  r = export_database(
      req, fixed_keys(),
      [&](const records::ExportProgress& p) {
        if (changed || p.current_row == 0) return;
        changed = true;
        servers().psql(
            "INSERT INTO moment SELECT i, 'late', 'z' FROM generate_series(20001, 25000) i; "
            "UPDATE moment SET name = 'changed' WHERE id > 15000 AND id <= 20000;");
      },
      test::TestServices(connector).view, ranges);
  ASSERT_TRUE(changed);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.total_rows_processed, 20000u);
  const std::string bytes = test::read_file(dir / "ranges.csv");
  EXPECT_TRUE(bytes == test::read_file(dir / "one.csv"));
  EXPECT_EQ(bytes.find("changed"), std::string::npos);
  EXPECT_EQ(servers().psql("SELECT count(*) FROM moment"), "25000\n");
}

// Blocks of thousands of rows whose texts are partly the cells' own bytes and partly made (whole
// numbers, decimals, dates): every row as the server holds it, in a PostgreSQL table and in a
// SQLite file; a value that cannot be written exactly late in a block ends the export at its row.
TEST_F(DatabaseExport, LargeBlocksKeepEveryCellText) {
  constexpr int kRows = 5000;
  std::string expected = "id,amount,seen,name\n";
  for (int i = 1; i <= kRows; ++i) {
    const int day = i % 28 + 1;
    expected += std::to_string(i) + "," + std::to_string(i * 3 / 2) + (i % 2 ? ".50" : ".00") + ",2024-02-" +
                (day < 10 ? "0" : "") + std::to_string(day) + "T00:00:00Z,patient " + std::to_string(i) + "\n";
  }
  const std::vector<records::ColumnConfig> columns = {col("id", records::ColumnType::Integer),
                                                      col("amount", records::ColumnType::Decimal),
                                                      col("seen", records::ColumnType::Date), col("name")};
  servers().psql(
      "DROP TABLE IF EXISTS wide_blocks; CREATE TABLE wide_blocks AS SELECT g AS id, (g * 1.5)::numeric(12,2) AS "
      "amount, "
      "DATE '2024-02-01' + (g % 28) AS seen, 'patient ' || g AS name FROM generate_series(1, " +
      std::to_string(kRows) + ") g;");
  auto req = request(test::postgres_config(servers()), dir / "pg.csv", "csv", "wide_blocks");
  req.columns = columns;
  ExportTuning big;
  big.block_rows = big.database_progress_rows = 4096;
  auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, big);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(test::read_file(dir / "pg.csv") == expected);

  const auto lite = dir / "blocks.db";
  sqlite_exec(lite,
              "CREATE TABLE wide_blocks (id INTEGER, amount TEXT, seen TEXT, name TEXT); WITH RECURSIVE g(i) AS "
              "(SELECT 1 UNION ALL "
              "SELECT i + 1 FROM g WHERE i < " +
                  std::to_string(kRows) +
                  ") INSERT INTO wide_blocks SELECT i, printf('%d.%s', i * 3 / 2, "
                  "CASE i % 2 WHEN 1 THEN '50' ELSE '00' END), printf('2024-02-%02dT00:00:00Z', i % 28 + 1), 'patient "
                  "' || i FROM g;");
  req = request(test::sqlite_config(lite.string()), dir / "lite.csv", "csv", "wide_blocks");
  req.columns = columns;
  r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, big);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_TRUE(test::read_file(dir / "lite.csv") == expected);

  sqlite_exec(lite, "UPDATE wide_blocks SET name = CAST(x'41ff42' AS TEXT) WHERE id = 3000;");
  req.output_file_path = (dir / "bad.csv").string();
  r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, big);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message,
            "Database streaming failed: Error reading row 3000: Column 'name' holds a value that cannot be written "
            "exactly: text that "
            "is not valid UTF-8");
}

namespace {

// A real session, watched: `after_count` runs once a count statement has been answered,
// `on_close` when the session closes.
struct Watch {
  std::function<void(database::Session&)> before_count = [](database::Session&) {};  // given the real session
  std::function<void()> after_count = [] {};
  std::function<void()> on_close = [] {};
};

class WatchedSession final : public database::Session {
 public:
  WatchedSession(std::unique_ptr<database::Session> s, Watch watch) : s_(std::move(s)), watch_(std::move(watch)) {}
  ~WatchedSession() override {
    s_.reset();
    watch_.on_close();
  }
  database::Engine engine() const override { return s_->engine(); }
  database::SqlDialect dialect() const override { return s_->dialect(); }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> query(
      std::string_view sql, std::span<const database::Param> params) override {
    const bool count = sql.find("COUNT(*)") != std::string_view::npos;
    if (count) watch_.before_count(*s_);
    auto rows = s_->query(sql, params);
    if (count) watch_.after_count();
    return rows;
  }
  std::expected<std::vector<database::Column>, database::QueryError> describe(std::string_view sql) override {
    return s_->describe(sql);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> copy_out(
      std::string_view select, const std::vector<database::Column>& columns) override {
    return s_->copy_out(select, columns);
  }
  std::expected<database::ServerReading, database::QueryError> analyse(
      std::string_view sql, std::span<const std::string> column_names) override {
    return s_->analyse(sql, column_names);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> run_checked(
      const database::CheckedStatement& checked) override {
    return s_->run_checked(checked);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> copy_out_checked(
      const database::CheckedStatement& checked) override {
    return s_->copy_out_checked(checked);
  }
  std::expected<std::unique_ptr<database::Rows>, database::QueryError> count_checked(
      const database::CheckedStatement& checked) override {
    auto rows = s_->count_checked(checked);
    watch_.after_count();
    return rows;
  }
  std::expected<void, std::string> execute(std::string_view sql) override { return s_->execute(sql); }
  std::expected<void, std::string> begin_read_only() override { return s_->begin_read_only(); }
  std::expected<void, std::string> begin_writable_for_checked_view() override {
    return s_->begin_writable_for_checked_view();
  }
  void end_read_only() override { s_->end_read_only(); }
  std::string error_code() const override { return s_->error_code(); }
  bool connection_lost() const override { return s_->connection_lost(); }
  std::shared_ptr<database::Canceller> canceller() override { return s_->canceller(); }

 private:
  std::unique_ptr<database::Session> s_;
  Watch watch_;
};

// The real connector with its sessions watched, refusing a connection while `limit` are open (a
// server with that many places). With `others_first`, the first connection asked for on the
// thread that made the connector waits until one asked for on another thread has opened.
class WatchingConnector final : public database::Connector {
 public:
  explicit WatchingConnector(Watch watch, int limit = 100, bool others_first = false)
      : watch_(std::move(watch)), limit_(limit), others_first_(others_first) {}
  std::expected<std::unique_ptr<database::Session>, database::ConnectError> open(
      const records::DatabaseConfig& c, const database::ConnectOptions& o) override {
    {
      std::unique_lock lock(mu_);
      if (std::this_thread::get_id() == maker_ && std::exchange(others_first_, false))
        opened_elsewhere_.wait_for(lock, test::patience(5s), [&] { return open_ > 0; });
      if (open_ >= limit_)
        return std::unexpected(
            database::ConnectError{database::ConnectError::Kind::Failed, "too many clients already"});
      ++open_;
    }
    auto s = real_->open(c, o);
    if (!s) {
      closed();
      return s;
    }
    opened_elsewhere_.notify_all();
    Watch w = watch_;
    w.on_close = [this, then = watch_.on_close] {
      then();
      closed();
    };
    return std::make_unique<WatchedSession>(std::move(*s), std::move(w));
  }

 private:
  void closed() {
    std::lock_guard lock(mu_);
    --open_;
  }
  std::shared_ptr<database::Connector> real_ = test::server_connector();
  Watch watch_;
  std::mutex mu_;
  std::condition_variable opened_elsewhere_;
  int limit_, open_ = 0;
  bool others_first_;
  std::thread::id maker_ = std::this_thread::get_id();
};

}  // namespace

// An export on a server with room for one connection at a time reads on that one alone, however
// its connections race for it (the first round: the export's own connection comes last).
TEST_F(DatabaseExport, OneConnectionAtATime) {
  servers().psql(
      "DROP TABLE IF EXISTS single; CREATE TABLE single AS SELECT i AS id, repeat('s', 200) AS name FROM "
      "generate_series(1, 5000) i;");
  for (const auto& [what, table, query] :
       {std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>{"table", "single",
                                                                                        std::nullopt},
        {"custom query", std::nullopt, "SELECT id, name FROM single"}}) {
    SCOPED_TRACE(what);
    auto req = request(test::postgres_config(servers()), dir / "single.csv", "csv", table, query);
    req.columns = {col("id", records::ColumnType::Integer), col("name")};
    ExportTuning tuning;
    tuning.database_read = {.connections = 4, .range_pages = 8};
    for (int round = 0; round < 5; ++round) {
      auto r =
          export_database(req, fixed_keys(), {},
                          test::TestServices(std::make_shared<WatchingConnector>(Watch{}, 1, round == 0)).view, tuning);
      ASSERT_TRUE(r.success) << r.message;
      EXPECT_EQ(r.total_rows_processed, 5000u);
    }
  }
}

// The count and the rows are read in one snapshot: rows written by others between the count and
// the rows are neither counted nor exported, so the total of the events is the rows written.
TEST_F(DatabaseExport, CountIsOfTheRowsExported) {
  struct Case {
    std::string what;
    std::optional<std::string> table, query;
    unsigned connections;
  } cases[] = {
      {"table in page ranges", "later", std::nullopt, 3},
      {"table on one connection", "later", std::nullopt, 1},
      {"custom query", std::nullopt, "SELECT id, name FROM later WHERE id > 0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servers().psql(
        "DROP TABLE IF EXISTS later; CREATE TABLE later AS SELECT i AS id, repeat('n', 200) AS name FROM "
        "generate_series(1, 5000) i;");
    auto req = request(test::postgres_config(servers()), dir / "later.csv", "csv", c.table, c.query);
    req.columns = {col("id", records::ColumnType::Integer), col("name")};
    ExportTuning tuning;
    tuning.database_read = {.connections = c.connections, .range_pages = 8};
    int inserts = 0;
    std::mutex mu;
    const auto watching = std::make_shared<WatchingConnector>(Watch{.after_count = [&] {
      std::lock_guard lock(mu);  // a table read in page ranges is counted in parts, at once
      if (inserts++ == 0) servers().psql("INSERT INTO later SELECT i, 'late' FROM generate_series(5001, 5100) i;");
    }});
    Events events;
    auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(watching).view, tuning);
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_GE(inserts, 1);
    EXPECT_EQ(r.total_rows_processed, 5000u);
    const auto seen = events.texts();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], progress(0, 5000, "Starting row stream...", "0.0"));
    EXPECT_EQ(test::read_file(dir / "later.csv").find("late"), std::string::npos);
  }
}

// A view read by name is read where nothing can be written: for a plain role a function it calls
// that writes fails the export with the server's read-only error; for the server's superuser,
// whose functions reach past the database (files, programs), the view is judged as a custom query
// and refused before it runs. Nothing it wrote stays.
TEST_F(DatabaseExport, ViewsThatWriteFailReadOnly) {
  servers().psql(
      "DROP VIEW IF EXISTS noted; DROP TABLE IF EXISTS reads; CREATE TABLE reads (at int);"
      "CREATE OR REPLACE FUNCTION noted_rows() RETURNS TABLE (id int) LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO reads VALUES (1); RETURN QUERY SELECT g FROM generate_series(1, 3) g; END $$;"
      "CREATE VIEW noted AS SELECT * FROM noted_rows();"
      "DROP ROLE IF EXISTS kv_noting; CREATE ROLE kv_noting LOGIN PASSWORD 'noting_pw';"
      "GRANT SELECT ON noted TO kv_noting; GRANT INSERT ON reads TO kv_noting");
  records::DatabaseConfig plain = test::postgres_config(servers());
  plain.username = "kv_noting";
  plain.password = "noting_pw";
  const std::pair<records::DatabaseConfig, std::string> cases[] = {
      {plain, "cannot execute INSERT in a read-only transaction"},
      {test::postgres_config(servers()),
       "Custom query may not read the view noted: its definition would call "
       "public.noted_rows()"}};
  for (const auto& [db, says] : cases) {
    SCOPED_TRACE(db.username);
    auto req = request(db, dir / "noted.csv", "csv", "noted");
    req.columns = {col("id", records::ColumnType::Integer)};
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find(says), std::string::npos) << r.message;
    EXPECT_EQ(servers().psql("SELECT count(*) FROM reads"), "0\n");
  }
  servers().psql("DROP VIEW noted; DROP TABLE reads; DROP FUNCTION noted_rows(); DROP ROLE kv_noting");
}

// A filter the server refuses fails a table read in page ranges with the count's own text, as
// it fails on one connection.
TEST_F(DatabaseExport, RefusedFilterFailsAsTheCount) {
  servers().psql(
      "DROP TABLE IF EXISTS refused; CREATE TABLE refused AS SELECT i AS id, repeat('r', 200) AS name FROM "
      "generate_series(1, 5000) i;");
  auto req = request(test::postgres_config(servers()), dir / "refused.csv", "csv", "refused");
  req.columns = {col("id", records::ColumnType::Integer), col("name")};
  records::RowFilter f;
  f.enabled = true;
  f.root = records::FilterGroup{};
  f.root->conditions.push_back({"id", records::FilterOperator::Gt, "many", std::nullopt});
  req.filter = f;
  std::vector<std::string> messages;
  for (unsigned connections : {1u, 3u}) {
    ExportTuning tuning;
    tuning.database_read = {.connections = connections, .range_pages = 8};
    Events events;
    auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(connector).view, tuning);
    EXPECT_FALSE(r.success);
    messages.push_back(r.message + " / " + std::to_string(events.texts().size()));
  }
  EXPECT_TRUE(messages[0].starts_with("Database streaming failed: Count query failed: ")) << messages[0];
  EXPECT_EQ(messages[1], messages[0]);
}

TEST_F(DatabaseExport, SqlServerCountOutcomes) {
  tds::Server server;
  ASSERT_TRUE(server.execute("CREATE TABLE t (id INT NULL)"));
  ASSERT_TRUE(server.execute("INSERT INTO t VALUES (1), (2), (3)"));
  const std::string count = "SELECT COUNT(*) as row_count FROM (SELECT * FROM [t]) AS _count_query";
  // The count's time limit leaves a count answered at once room on a busy machine; the slow count
  // answers long after it.
  const auto count_limit = test::patience(1s);
  const auto slow_answer = 30 * count_limit;
  struct Case {
    std::string what;
    tds::Answer answer;
    std::uint64_t total;
  } cases[] = {
      {"counted", tds::Answer::scalar("row_count", "int", 3), 3},
      {"failed", tds::Answer::error(208, "Invalid object name 't'."), 0},
      // A statement after the count's row that fails: the count is not taken.
      {"failed after its row",
       tds::Answer::scalar("row_count", "int", 3).failing({1205, "Transaction was deadlocked."}), 0},
      {"too slow",
       [&] {
         auto a = tds::Answer::scalar("row_count", "int", 3);
         a.delay = slow_answer;
         return a;
       }(),
       0},
  };
  for (auto& c : cases) {
    server.on(count, c.answer);
    auto req = request(stand_in_config(server), dir / "t.csv", "csv", "t");
    req.columns = {col("id")};
    ExportTuning options;
    options.count_limit = count_limit;
    Events events;
    const auto started = std::chrono::steady_clock::now();
    auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(connector).view, options);
    ASSERT_TRUE(r.success) << c.what << ": " << r.message;
    // The export never waits for the slow count's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, slow_answer) << c.what;
    EXPECT_EQ(test::read_file(dir / "t.csv"), "id\n1\n2\n3\n") << c.what;
    auto seen = events.texts();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1], progress(0, c.total, "Starting row stream...", "0.0")) << c.what;
  }
}

// The export's query is read to the end of its batch: a statement that fails after the rows (or
// the result cut short by an error) fails the export, and nothing is left under the output name.
TEST_F(DatabaseExport, SqlServerErrorAfterTheRowsFailsTheExport) {
  tds::Server server;
  ASSERT_TRUE(server.execute("CREATE TABLE t (id INT NULL)"));
  server.on("SELECT * FROM [t]",
            tds::Answer::rows({{"id", "int"}}, {{1}, {2}}).failing({8134, "Divide by zero error encountered."}));
  auto req = request(stand_in_config(server), dir / "t.csv", "csv", "t");
  req.columns = {col("id")};
  auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.message.find("Divide by zero error encountered."), std::string::npos) << r.message;
  EXPECT_FALSE(std::filesystem::exists(dir / "t.csv"));
  EXPECT_EQ(staged_leftovers(dir.path()), "");
}

// A SQL Server connection lost while the rows are read says so in words, with db-lib's own words
// where it gave some (never "unknown error", nor the system's "Success" for no error); a network
// that goes silent and resets the connection: silent_network_test.cpp.
TEST_F(DatabaseExport, SqlServerConnectionLostWhileReadingRowsIsToldInWords) {
  struct Case {
    std::string what;
    tds::Answer answer;
    std::string message;
  };
  auto rows = [] {
    std::vector<tds::Row> out;
    for (int i = 1; i <= 50; ++i) out.push_back({i});
    return out;
  };
  std::vector<Case> cases;
  cases.push_back({"the server ends the connection after 20 rows",
                   [&] {
                     auto a = tds::Answer::rows({{"id", "int"}}, rows());
                     a.cut_after_rows = 20;
                     return a;
                   }(),
                   "Database streaming failed: Stream error: the connection to the server was lost while reading "
                   "rows: Unexpected EOF from the server"});
  cases.push_back({"the server ends the connection before the first row",
                   [&] {
                     auto a = tds::Answer::rows({{"id", "int"}}, rows());
                     a.cut_after_bytes = 200;
                     return a;
                   }(),
                   "Database streaming failed: Query failed: the connection to the server was lost while running the "
                   "statement: Unexpected EOF from the server"});
  for (auto& c : cases) {
    tds::Server server;
    ASSERT_TRUE(server.execute("CREATE TABLE t (id INT NULL)"));
    server.on("SELECT * FROM [t]", std::move(c.answer));
    auto req = request(stand_in_config(server), dir / "t.csv", "csv", "t");
    req.columns = {col("id")};
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "t.csv")) << c.what;
    EXPECT_EQ(staged_leftovers(dir.path()), "") << c.what;
  }
}

// A custom query runs inside the read-only batch "SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION":
// when its second statement fails, the export (both formats), the count and the preview fail with
// the server's message before the query is sent, and no output is left.
TEST_F(DatabaseExport, SqlServerReadOnlyBatchWhoseSecondStatementFails) {
  tds::Server server;
  ASSERT_TRUE(server.execute("CREATE TABLE t (id INT NULL)"));
  ASSERT_TRUE(server.execute("INSERT INTO t VALUES (1), (2)"));
  const std::string refused = "The BEGIN TRANSACTION request has no corresponding transaction.";
  server.on("SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION",
            tds::Answer::ok().and_then(tds::Answer::error(3902, refused)));
  const std::string query = "SELECT id FROM t";
  // The statements that ran the query (its columns are described beforehand, which runs nothing).
  auto sent_query = [&] {
    for (const auto& s : server.statements())
      if (s.find("FROM t") != std::string::npos && s.find("dm_exec_describe_first_result_set") == std::string::npos)
        return s;
    return std::string();
  };
  for (const std::string format : {"csv", "ndjson"}) {
    SCOPED_TRACE(format);
    auto req = request(stand_in_config(server), dir / ("q." + format), format, std::nullopt, query);
    req.columns = {col("id")};
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("Query failed: " + refused), std::string::npos) << r.message;
    EXPECT_EQ(staged_leftovers(dir.path()), "");
  }
  auto n = database::count_database_rows(
      count_registry, {"read-only", stand_in_config(server), std::nullopt, query, std::nullopt}, connector);
  ASSERT_FALSE(n) << rec::to_json(*n);
  EXPECT_NE(n.error().find("Count failed: " + refused), std::string::npos) << n.error();
  auto p = database::preview_database_data(
      preview_registry, {stand_in_config(server), std::nullopt, query, 2, std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(p.success);
  EXPECT_NE(p.error_details.value_or("").find("Query failed: " + refused), std::string::npos)
      << p.error_details.value_or("");
  EXPECT_EQ(sent_query(), "") << "the query ran after its read-only batch failed";
}

TEST_F(DatabaseExport, CommandThroughTheHarness) {
  const auto lite = dir / "h.db";
  tds::Server server;
  create_people(lite, server);
  const auto engines = people_sources(lite, server);
  std::vector<std::string> lines;
  for (const auto& [name, db] : engines) {
    auto req = request(db, dir / (name + ".csv"), "csv", "people");
    req.columns = {col("id", records::ColumnType::Integer), col("name"), col("note")};
    lines.push_back(test::request_line(name, "streaming_database_export", R"({"config":)" + rec::to_json(req) + "}"));
  }
  auto run = test::run_invoke(test::build_dir() / "invoke", lines, test::xdg_env(dir.path()), dir.path());
  ASSERT_EQ(run.exit_code, 0);
  for (const auto& [name, db] : engines) {
    EXPECT_TRUE(run.by_id[name].starts_with(
        R"(ok:{"renamed_columns":[],"success":true,"message":"Successfully exported 4 rows in CSV format")"))
        << name << ": " << run.by_id[name];
    EXPECT_EQ(test::read_file(dir / (name + ".csv")), test::read_file(dir / "postgresql.csv")) << name;
  }
  int progress_events = 0;
  for (const auto& l : run.lines) progress_events += l.starts_with(R"({"event":"export-progress")");
  EXPECT_EQ(progress_events, 3 + 3 + 2 + 3);  // SQLite has no count, so no "Starting row stream..."
}

// The export's debug lines while enhanced logging is on: the header line is written before the
// connection opens ("📝 CSV Headers written" before "🔍 Executing … query"), the row total follows
// the query's line and goes before what the reading found out, and the column mapping is worded
// as each engine has it (from the first row for PostgreSQL's CSV, from the metadata for SQL
// Server; none for MySQL and SQLite). The record that opens the export carries its fields.
class DatabaseExportLog : public telemetry::testing::TelemetryTest {
 protected:
  std::shared_ptr<database::Connector> connector = test::server_connector();
};

TEST_F(DatabaseExportLog, HeaderBeforeTheConnectionAndEachEnginesMapping) {
  create_server_people();
  ASSERT_TRUE(telemetry::set_enhanced_logging(1.0));
  test::TempDir files;
  tds::Server server;
  create_people(files / "people.db", server);
  const std::map<std::string, std::string> executing = {
      {"postgresql", "PostgreSQL"}, {"mysql", "MySQL"}, {"sqlite", "SQLite"}, {"sqlserver", "SQL Server"}};
  const std::map<std::string, std::string> csv_mapping = {
      {"postgresql", "📊 Column mapping built from first row: 3 columns"},
      {"sqlserver", "📊 Column mapping built from metadata: 3 columns"}};
  for (const auto& [engine, db] : people_sources(files / "people.db", server))
    for (const std::string format : {"csv", "ndjson"}) {
      telemetry::testing::write_file(app_log(), "");
      auto req = request(db, files / ("people." + format), format, "people");
      req.columns = {col("id", records::ColumnType::Integer), col("name"), col("note")};
      auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
      ASSERT_TRUE(r.success) << engine << " " << format << ": " << r.message;
      const std::string log = telemetry::testing::read_file(app_log());
      const std::size_t executes = log.find("🔍 Executing " + executing.at(engine) + " query (");
      ASSERT_NE(executes, std::string::npos) << engine << " " << format << ": " << log;
      const std::size_t headers = log.find("📝 CSV Headers written: 3");
      if (format == "csv")
        EXPECT_LT(headers, executes) << engine << ": " << log;
      else
        EXPECT_EQ(headers, std::string::npos) << engine << ": " << log;
      EXPECT_EQ(telemetry::testing::record_fields(app_log(), "export_read_started"),
                "columns filter format rows source source_type ")
          << engine << " " << format;
      // The listed lines keep their order: the total follows the query's line, and what the
      // reading found out (where the server runs, the ranges it reads) comes after the total.
      if (engine != "sqlite") {
        const std::size_t total = log.find("📊 Total rows to export: 4");
        EXPECT_GT(total, executes) << engine << " " << format << ": " << log;
        const std::size_t server = log.find("📊 Server ");
        if (engine == "postgresql") {
          EXPECT_NE(server, std::string::npos) << format << ": " << log;
        }
        if (server != std::string::npos) {
          EXPECT_GT(server, total) << engine << " " << format << ": " << log;
        }
      }
      std::string mapping =
          engine == "sqlserver" || (engine == "postgresql" && format == "csv") ? csv_mapping.at(engine) : "";
      const std::size_t mapped = log.find("📊 Column mapping built");
      if (mapping.empty()) {
        EXPECT_EQ(mapped, std::string::npos) << engine << " " << format << ": " << log;
      } else {
        EXPECT_GT(log.find(mapping), executes) << engine << " " << format << ": " << log;
      }
    }
}

// A table read in page ranges is counted beside its reading: however late the count answers, the
// log and the progress read as when it comes first (the total, then the first row's mapping).
TEST_F(DatabaseExportLog, CountBesidePageRangesKeepsTheOrder) {
  ASSERT_TRUE(telemetry::set_enhanced_logging(1.0));
  servers().psql(
      "DROP TABLE IF EXISTS beside; CREATE TABLE beside AS SELECT i AS id, repeat('b', 200) AS name FROM "
      "generate_series(1, 5000) i;");
  test::TempDir files;
  auto req = request(test::postgres_config(servers()), files / "beside.csv", "csv", "beside");
  req.columns = {col("id", records::ColumnType::Integer), col("name")};
  ExportTuning tuning;
  tuning.database_read = {.connections = 3, .range_pages = 8};
  const auto watching =
      std::make_shared<WatchingConnector>(Watch{.after_count = [] { std::this_thread::sleep_for(300ms); }});
  telemetry::testing::write_file(app_log(), "");
  Events events;
  auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(watching).view, tuning);
  ASSERT_TRUE(r.success) << r.message;
  const std::string log = telemetry::testing::read_file(app_log());
  const std::size_t total = log.find("📊 Total rows to export: 5000");
  const std::size_t mapping = log.find("📊 Column mapping built from first row: 2 columns");
  ASSERT_NE(total, std::string::npos) << log;
  ASSERT_NE(mapping, std::string::npos) << log;
  EXPECT_LT(total, mapping) << log;
  // What the reading found out follows the total too, however late the total comes.
  for (const char* fact : {"📊 Server on this machine: 3 statement(s) at once", "📊 Reading "}) {
    const std::size_t at = log.find(fact);
    ASSERT_NE(at, std::string::npos) << fact << ": " << log;
    EXPECT_GT(at, total) << fact << ": " << log;
    EXPECT_LT(at, mapping) << fact << ": " << log;
  }
  const auto seen = events.texts();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1], progress(0, 5000, "Starting row stream...", "0.0"));
}

// A database export the disk could not take fails, says that nothing of it was kept, and leaves
// the output's name as it was, as a file export does: whether a block's write (NDJSON) or the
// last flush (CSV, whose rows all fit the output's buffer) found the disk full.
TEST_F(DatabaseExport, AnExportTheDiskCouldNotTakeSaysNothingWasKept) {
  const auto lite = dir / "full.db";
  sqlite_exec(lite,
              "CREATE TABLE n (id integer, name text); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g "
              "WHERE i < 60000) INSERT INTO n SELECT i, 'name number ' || i FROM g;");
  for (const std::string format : {"csv", "ndjson"}) {
    SCOPED_TRACE(format);
    env::MemEnv env;
    const std::string out = "/out/n." + format;
    env.put(out, "earlier\n");
    env.fail_nth(env::MemEnv::Op::Write, 1);
    auto req = request(test::sqlite_config(lite.string()), out, format, "n");
    req.columns = {col("id", records::ColumnType::Integer), col("name")};
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(env, connector).view);
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.message.find("No space left on device (os error 28)"), std::string::npos) << r.message;
    EXPECT_TRUE(r.message.ends_with(". Nothing was written to " + out + ".")) << r.message;
    EXPECT_EQ(env.contents(out), "earlier\n");
    EXPECT_EQ(env.files(), std::vector<std::string>{out});
  }
}

// A row that fails to read ends the export with the counts of the last progress event, however
// the blocks are cut (SQLite row by row, PostgreSQL through COPY).
TEST_F(DatabaseExport, FailureCountsDoNotDependOnBlocks) {
  const auto lite = dir / "c.db";
  sqlite_exec(
      lite,
      "CREATE TABLE n (id integer); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 3000) "
      "INSERT INTO n SELECT i FROM g;");
  const std::pair<records::DatabaseConfig, std::string> sources[] = {
      {test::sqlite_config(lite.string()),
       "SELECT CASE WHEN id > 2500 THEN abs(-9223372036854775807 - 1) ELSE id END AS id FROM n"},
      {test::postgres_config(servers()),
       "SELECT CASE WHEN g > 2500 THEN 1 / (g - g) ELSE g END AS id FROM generate_series(1, 3000) g"},
  };
  for (const auto& [db, query] : sources)
    for (const std::size_t block_rows : {0, 300, 1000, 1700}) {
      auto req = request(db, dir / "c.csv", "csv", std::nullopt, query);
      req.columns = {col("id", records::ColumnType::Integer)};
      ExportTuning options;
      options.block_rows = block_rows;
      options.database_progress_rows = 1000;
      auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, options);
      EXPECT_FALSE(r.success) << db.db_type << " " << block_rows;
      EXPECT_EQ(r.input_rows_processed, 2000u) << db.db_type << " " << block_rows << ": " << r.message;
      EXPECT_EQ(r.total_rows_processed, 2000u) << db.db_type << " " << block_rows;
    }
}

// The NDJSON export words its connection and statement failures as its own: PostgreSQL's connect
// failure without the time, MySQL's and SQLite's without the address; the CSV export keeps its.
TEST_F(DatabaseExport, FailureTextsOfEachFormat) {
  const auto lite = dir / "w.db";
  sqlite_exec(
      lite,
      "CREATE TABLE n (id integer); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 30) "
      "INSERT INTO n SELECT i FROM g;");
  auto postgres_wrong = test::postgres_config(servers());
  postgres_wrong.password = "wrong";
  auto my_wrong = test::mariadb_config(servers());
  my_wrong.password = "wrong";
  const std::string postgres_at = "127.0.0.1:" + std::to_string(postgres_wrong.port) + " db='postgres' user='kv_test'";
  const std::string my_at = "127.0.0.1:" + std::to_string(my_wrong.port) + " db='kv_test' user='kv_test'";
  const std::string missing = (dir / "missing.db").string();
  const std::string overflow = "SELECT CASE WHEN id > 20 THEN abs(-9223372036854775807 - 1) ELSE id END AS id FROM n";
  struct Case {
    std::string what;
    records::DatabaseConfig db;
    std::optional<std::string> query;
    std::string csv, ndjson;  // the start of each message
  } cases[] = {
      {"postgresql connect", postgres_wrong, "SELECT 1 AS id",
       "Database streaming failed: Connection failed to " + postgres_at + " at 20",
       "Database streaming failed: Connection failed to " + postgres_at + ": "},
      {"mysql connect", my_wrong, "SELECT 1 AS id",
       "Database streaming failed: Connection failed to " + my_at + " at 20",
       "Database streaming failed: Connection failed: Access denied"},
      {"sqlite open", test::sqlite_config(missing), "SELECT 1 AS id",
       "Database streaming failed: Failed to open SQLite database '" + missing + "' at 20",
       "Database streaming failed: Failed to open SQLite database: unable to open database file"},
      {"sqlite parameter", test::sqlite_config(lite.string()), "SELECT id FROM n WHERE id = ?",
       "Database streaming failed: Failed to execute query: the statement needs 1 parameters",
       "Database streaming failed: Query failed: the statement needs 1 parameters"},
      {"sqlite row", test::sqlite_config(lite.string()), overflow,
       "Database streaming failed: Error processing row: integer overflow",
       "Database streaming failed: Failed to read row: integer overflow"},
  };
  for (const auto& c : cases)
    for (const std::string format : {"csv", "ndjson"}) {
      auto req = request(c.db, dir / ("f." + format), format, std::nullopt, c.query);
      req.columns = {col("id", records::ColumnType::Integer)};
      ExportTuning options;
      options.block_rows = options.database_progress_rows = 10;
      auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view, options);
      EXPECT_FALSE(r.success) << c.what;
      EXPECT_TRUE(r.message.starts_with(format == "csv" ? c.csv : c.ndjson))
          << c.what << " " << format << ": " << r.message;
    }
  // A MySQL statement that fails to start after the count was read: a failed stream, in both.
  auto mysql = std::make_shared<database::FakeDatabase>(database::Engine::MySql);
  database::Column count_column;
  count_column.name = "row_count";
  mysql->answer("SELECT COUNT(*) as row_count",
                database::FakeResult{{count_column}, {{database::FakeCell{database::kCellBytes, "3"}}}});
  mysql->answer("SELECT * FROM `t`",
                database::FakeResult{.error = database::QueryError{"Lost connection to server during query"}});
  for (const std::string format : {"csv", "ndjson"}) {
    auto r = export_database(request(test::mariadb_config(servers()), dir / ("m." + format), format, "t"), fixed_keys(),
                             {}, test::TestServices(std::make_shared<database::FakeConnector>(mysql)).view);
    EXPECT_EQ(r.message, "Database streaming failed: Query stream failed: Lost connection to server during query")
        << format;
  }
}

// A MySQL count beside the rows that lost its connection lost it with the rows (the network or the
// server went): the export says its read lost the connection, not that a count failed; a count
// that failed otherwise is still told as the count's failure.
TEST_F(DatabaseExport, ACountBesideTheRowsThatLostItsConnectionIsToldAsTheRead) {
  struct Case {
    std::string what, error, code;
    bool lost;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"lost during the count", "Lost connection to server during query", "2013", true,
       "Database streaming failed: Stream error: Lost connection to server during query"},
      {"gone before the count", "Server has gone away", "2006", true,
       "Database streaming failed: Stream error: Server has gone away"},
      {"interrupted on the server", "Query execution was interrupted", "1317", false,
       "Database streaming failed: Count query failed: Query execution was interrupted"},
  };
  records::DatabaseConfig config;
  config.db_type = "mysql";
  config.host = "127.0.0.1";
  config.database = "d";
  for (const auto& c : cases) {
    auto mysql = std::make_shared<database::FakeDatabase>(database::Engine::MySql);
    database::Column count_column, id;
    count_column.name = "row_count";
    id.name = "id";
    mysql->answer(
        "SELECT COUNT(*) as row_count",
        database::FakeResult{
            .columns = {count_column}, .fetch_error = c.error, .error_code = c.code, .connection_lost = c.lost});
    mysql->answer("SELECT * FROM `t`", database::FakeResult{{id}, {{database::FakeCell{database::kCellBytes, "1"}}}});
    auto req = request(config, dir / "m.csv", "csv", "t");
    req.columns = {col("id", records::ColumnType::Integer)};
    auto r = export_database(req, fixed_keys(), {},
                             test::TestServices(std::make_shared<database::FakeConnector>(mysql)).view);
    EXPECT_FALSE(r.success) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "m.csv")) << c.what;
  }
}

// A count beside the rows whose server process is ended from another connection as the count
// begins (PostgreSQL: a table read in page ranges, counted on a connection of its own in their
// snapshot; MariaDB: a table counted on a connection of its own) lost its connection as the rows'
// read can: the export says its read lost it, as the client holds the connection (PostgreSQL's
// broken connection, MariaDB's lost server), never that a count failed, and leaves no output.
TEST_F(DatabaseExport, ACountBesideTheRowsWhoseServerProcessEndsIsToldAsTheRead) {
  servers().psql(
      "DROP TABLE IF EXISTS ended; CREATE TABLE ended AS SELECT i AS id, repeat('e', 200) AS name FROM "
      "generate_series(1, 5000) i;");
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS ended; CREATE TABLE ended (id int, name varchar(300)); INSERT INTO ended SELECT seq, "
      "REPEAT('e', 200) FROM seq_1_to_5000;");
  struct Case {
    std::string what;
    records::DatabaseConfig config;
    std::string own_process;                                      // the session's server process
    std::function<void(const std::string& process)> end;          // ends it from another connection
    std::function<std::string(const std::string& process)> gone;  // "0" once it has gone
  };
  const std::vector<Case> cases = {
      {"PostgreSQL table in page ranges", test::postgres_config(servers()), "SELECT pg_backend_pid()",
       [](const std::string& pid) { servers().psql("SELECT pg_terminate_backend(" + pid + ")"); },
       [](const std::string& pid) {
         return servers().psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid);
       }},
      {"MariaDB table", test::mariadb_config(servers()), "SELECT CONNECTION_ID()",
       [](const std::string& id) { servers().mariadb_sql("KILL CONNECTION " + id); },
       [](const std::string& id) {
         return servers().mariadb_sql("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + id);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto req = request(c.config, dir / "ended.csv", "csv", "ended");
    req.columns = {col("id", records::ColumnType::Integer), col("name")};
    ExportTuning tuning;
    tuning.database_read = {.connections = 3, .range_pages = 8};
    std::atomic<int> ended = 0;
    const auto watching = std::make_shared<WatchingConnector>(Watch{.before_count = [&](database::Session& s) {
      auto rows = s.query(c.own_process, {});
      ASSERT_TRUE(rows);
      auto all = database::read_all(**rows);
      ASSERT_TRUE(all);
      ASSERT_EQ(all->rows(), 1u);
      const auto number = database::cell_int64(s.engine(), (*rows)->columns()[0], all->cell(0, 0));
      ASSERT_TRUE(number);
      const std::string process = std::to_string(*number);
      c.end(process);
      EXPECT_TRUE(test::eventually([&] { return c.gone(process) == "0\n"; }, 10s, 100ms)) << process;
      ++ended;
    }});
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(watching).view, tuning);
    ASSERT_EQ(ended.load(), 1);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message.starts_with("Database streaming failed: Stream error: ")) << r.message;
    EXPECT_FALSE(std::filesystem::exists(dir / "ended.csv"));
    EXPECT_EQ(staged_leftovers(dir.path()), "");
  }
}

// Sessions of a fake MySQL database for the count beside the rows: with `second` false a second
// connection is refused (so the export counts on its session first); with `gated` the count on the
// second connection answers only once the rows' statement has been read to its end, so that every
// progress event waits for it.
class CountBesideConnector final : public database::Connector {
 public:
  CountBesideConnector(std::shared_ptr<database::FakeDatabase> db, bool second, bool gated)
      : inner_(db), second_(second), gated_(gated) {}
  std::expected<std::unique_ptr<database::Session>, database::ConnectError> open(
      const records::DatabaseConfig& c, const database::ConnectOptions& o) override {
    if (opened_++ && !second_)
      return std::unexpected(database::ConnectError{database::ConnectError::Kind::Failed, "too many connections"});
    auto s = inner_.open(c, o);
    if (!s) return s;
    return std::make_unique<Gated>(std::move(*s), *this);
  }

 private:
  void open_gate() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  struct GatedRows final : database::Rows {
    std::unique_ptr<database::Rows> rows;
    CountBesideConnector& c;
    GatedRows(std::unique_ptr<database::Rows> r, CountBesideConnector& connector) : rows(std::move(r)), c(connector) {}
    ~GatedRows() override { c.open_gate(); }
    const std::vector<database::Column>& columns() const override { return rows->columns(); }
    std::expected<std::size_t, std::string> fetch(database::RowBlock& block, std::size_t max_rows) override {
      auto n = rows->fetch(block, max_rows);
      if (!n || *n == 0) c.open_gate();
      return n;
    }
  };
  struct Gated final : database::Session {
    std::unique_ptr<database::Session> s;
    CountBesideConnector& c;
    Gated(std::unique_ptr<database::Session> session, CountBesideConnector& connector)
        : s(std::move(session)), c(connector) {}
    database::Engine engine() const override { return s->engine(); }
    database::SqlDialect dialect() const override { return s->dialect(); }
    std::expected<std::unique_ptr<database::Rows>, database::QueryError> query(
        std::string_view sql, std::span<const database::Param> params) override {
      const bool count = sql.starts_with("SELECT COUNT");
      if (count && c.gated_) {
        std::unique_lock lk(c.mu_);
        c.cv_.wait(lk, [&] { return c.open_; });
      }
      auto r = s->query(sql, params);
      if (count) return r;
      if (!r) {
        c.open_gate();
        return r;
      }
      return std::make_unique<GatedRows>(std::move(*r), c);
    }
    std::expected<void, std::string> execute(std::string_view sql) override { return s->execute(sql); }
    std::expected<void, std::string> begin_read_only() override { return s->begin_read_only(); }
    void end_read_only() override { s->end_read_only(); }
    std::shared_ptr<database::Canceller> canceller() override { return s->canceller(); }
  };
  database::FakeConnector inner_;
  bool second_, gated_;
  int opened_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A MySQL table counted beside its rows gives the same bytes, result and progress events, in the
// same order, as one counted before them: when the count answers after the last row, and when
// the count, the statement or a row fails.
TEST_F(DatabaseExport, CountBesideTheRowsChangesNothing) {
  database::Column id, name, count_column;
  id.name = "id", name.name = "name", count_column.name = "row_count";
  std::vector<std::vector<database::FakeCell>> rows;
  for (int i = 1; i <= 25; ++i)
    rows.push_back(
        {{database::kCellBytes, std::to_string(i)}, {database::kCellBytes, "p \"" + std::to_string(i) + "\""}});
  const database::FakeResult counted{{count_column}, {{database::FakeCell{database::kCellBytes, "25"}}}};
  struct Case {
    std::string what;
    database::FakeResult count, select;
  } cases[] = {
      {"counted", counted, {{id, name}, rows}},
      {"count fails", {.error = database::QueryError{"count broke"}}, {{id, name}, rows}},
      {"statement fails", counted, {.error = database::QueryError{"no such table"}}},
      {"row fails", counted, {{id, name}, rows, std::nullopt, "connection lost"}},
      {"both fail",
       {.error = database::QueryError{"count broke"}},
       {{id, name}, rows, std::nullopt, "connection lost"}},
  };
  for (const auto& c : cases)
    for (const std::string format : {"csv", "ndjson"}) {
      std::vector<std::string> seen[3];
      std::string results[3], bytes[3];
      for (int v = 0; v < 3; ++v) {
        auto db = std::make_shared<database::FakeDatabase>(database::Engine::MySql);
        db->answer("SELECT COUNT(*) as row_count", c.count);
        db->answer("SELECT * FROM `t`", c.select);
        const auto counting = std::make_shared<CountBesideConnector>(db, v > 0, v == 2);
        ExportTuning options;
        options.block_rows = 4;
        options.database_progress_rows = 10;
        const auto out = dir / ("beside." + format);
        std::filesystem::remove(out);
        auto req = request(test::mariadb_config(servers()), out, format, "t");
        req.columns = {col("id", records::ColumnType::Integer), col("name")};
        Events events;
        const auto r = export_database(req, fixed_keys(), events.sink(), test::TestServices(counting).view, options);
        seen[v] = events.texts();
        results[v] = std::to_string(r.success) + " " + r.message + " " + std::to_string(r.total_rows_processed) + " " +
                     std::to_string(r.input_rows_processed);
        bytes[v] = std::filesystem::exists(out) ? test::read_file(out) : "(none)";
      }
      for (int v = 1; v < 3; ++v) {
        EXPECT_EQ(results[v], results[0]) << c.what << " " << format << " " << v;
        EXPECT_EQ(seen[v], seen[0]) << c.what << " " << format << " " << v;
        EXPECT_EQ(bytes[v], bytes[0]) << c.what << " " << format << " " << v;
      }
      if (c.what == "counted") {
        EXPECT_EQ(seen[0].size(), 5u) << format;  // connecting, starting, 10, 20, completed
      }
    }
}

// A column marked both pseudonymised and anonymised: an NDJSON line holds its anonymised value,
// without a sealed copy of the source value; a CSV file writes it once as pseudonymised.
TEST_F(DatabaseExport, ColumnBothPseudonymisedAndAnonymised) {
  const auto lite = dir / "b.db";
  tds::Server server;
  create_people(lite, server);
  auto both = col("name");
  both.should_pseudonymize = true;
  both.should_anonymize = true;
  both.anon_pattern = records::AnonPattern::Token;
  for (const auto& [engine, db] : people_sources(lite, server)) {
    auto req = request(db, dir / "b.ndjson", "ndjson", "people");
    req.columns = {col("id", records::ColumnType::Integer), both};
    auto r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    ASSERT_TRUE(r.success) << engine << ": " << r.message;
    const std::string bytes = test::read_file(dir / "b.ndjson");
    EXPECT_TRUE(
        std::regex_search(bytes, std::regex(R"(^\{"id":1,"name":\{"anonymized":"[\w-]+","hash":"[0-9a-f]{64}"\}\}\n)")))
        << engine << ": " << bytes;
    EXPECT_EQ(bytes.find("encrypted"), std::string::npos) << engine << ": " << bytes;

    req.export_format = "csv";
    req.output_file_path = (dir / "b.csv").string();
    r = export_database(req, fixed_keys(), {}, test::TestServices(connector).view);
    ASSERT_TRUE(r.success) << engine << ": " << r.message;
    EXPECT_TRUE(test::read_file(dir / "b.csv").starts_with("id,name_hash,name_encrypted,name_anonymized\n1,"))
        << engine;
  }
}
