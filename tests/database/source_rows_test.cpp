// A PostgreSQL source read through COPY, on one connection or in page ranges on several (as many
// as the server lets it open), gives the columns and the cell bytes of the row-by-row read, in the
// same order: a table of every type the cell readers know (and some they do not), NULLs, updated
// and deleted rows, under a filter; a statement that fails, fails as it did. A server on this
// machine is read on no more statements than the processors its process has allow.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>

#include "database/connect.h"
#include "database/postgres/postgres_backend.h"
#include "database/source_rows.h"
#include "support/checked_read.h"
#include "support/db_configs.h"
#include "support/server_connector.h"

using namespace kv;
using namespace kv::database;
using test::DatabaseServers;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

// Every cell as "kind:bytes", each row on a line; the columns first.
std::string dump(Rows& rows) {
  std::string out;
  for (const auto& c : rows.columns()) out += c.name + "/" + std::to_string(c.type) + " ";
  out += "\n";
  auto all = read_all(rows);
  if (!all) return "error: " + all.error();
  for (std::size_t r = 0; r < all->rows(); ++r) {
    for (std::size_t c = 0; c < all->columns(); ++c) {
      const Cell cell = all->cell(r, c);
      out += std::to_string(cell.kind) + ":" + std::string(cell.bytes) + "|";
    }
    out += "\n";
  }
  return out;
}

// The real connector, refusing every connection after the first `allowed` (a server at its
// connection limit).
class LimitedConnector final : public Connector {
 public:
  explicit LimitedConnector(int allowed) : allowed_(allowed) {}
  std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& c,
                                                             const ConnectOptions& o) override {
    if (allowed_-- <= 0) return std::unexpected(ConnectError{ConnectError::Kind::Failed, "too many clients already"});
    auto s = real_->open(c, o);
    if (s) ++opened_;
    return s;
  }
  int opened() const { return opened_; }

 private:
  std::shared_ptr<Connector> real_ = test::server_connector();
  std::atomic<int> allowed_, opened_{0};
};

records::RowFilter id_above(const std::string& value) {
  records::RowFilter f;
  f.enabled = true;
  f.root = records::FilterGroup{};
  f.root->conditions.push_back({"id", records::FilterOperator::Gt, value, std::nullopt});
  return f;
}

}  // namespace

TEST(PostgresSourceRows, CopyAndPageRangesGiveTheCellsOfTheRowRead) {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP TABLE IF EXISTS every; DROP TYPE IF EXISTS feeling CASCADE; CREATE TYPE feeling AS ENUM ('calm', 'cross');"
      "CREATE TABLE every (id int, i2 int2, i8 int8, o oid, name char(5), v varchar(20), t text, nm name, c \"char\", "
      "n numeric(12,3), nn numeric, f4 real, f8 float8, ts timestamptz, tl timestamp, d date, tm time, tz timetz, iv "
      "interval, "
      "j json, jb jsonb, u uuid, b bytea, m money, x xml, e feeling, flag bool, arr int[], pad text);"
      "INSERT INTO every SELECT g, (g % 300)::int2, g * 1000000007::int8, g::oid, 'c' || (g % 10), 'Zoë ' || g, "
      "CASE WHEN g % 7 = 0 THEN NULL WHEN g % 11 = 0 THEN '' ELSE 'a, \"b\"\n' || g END, 'n' || g, chr(65 + g % "
      "26)::\"char\", "
      "(g * 1.5 - 700)::numeric(12,3), CASE g % 5 WHEN 0 THEN 'NaN' WHEN 1 THEN '-0.000100' ELSE (g::numeric ^ 3) END, "
      "CASE WHEN g % 13 = 0 THEN 'NaN'::real ELSE g / 3.0 END, CASE WHEN g % 17 = 0 THEN '-Infinity' ELSE g / 7.0 END, "
      "'2024-01-15 10:30:00+02'::timestamptz + g * interval '1 hour', CASE WHEN g % 19 = 0 THEN 'infinity' ELSE "
      "'1999-12-31 23:59:59.5'::timestamp + g * interval '1 day' END, '2024-02-29'::date - g, '10:30:00.25'::time, "
      "'10:30:00.5+01'::timetz, g * interval '1 minute', ('{\"a\":' || g || '}')::json, ('{\"b\":[' || g || ', "
      "null]}')::jsonb, "
      "md5(g::text)::uuid, decode(lpad(to_hex(g), 8, '0') || '00ff', 'hex'), (g - 500) * 1.25, ('<r>' || g || "
      "'</r>')::xml, "
      "CASE WHEN g % 2 = 0 THEN 'calm' ELSE 'cross' END::feeling, g % 3 = 0, ARRAY[g, NULL, -g], repeat('x', 200) "
      "FROM generate_series(1, 1500) g;"
      "INSERT INTO every (id) VALUES (0);"  // every other column NULL
      "UPDATE every SET t = 'updated ' || id WHERE id % 97 = 0; DELETE FROM every WHERE id % 89 = 0;");
  const auto config = test::postgres_config(servers());
  auto connector = test::server_connector();

  struct Case {
    std::string what;
    std::optional<records::RowFilter> filter;
    SourceReadOptions options;
    int extra;              // connections opened besides the export's
    int extra_allowed = 8;  // connections the server lets the reading open besides its own
  } cases[] = {
      {"one COPY", std::nullopt, {.connections = 1}, 0},
      {"page ranges on three connections",
       std::nullopt,
       {.connections = 3, .range_pages = 2, .read_ahead_bytes = 1},
       2},
      {"page ranges under a filter",
       id_above("700"),
       {.connections = 2, .range_pages = 3, .read_ahead_bytes = 4096},
       1},
      {"page ranges on the connections the server allows", std::nullopt, {.connections = 4, .range_pages = 2}, 1, 1},
      {"page ranges on the export's connection alone", std::nullopt, {.connections = 4, .range_pages = 2}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto planned = SourceQuery::plan({config, "every", std::nullopt, c.filter, std::nullopt}, SourceUse::ExportCsv);
    ASSERT_TRUE(planned);
    auto session = connector->open(config, {});
    ASSERT_TRUE(session) << session.error().text;
    auto bound = std::move(*planned).bind(**session);
    ASSERT_TRUE(bound);
    std::string expected;
    {
      auto rows = (*session)->query(bound->query().select());
      ASSERT_TRUE(rows) << rows.error().text;
      expected = dump(**rows);
    }
    ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 700);
    {
      auto limited = std::make_shared<LimitedConnector>(c.extra_allowed);
      auto read = test::checked_read(std::move(*bound));
      ASSERT_TRUE(read) << read.error();
      auto rows = read_source(*read, limited, env::Env::posix(), c.options);
      ASSERT_TRUE(rows) << rows.error().text;
      EXPECT_EQ(limited->opened(), c.extra);
      EXPECT_EQ(dump(**rows), expected);
    }
    // The session is free again, outside any transaction.
    EXPECT_TRUE((*session)->execute("BEGIN; ROLLBACK"));
  }
}

TEST(PostgresSourceRows, StatementFailuresAreTheRowReadsFailures) {
  ASSERT_TRUE(servers().ready());
  servers().psql("DROP TABLE IF EXISTS zero; CREATE TABLE zero (a int); INSERT INTO zero VALUES (1), (0);");
  const auto config = test::postgres_config(servers());
  auto connector = test::server_connector();
  for (const std::string query : {"SELECT * FROM nowhere", "SELECT 1 / a AS q FROM zero ORDER BY a",
                                  "WITH w AS (SELECT 2 AS a) SELECT a FROM w"}) {
    SCOPED_TRACE(query);
    auto planned =
        SourceQuery::plan({config, std::nullopt, query, std::nullopt, std::nullopt}, SourceUse::ExportNdjson);
    ASSERT_TRUE(planned);
    auto session = connector->open(config, {});
    ASSERT_TRUE(session);
    std::string by_row, by_copy;
    {
      auto rows = (*session)->query(planned->select());
      by_row = rows ? dump(**rows) : "statement: " + rows.error().text;
    }
    // As an export reads a custom query: bound, then in its read-only transaction, as the check read it.
    {
      auto read = test::checked_read(std::move(*planned), **session);
      // A statement the server cannot read fails at its check, with the server's words.
      if (!read) {
        const std::string first_line = by_row.substr(0, by_row.find('\n')).substr(std::string("statement: ").size());
        EXPECT_NE(read.error().find(first_line), std::string::npos) << read.error();
        continue;
      }
      auto rows = read_source(*read, connector, env::Env::posix());
      by_copy = rows ? dump(**rows) : "statement: " + rows.error().text;
    }
    EXPECT_EQ(by_copy, by_row);
  }
}

// The server beside the tests runs on this machine: the session's own server process is found
// under /proc with the processors it may run on, and a table is read by one statement, whatever
// this process's threads, and on as many connections as asked where the export chose them.
TEST(PostgresSourceRows, ServerOnThisMachineReadByOneStatement) {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP TABLE IF EXISTS beside; CREATE TABLE beside AS SELECT g AS id, repeat('b', 300) AS pad FROM "
      "generate_series(1, 2000) g;");
  const auto config = test::postgres_config(servers());
  auto planned = SourceQuery::plan({config, "beside", std::nullopt, std::nullopt, std::nullopt}, SourceUse::ExportCsv);
  ASSERT_TRUE(planned);
  auto connector = test::server_connector();
  auto session = connector->open(config, {});
  ASSERT_TRUE(session) << session.error().text;
  auto facts = (*session)->query("SELECT " + std::string(kPostgresBackendColumns));
  ASSERT_TRUE(facts);
  auto table = read_all(**facts);
  ASSERT_TRUE(table && table->rows() == 1);
  std::vector<std::string> texts;
  for (std::size_t c = 0; c < table->columns(); ++c) texts.emplace_back(table->cell(0, c).bytes);
  const auto backend = postgres_backend(texts);
  ASSERT_TRUE(backend);
  const auto processors = postgres_backend_processors(*backend, env::Env::posix());
  ASSERT_TRUE(processors) << "the session's server process " << backend->pid << " not found";
  EXPECT_FALSE(processors->empty());

  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<int>(processors->front()), &one);
  if (::sched_setaffinity(static_cast<pid_t>(backend->pid), sizeof one, &one) != 0)
    GTEST_SKIP() << "the server's process cannot be pinned here";
  EXPECT_EQ(postgres_backend_processors(*backend, env::Env::posix()), parallel::Processors{processors->front()});
  // What comes before the rows (the export's count) runs, as the rows do, on the session's own
  // server process, without parallel helpers; the setting ends with the reading's transaction.
  auto helpers = [](Session& s) {
    auto row = s.query("SELECT current_setting('max_parallel_workers_per_gather')");
    if (!row) return std::string("?");
    auto t = read_all(**row);
    return t && t->rows() == 1 ? std::string(t->cell(0, 0).bytes) : std::string("?");
  };
  const std::string by_default = helpers(**session);
  for (const auto& [connections, extra] : {std::pair{0u, 0}, std::pair{3u, 3}}) {  // 3: two reading, one counting
    SCOPED_TRACE(connections);
    auto limited = std::make_shared<LimitedConnector>(8);
    std::string before_rows_helpers;
    auto read = test::checked_read(*planned, **session);
    ASSERT_TRUE(read) << read.error();
    auto rows = read_source(*read, limited, env::Env::posix(), {.connections = connections, .range_pages = 2},
                            [&](Session& s, std::optional<std::uint64_t>, std::unique_ptr<Session>) {
                              before_rows_helpers = helpers(s);
                              return true;
                            });
    ASSERT_TRUE(rows) << rows.error().text;
    auto all = read_all(**rows);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows(), 2000u);
    EXPECT_EQ(limited->opened(), extra);
    EXPECT_EQ(before_rows_helpers, "0");
  }
  EXPECT_NE(by_default, "0");
  EXPECT_EQ(helpers(**session), by_default);
}
