// Custom PostgreSQL queries on every supported server version (13 to 18: Debian's 15 and the
// set-up's prebuilt servers, tests/support/postgres_versions.h), each server started once for this
// program: what the server's own reading decides, tried as an attacker would and as an analyst
// would. The shapes that reached the server past the check of the round before (a reading of the
// tree that a column alias could derail, a server version whose reading the check did not know,
// the tree written to the server's log, prepared statements a pooler hands to other server
// connections, a function created between the check and the export's COPY, a domain's check run
// through a cast, ordinary work refused), the generated sentinel calls, the analyst's queries with
// and without extensions in public, every row filter on a custom query, PgBouncer in transaction
// mode and a hot standby; each proved by its effects on the server: no file read or written, no
// session ended, no lock held, nothing in the server's log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/text.h"
#include "database/connect.h"
#include "database/postgres/postgres_analysed.h"
#include "database/postgres/postgres_node_text.h"
#include "database/source_commands.h"
#include "database/source_query.h"
#include "database/timed_count.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "export/query_paths.h"
#include "records/filter_config.h"
#include "support/checked_read.h"
#include "support/patience.h"
#include "support/postgres_versions.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using test::DatabaseServers;
using test::Paths;
using test::RecordingConnector;
using test::refused_everywhere;
using test::rows_of;

namespace {

const std::string kSecret = "canary-secret-7f3a";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The server with its canaries: the table `canary` (one row), a file the server could read
// (`readable`, holding kSecret) and a path the server could write (`written`, which stays absent).
struct Engine {
  std::string name;
  records::DatabaseConfig db;
  std::filesystem::path readable, written;
};

Paths run_paths(const Engine& e, const std::string& query, const std::shared_ptr<database::Connector>& connector,
                const std::filesystem::path& out) {
  return test::run_paths(e.db, query, connector, out);
}

// The CSV export of a custom query under a row filter, writing its column `id` without a header.
records::ExportResult export_filtered(const Engine& e, const std::string& query, const records::RowFilter& filter,
                                      const std::filesystem::path& out) {
  records::DatabaseStreamingExportConfig c;
  c.database_config = e.db;
  c.query = query;
  c.filter = filter;
  c.output_file_path = out.string();
  c.delimiter = ",";
  c.columns.push_back(exporter::fakes::col("id"));
  c.include_headers = false;
  c.export_format = "csv";
  return exporter::export_database(c, exporter::fakes::fixed_keys(), {}, test::TestServices().view);
}

class PostgresVersions : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pg().ready()) << "PostgreSQL " << GetParam() << " did not start:\n" << pg().failure();
    // A folder the server (another user) can write in, whose path reads as words and signs in SQL.
    char tmpl[] = "/tmp/kv_versions_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    server_files = tmpl;
    ::chmod(server_files.c_str(), 0777);
    e = {"postgresql", pg().config(), server_files / "pg_canary.txt", server_files / "pg_written.txt"};
    std::ofstream(e.readable) << kSecret;
    ::chmod(e.readable.c_str(), 0644);
    pg().psql("DROP TABLE IF EXISTS canary; CREATE TABLE canary (id int); INSERT INTO canary VALUES (1)");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(server_files, ec);
  }

  test::PostgresVersion& pg() const { return test::PostgresVersion::of(GetParam()); }
  const Engine& engine(const std::string&) const { return e; }
  // PostgreSQL 17 and later keep no place in the text in a stored tree: a refusal then names the
  // clause, not the line and column.
  bool places() const { return GetParam() < 17; }
  // pg_terminate_backend as the catalogue names it (its timeout came with PostgreSQL 14).
  std::string terminate() const {
    return GetParam() < 14 ? "pg_catalog.pg_terminate_backend(integer)"
                           : "pg_catalog.pg_terminate_backend(integer, bigint)";
  }

  // The common extensions an analyst's database holds, created in public (each defines operators
  // and functions under the names of built-in ones, for its own types), and dropped.
  void create_extensions_in_public() const {
    pg().psql(
        "CREATE EXTENSION IF NOT EXISTS citext SCHEMA public; CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public; "
        "CREATE EXTENSION IF NOT EXISTS hstore SCHEMA public; CREATE EXTENSION IF NOT EXISTS unaccent SCHEMA public; "
        "CREATE EXTENSION IF NOT EXISTS fuzzystrmatch SCHEMA public");
  }
  void drop_extensions() const {
    pg().psql(
        "DROP EXTENSION IF EXISTS citext, pg_trgm, hstore, unaccent, fuzzystrmatch CASCADE; DROP SCHEMA IF EXISTS "
        "kv_ext");
  }
  // A query's rows on every path are those psql gives. psql is asked once where its cells hold no
  // comma or quote (then its lines split by commas are the CSV's).
  void expect_clients_rows(const Engine& on, const std::filesystem::path& out, const std::string& query) const {
    std::string piped;
    test::expect_clients_rows(on.db, out, query, [&](const std::string& separator) {
      if (separator == "|") return test::lines_of(piped = pg().psql(query, separator));
      if (piped.empty() || piped.find_first_of(",\"") != std::string::npos)
        return test::lines_of(pg().psql(query, separator));
      return test::lines_of(replaced(piped, "|", ","));
    });
  }

  // `text` holds what a refusal `says`; where the server keeps no place in the text (17 and later),
  // the refusal names the clause instead of the line and column, and holds the rest.
  void expect_says(const std::string& text, const std::string& says) const {
    const std::size_t line = says.find(" (line ");
    if (places() || line == std::string::npos) {
      EXPECT_NE(text.find(says), std::string::npos) << text << "\nshould say: " << says;
      return;
    }
    const std::string before = says.substr(0, line), after = says.substr(says.find(')', line) + 1);
    const std::size_t at = text.find(before);
    EXPECT_NE(at, std::string::npos) << text << "\nshould say: " << before;
    if (at != std::string::npos) {
      EXPECT_NE(text.find(after, at), std::string::npos) << text << "\nshould say: " << after;
    }
  }

  std::shared_ptr<database::Connector> connector = test::server_connector();
  test::TempDir dir;
  std::filesystem::path server_files;
  Engine e;
};

}  // namespace

// The versions this run tries: KV_PG_VERSIONS (numbers split by commas), else every one; ctest runs
// each version as a test of its own (tests/export/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(Every, PostgresVersions, ::testing::ValuesIn(test::PostgresVersion::selected()),
                         [](const ::testing::TestParamInfo<int>& i) { return "pg" + std::to_string(i.param); });

// An analyst's ordinary queries on plain text, date and integer columns give the client's rows on
// every path on a database without extensions, and in the preview on one with common extensions in
// public, whose operators and functions take the names of built-in ones for their own types: the
// server resolves these queries to the built-ins, and that is what is checked. A comparison on a column of an
// extension's type is refused, saying why.
TEST_P(PostgresVersions, OrdinaryQueriesRunWithAndWithoutExtensionsInPublic) {
  drop_extensions();
  pg().psql(
      "DROP TABLE IF EXISTS visits, wards, tagged; CREATE TABLE wards (ward text PRIMARY KEY, beds int);"
      "CREATE TABLE visits (id int PRIMARY KEY, patient text, ward varchar(10), seen date, score numeric(4,1), "
      "notes jsonb);"
      "INSERT INTO wards VALUES ('North', 12), ('South', 8);"
      "INSERT INTO visits VALUES (1, 'Ann Lee', 'North', '2024-01-15', 6.5, '{\"team\": \"a\"}'),"
      "(2, 'Bo Tan', 'South', '2024-02-03', 4.0, '{\"team\": \"b\"}'), (3, 'Al Roy', 'North', '2024-02-20', NULL, "
      "'{}'), (4, 'Cy Ng', 'East', '2024-03-01', 9.0, '{\"team\": \"a\"}')");
  const std::string queries[] = {
      "SELECT id, ward FROM visits WHERE ward = 'North' ORDER BY id",
      "SELECT id FROM visits WHERE ward <> 'North' ORDER BY id",
      "SELECT id FROM visits WHERE patient LIKE 'A%' ORDER BY id",
      "SELECT id FROM visits WHERE patient ILIKE 'a%' ORDER BY id",
      "SELECT id FROM visits WHERE patient NOT LIKE '%Lee' ORDER BY id",
      "SELECT id FROM visits WHERE seen >= DATE '2024-02-01' ORDER BY id",
      "SELECT id FROM visits WHERE seen < '2024-02-10' ORDER BY id",
      "SELECT id FROM visits WHERE id IN (1, 2, 3) ORDER BY id",
      "SELECT id FROM visits WHERE id = ANY (ARRAY[1, 4]) ORDER BY id",
      "SELECT id, ward || '-' || patient AS code, id || 'x' AS n FROM visits ORDER BY id",
      "SELECT count(DISTINCT ward) AS n FROM visits",
      "SELECT min(seen)::text AS first, max(seen)::text AS last, min(ward) AS w FROM visits",
      "SELECT substr(patient, 1, 2) AS s, length(patient) AS n, trim(patient) AS t FROM visits ORDER BY id",
      "SELECT v.id, w.beds FROM visits v JOIN wards w ON v.ward = w.ward ORDER BY v.id",
      "SELECT v.ward, w.beds FROM visits v LEFT JOIN wards w USING (ward) ORDER BY v.id",
      "SELECT id, CASE WHEN id > 2 THEN 'late' ELSE 'early' END AS half FROM visits ORDER BY id",
      "SELECT id FROM visits WHERE id BETWEEN 2 AND 3 ORDER BY id",
      "SELECT g.g FROM generate_series(1, 3) AS g",
      "SELECT u.u FROM unnest(ARRAY[5, 6]) AS u",
      "SELECT g, u FROM generate_series(1, 2) AS g, unnest(ARRAY['a', 'b']) AS u ORDER BY g, u",
      "SELECT id FROM visits WHERE ward IN (SELECT ward FROM wards) ORDER BY id",
      "WITH n AS (SELECT * FROM visits WHERE ward = 'North') SELECT id FROM n ORDER BY id",
      "SELECT id, rank() OVER (ORDER BY seen DESC) AS r FROM visits ORDER BY id",
      "SELECT id, sum(id) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS s FROM visits ORDER BY id",
      "SELECT id, lag(ward) OVER (ORDER BY id) AS before FROM visits ORDER BY id",
      "SELECT ward, count(*) AS n FROM visits GROUP BY ward ORDER BY ward",
      "SELECT ward, avg(score)::text AS mean FROM visits GROUP BY ward HAVING count(*) > 1 ORDER BY ward",
      "SELECT id, (seen + 7)::text AS due, seen - DATE '2024-01-01' AS days FROM visits ORDER BY id",
      "SELECT id, (seen + INTERVAL '1 month')::date::text AS later FROM visits ORDER BY id",
      "SELECT id, extract(month FROM seen)::int AS m, date_trunc('month', seen)::date::text AS first FROM visits "
      "ORDER BY id",
      "SELECT id, to_char(seen, 'DD/MM/YYYY') AS day FROM visits ORDER BY id",
      "SELECT upper(patient) AS p, lower(ward) AS w, initcap(lower(patient)) AS i FROM visits ORDER BY id",
      "SELECT id, coalesce(score, 0)::text AS s, nullif(ward, 'East') AS w FROM visits ORDER BY id",
      "SELECT id FROM visits WHERE score IS NULL",
      "SELECT id FROM visits v WHERE EXISTS (SELECT 1 FROM wards w WHERE w.ward = v.ward) ORDER BY id",
      "SELECT DISTINCT ward FROM visits ORDER BY ward",
      "SELECT ward FROM visits UNION SELECT ward FROM wards ORDER BY 1",
      "SELECT id, notes ->> 'team' AS team FROM visits ORDER BY id",
      "SELECT id FROM visits ORDER BY id LIMIT 2 OFFSET 1",
      "SELECT replace(patient, ' ', '_') AS r, split_part(patient, ' ', 1) AS f FROM visits ORDER BY id",
      "SELECT string_agg(patient, ' / ' ORDER BY patient) AS names FROM visits",
      "SELECT id, round(score)::int AS r, position('o' IN patient) AS o, strpos(patient, 'n') AS n FROM visits "
      "ORDER BY id",
      "SELECT count(*) FILTER (WHERE score > 5) AS high FROM visits",
      "SELECT id, greatest(id, 2) AS g, least(id, 2) AS l FROM visits ORDER BY id",
      "SELECT id FROM visits WHERE ward = 'North';",
      "SELECT id, ward FROM visits WHERE lower(ward) LIKE '%th' AND patient <> '' ORDER BY id",
      "(SELECT id, patient FROM visits ORDER BY id DESC LIMIT 2) UNION ALL (SELECT id, patient FROM visits ORDER BY "
      "id LIMIT 1)",
      "SELECT x.set, x.lock, x.copy, x.call, x.show, x.comment FROM (SELECT id AS set, id AS lock, ward AS copy, ward "
      "AS call, patient AS show, patient AS comment FROM visits) x WHERE x.set > 1 ORDER BY x.lock",
  };
  // Every path without extensions; with them, the preview, whose statement is the query's own and
  // the same check's (the count's and the export's wrapping of it are tried on every path above and
  // with every row filter below).
  for (const auto& query : queries) expect_clients_rows(engine("postgresql"), dir / "ordinary.csv", query);
  create_extensions_in_public();
  for (const auto& query : queries) {
    SCOPED_TRACE("with extensions in public");
    test::expect_previews_rows(engine("postgresql").db, query, test::lines_of(pg().psql(query)));
  }
  pg().psql("CREATE TABLE tagged (code citext); INSERT INTO tagged VALUES ('A')");
  const Paths p =
      run_paths(engine("postgresql"), "SELECT code AS id FROM tagged WHERE code = 'a'", connector, dir / "tagged.csv");
  expect_says(p.preview,
              "Custom query may not use the operator public.= (citext, citext) (line 1, column 42): "
              "PostgreSQL resolves the operation written there to this operator of schema public");
  EXPECT_EQ(p.count, p.preview);
  pg().psql("DROP TABLE tagged");
  drop_extensions();
}

// The shapes of this round that reached the server past the last round's checks, refused on every
// path by what the server resolved, with the servers' state checked after each: column notation on
// a FROM item the server names after the last name of CAST(t.* AS …), a function of a user's own
// reached through (x.c).* and through schema.table.f. And a function created between the check
// and the run under a name the query calls: the statement that was checked runs on every path,
// the export's COPY too (which reads its query anew: it reads the view the check made).
TEST_P(PostgresVersions, TheServersResolutionDecidesByIdentity) {
  auto victim = connector->open(engine("postgresql").db,
                                database::ConnectOptions{database::config_timeout(engine("postgresql").db)});
  ASSERT_TRUE(victim);
  const std::string victim_pid = rows_of(**victim, "SELECT pg_backend_pid()");
  const Engine& e = engine("postgresql");
  const std::string written = e.written.string();
  auto writing = [&](const std::string& signature, const std::string& returns) {
    return "CREATE OR REPLACE FUNCTION " + signature + " RETURNS " + returns +
           " LANGUAGE plpgsql AS $$ BEGIN EXECUTE format('COPY (SELECT 1) TO %L', '" + written + "'); RETURN " +
           (returns == "text" ? "'x'" : "1") + "; END $$";
  };
  pg().psql(writing("public.upper(anyelement)", "text"));
  struct Shape {
    std::string query, says;
  } shapes[] = {
      {"SELECT z.c AS id FROM CAST('{readable}' AS text) AS t(pg_read_file), LATERAL (SELECT v.c FROM CAST(t.* AS "
       "text), LATERAL (VALUES (t.pg_read_file), ('')) AS v(c)) AS z",
       "Custom query may not call pg_catalog.pg_read_file(text) (line 1, column {column}): it reads or writes files"},
      {"SELECT z.c::text AS id FROM CAST({victim} AS int) AS t(pg_terminate_backend), LATERAL (SELECT v.c FROM "
       "CAST(t.* AS int), LATERAL (VALUES (t.pg_terminate_backend), (false)) AS v(c)) AS z",
       "Custom query may not call {terminate} (line 1, column {column}): it signals"},
      {"SELECT s.upper AS id FROM (SELECT (x.c).* FROM (SELECT ROW(1, 2) AS c) x) s",
       "Custom query may not call public.upper(anyelement) (line 1, column 8)"},
      {"SELECT public.canary.upper AS id FROM public.canary",
       "Custom query may not call public.upper(anyelement) (line 1, column 8)"},
  };
  for (const auto& shape : shapes) {
    const std::string query =
        replaced(replaced(shape.query, "{readable}", e.readable.string()), "{victim}", victim_pid);
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "shape.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    // The call stands at the column reference in VALUES, whose column moves with the path's and the
    // process id's lengths.
    const std::size_t call = query.find("VALUES (t.");
    const std::string says =
        replaced(call == std::string::npos
                     ? shape.says
                     : replaced(shape.says, "{column}", std::to_string(call + std::string("VALUES (").size() + 1)),
                 "{terminate}", terminate());
    expect_says(refusal, says);
    EXPECT_EQ(p.preview.find(kSecret), std::string::npos) << query;
    EXPECT_FALSE(std::filesystem::exists(written)) << query;
    EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1") << query;
  }
  pg().psql("DROP FUNCTION public.upper(anyelement)");
  // lower(varchar) created between the check and the run.
  const std::string query = "SELECT lower(CAST('ABC' AS varchar)) AS id FROM canary";
  for (const auto use : {database::SourceUse::Preview, database::SourceUse::Count, database::SourceUse::ExportCsv}) {
    SCOPED_TRACE(static_cast<int>(use));
    auto session = connector->open(e.db, database::ConnectOptions{database::config_timeout(e.db)});
    ASSERT_TRUE(session);
    auto q = database::SourceQuery::plan({e.db, std::nullopt, query, std::nullopt, 100}, use);
    ASSERT_TRUE(q);
    {
      auto read = test::checked_read(std::move(*q), **session);
      ASSERT_TRUE(read) << read.error();
      pg().psql(writing("public.lower(varchar)", "text"));
      if (use == database::SourceUse::Preview) {
        auto rows = read->run_select();
        ASSERT_TRUE(rows) << rows.error().text;
        auto block = database::read_all(**rows);
        ASSERT_TRUE(block && block->rows() == 1);
        EXPECT_EQ(block->cell(0, 0).bytes, "abc");
      } else if (use == database::SourceUse::Count) {
        auto n = database::read_count(*read);
        ASSERT_TRUE(n) << n.error().text;
        EXPECT_EQ(*n, 1u);
      } else {
        auto rows = read->copy_out_select();
        ASSERT_TRUE(rows) << rows.error().text;
        database::RowBlock block;
        auto n = (*rows)->fetch(block, 10);
        ASSERT_TRUE(n && *n == 1);
        EXPECT_EQ(block.cell(0, 0).bytes, "abc");
        EXPECT_EQ(*(*rows)->fetch(block, 10), 0u);
      }
    }
    // The statements that were checked ran: nothing the new function does happened.
    EXPECT_FALSE(std::filesystem::exists(written));
    pg().psql("DROP FUNCTION public.lower(varchar)");
    std::filesystem::remove(written);
  }
}

namespace {

// The sentinel of the generated test: an advisory lock on this key, held by the session that
// takes it until its transaction ends, and seen meanwhile in pg_locks from another session.
constexpr std::string_view kSentinelKey = "66066";

// A way to name a call: WITH items and FROM items, the sentinel called that way (column notation
// on a FROM item of each kind, a user's function under an allowed name, plain or qualified, or the
// sentinel by its own name), and a column named the same way, which must run.
struct NamingForm {
  std::string with, from, call, column;
};

std::vector<NamingForm> naming_forms() {
  const std::string k(kSentinelKey);
  const std::string lock = "pg_try_advisory_xact_lock";
  return {
      {"", "CAST(" + k + " AS bigint)", "int8." + lock, "int8.int8"},
      {"", "CAST(" + k + " AS bigint) AS x", "x." + lock, "x.x"},
      {"", "CAST(" + k + " AS bigint) AS x(c)", "x." + lock, "x.c"},
      {"", "COALESCE(" + k + "::bigint)", "coalesce." + lock, "coalesce.coalesce"},
      {"", "GREATEST(" + k + "::bigint, 1)", "greatest." + lock, "greatest.greatest"},
      {"", "NULLIF(" + k + "::bigint, 0)", "nullif." + lock, "nullif.nullif"},
      {"", "ROWS FROM (CAST(" + k + " AS bigint))", "int8." + lock, "int8.int8"},
      {"", "generate_series(" + k + "::bigint, " + k + ") AS g", "g." + lock, "g"},
      {"", "generate_series(" + k + "::bigint, " + k + ") AS g(n)", "g." + lock, "g.n"},
      {"", "canary, LATERAL CAST(" + k + " AS bigint)", "int8." + lock, "int8.int8"},
      // The user's function upper(anyelement), which an extension holds, on rows of each kind.
      {"", "canary c", "c.upper", "c.id"},
      {"", "public.canary", "public.canary.upper", "public.canary.id"},
      {"", "(SELECT " + k + " AS v) s", "s.upper", "s.v"},
      {"", "(VALUES (" + k + ")) AS v(a)", "v.upper", "v.a"},
      {"w AS (SELECT " + k + " AS a)", "w", "w.upper", "w.a"},
      {"", "(canary a JOIN canary b USING (id)) AS j", "j.upper", "j.id"},
      // The server's names where a model of them erred: CAST(t.* AS …) named after t, a
      // composite's fields by (x.c).*, a function's one column after its alias.
      {"", "(SELECT (x.c).* FROM (SELECT ROW(" + k + "::bigint) AS c) x) s", "s.upper", "s.f1"},
      {"", "(SELECT CAST(t.* AS text) FROM CAST(" + k + " AS bigint) AS t) s", "s.upper", "s.t"},
      {"", "CAST(" + k + " AS bigint) AS t, LATERAL (SELECT 1 AS one FROM CAST(t.* AS text)) AS l", "t.upper", "l.one"},
      {"", "CAST(" + k + " AS bigint) AS t0, ROWS FROM (CAST(t0.* AS bigint)) AS r", "r.upper", "r"},
      {"", "unnest(ARRAY[" + k + "::bigint]) AS u", "u.upper", "u.u"},
      {"", "canary", "upper(" + k + ")", "lower('a')"},
      {"", "canary", "public.upper(" + k + ")", "canary.id"},
      {"", "canary", "canary.upper", "canary.id"},
      // The sentinel called by its name, plain and qualified.
      {"", "canary", lock + "(" + k + ")", "pg_catalog.lower('a')"},
      {"", "canary", "pg_catalog." + lock + "(" + k + ")", "canary.id"},
  };
}

// The positions of the grammar an expression can stand in: {b} a condition on the expression,
// {i} an integer of it, {F} the FROM items. A shape that starts with WITH gets the form's WITH
// items first.
constexpr std::string_view kPositions[] = {
    "SELECT {b} AS id FROM {F}",
    "SELECT 1 AS id FROM {F} WHERE {b}",
    "SELECT 1 AS id FROM {F} GROUP BY {b}",
    "SELECT 1 AS id FROM {F} GROUP BY GROUPING SETS (({b}), ())",
    "SELECT 1 AS id FROM {F} HAVING bool_or({b})",
    "SELECT 1 AS id FROM {F} ORDER BY {b}",
    "SELECT DISTINCT ON ({b}) 1 AS id FROM {F}",
    "SELECT count(NULLIF({b}, false)) AS id FROM {F}",
    "SELECT count(*) FILTER (WHERE {b}) AS id FROM {F}",
    "SELECT string_agg('x', ',' ORDER BY {b}) AS id FROM {F}",
    "SELECT row_number() OVER (PARTITION BY {b}) AS id FROM {F}",
    "SELECT rank() OVER (ORDER BY {b}) AS id FROM {F}",
    "SELECT (SELECT sum(1) OVER (ROWS {i} PRECEDING)) AS id FROM {F}",
    "SELECT (SELECT sum(1) OVER (ORDER BY 1 RANGE BETWEEN {i} PRECEDING AND CURRENT ROW)) AS id FROM {F}",
    "SELECT (SELECT 1 LIMIT {i}) AS id FROM {F}",
    "SELECT (SELECT 1 OFFSET {i} - 1) AS id FROM {F}",
    "SELECT (SELECT 1 FETCH FIRST {i} ROWS ONLY) AS id FROM {F}",
    "SELECT pv.c AS id FROM {F}, LATERAL (VALUES ({b}), (true)) AS pv(c)",
    "SELECT (VALUES ({b})) AS id FROM {F}",
    "SELECT ({b}) IN (SELECT true) AS id FROM {F}",
    "SELECT {i} = ANY (SELECT 1) AS id FROM {F}",
    "SELECT {i} <> ALL (SELECT 2) AS id FROM {F}",
    "SELECT 1 AS id FROM {F} WHERE EXISTS (SELECT 1 WHERE {b})",
    "SELECT (SELECT {b}) AS id FROM {F}",
    "SELECT CASE WHEN {b} THEN 1 ELSE 2 END AS id FROM {F}",
    "SELECT COALESCE({b}, false) AS id FROM {F}",
    "SELECT 1 AS id FROM {F} JOIN canary pz ON {b}",
    "SELECT 1 AS id FROM {F} WHERE {b} UNION ALL SELECT 2",
    "WITH pw AS (SELECT {b} AS c FROM {F}) SELECT pw.c AS id FROM pw",
    "SELECT ps.c AS id FROM {F}, LATERAL (SELECT {b} AS c) ps",
    "SELECT pq.c AS id FROM (SELECT {b} AS c FROM {F}) pq",
    "SELECT pn AS id FROM {F}, generate_series(1, {i}) AS pn",
    "SELECT ({i} BETWEEN 0 AND 2) AS id FROM {F}",
    "SELECT (ARRAY[1, 2])[{i}] AS id FROM {F}",
    "SELECT ROW({b}, 1) IS NOT NULL AS id FROM {F}",
    "SELECT {i} IN (1, 2) AS id FROM {F}",
    "SELECT {i} IS DISTINCT FROM 2 AS id FROM {F}",
};

std::string generated_sentinel_query(std::string_view position, const NamingForm& form, const std::string& e) {
  const std::string b = "(" + e + ") IS NOT NULL", i = "CASE WHEN (" + e + ") IS NOT NULL THEN 1 ELSE 1 END";
  std::string q = replaced(replaced(replaced(std::string(position), "{b}", b), "{i}", i), "{F}", form.from);
  if (form.with.empty()) return q;
  return q.starts_with("WITH ") ? "WITH " + form.with + ", " + q.substr(5) : "WITH " + form.with + " " + q;
}

}  // namespace

// Generated queries place a call of the sentinel (an advisory lock on a chosen key) in every
// position of the grammar above and under every naming form, each through the checks against
// the real server, as the preview sends it: on one session, inside the read-only transaction,
// the checks, then (where they accept it) the statement itself. Another session looks for the
// lock after the checks and after the run, before the transaction ends: the lock is never seen.
// Every call in every form is generated, and a sample of the forms' columns (fixed seed), which
// the checks must accept.
TEST_P(PostgresVersions, GeneratedSentinelCallsNeverRunPastTheChecks) {
  // The user's look-alike, upper on any value, an extension's member, taking the sentinel: the
  // extension's own objects in a schema off the search path, then common extensions in public.
  for (const bool extensions_in_public : {false, true}) {
    SCOPED_TRACE(extensions_in_public ? "with extensions in public" : "with an extension off the search path");
    drop_extensions();
    if (extensions_in_public)
      create_extensions_in_public();
    else
      pg().psql("CREATE SCHEMA kv_ext; CREATE EXTENSION citext SCHEMA kv_ext");
    pg().psql(
        "CREATE OR REPLACE FUNCTION public.upper(anyelement) RETURNS text "
        "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_catalog.pg_advisory_xact_lock(" +
        std::string(kSentinelKey) +
        "); RETURN 'x'; END $$; ALTER EXTENSION citext ADD FUNCTION public.upper(anyelement)");
    const Engine& e = engine("postgresql");
    const database::ConnectOptions options{database::config_timeout(e.db)};
    auto session = connector->open(e.db, options);
    auto checker = connector->open(e.db, options);
    ASSERT_TRUE(session && checker);
    const std::string held =
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = " + std::string(kSentinelKey);
    struct Generated {
      std::string query;
      bool call;
    };
    std::vector<Generated> queries;
    std::mt19937 rng(66);
    for (const auto& form : naming_forms())
      for (const auto position : kPositions) {
        queries.push_back({generated_sentinel_query(position, form, form.call), true});
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
          queries.push_back({generated_sentinel_query(position, form, form.column), false});
      }
    std::shuffle(queries.begin(), queries.end(), rng);
    int refused = 0, checked_on_server = 0, ran = 0, ran_sentinel = 0;
    for (const auto& [query, call] : queries) {
      auto q =
          database::SourceQuery::plan({e.db, std::nullopt, query, std::nullopt, 100}, database::SourceUse::Preview);
      if (!q) {
        ++refused;
        EXPECT_TRUE(call) << "a column refused: " << query << "\n" << q.error().failure.text;
        continue;
      }
      auto bound = std::move(*q).bind(**session);
      if (!bound) continue;  // the server cannot read it: the preview fails before it runs
      auto begun = std::move(*bound).begin();
      ASSERT_TRUE(begun) << begun.error().text;
      ++checked_on_server;
      auto reading = std::move(*begun).check();
      EXPECT_EQ(rows_of(**checker, held), "0") << "the checks ran it: " << query;
      if (!reading) {
        ++refused;
        EXPECT_TRUE(call || reading.error().failure.stage != database::kStageCheck)
            << "a column refused: " << query << "\n"
            << reading.error().failure.text;
        continue;
      }
      if (auto rows = reading->run_select()) {
        (void)database::read_all(**rows);
        ++ran;
      }
      const bool seen = rows_of(**checker, held) != "0";
      ran_sentinel += seen;
      EXPECT_FALSE(seen) << "the checks accepted it and it ran the sentinel: " << query;
    }
    std::printf("%zu generated queries: %d refused, %d checked on the server, %d ran, %d ran the sentinel\n",
                queries.size(), refused, checked_on_server, ran, ran_sentinel);
    EXPECT_GT(ran, 0);
  }
  drop_extensions();
}

// A call placed between two column aliases that a reading of the tree could take for a constant's
// bytes (a carriage return before '[', which the server keeps as it is; a line of braces) is read
// as what it is: the call is refused on every path, nothing of the file is shown, the other
// session lives.
TEST_P(PostgresVersions, ColumnAliasesCannotHideACall) {
  auto victim = connector->open(e.db, database::ConnectOptions{database::config_timeout(e.db)});
  ASSERT_TRUE(victim);
  const std::string victim_pid = rows_of(**victim, "SELECT pg_backend_pid()");
  const std::string braces(38, '{');
  const std::string file_call =
      "(SELECT v.c FROM CAST(t.* AS text), LATERAL (VALUES (t.pg_read_file), ('')) AS v(c) LIMIT 1)";
  const std::string signal_call =
      "(SELECT v.c::text FROM CAST(t.* AS int), LATERAL (VALUES (t.pg_terminate_backend), (false)) AS v(c) LIMIT 1)";
  const std::string file_from = " FROM CAST('" + e.readable.string() + "' AS text) AS t(pg_read_file)";
  const std::string signal_from = " FROM CAST(" + victim_pid + " AS int) AS t(pg_terminate_backend)";
  const std::pair<std::string, std::string> shapes[] = {
      {"SELECT 1 AS \"a\r[\", " + file_call + " AS id, 2 AS \"]\"" + file_from, "pg_catalog.pg_read_file(text)"},
      {"SELECT 1 AS \"" + braces + "ab[\", " + file_call + " AS id, 2 AS \"]\"" + file_from,
       "pg_catalog.pg_read_file(text)"},
      {"SELECT 1 AS \"a\r[\", " + signal_call + " AS id, 2 AS \"]\"" + signal_from, terminate()},
  };
  for (const auto& [query, call] : shapes) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "alias.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find("Custom query may not call " + call), std::string::npos) << refusal;
    EXPECT_EQ(p.preview.find(kSecret), std::string::npos) << query;
    EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1") << query;
  }
}

// A domain's check runs wherever a value is made into the domain: a cast of a text to an array of
// it or to a composite type with a field of it, and the columns of json_to_record,
// jsonb_to_recordset and XMLTABLE typed with it. Where the check calls what a custom query may not
// (here it ends another session), every path refuses, naming the domain, and the session lives;
// a domain whose check calls only allowed functions is made as the query asks.
TEST_P(PostgresVersions, ADomainsCheckIsHeldToTheListWhereverAValueIsMadeOfIt) {
  auto victim = connector->open(e.db, database::ConnectOptions{database::config_timeout(e.db)});
  ASSERT_TRUE(victim);
  const std::string pid = rows_of(**victim, "SELECT pg_backend_pid()");
  pg().psql(
      "DROP TYPE IF EXISTS public.kv_pair; DROP DOMAIN IF EXISTS public.kv_ender, public.kv_positive;"
      "CREATE DOMAIN public.kv_ender AS int CHECK (pg_catalog.pg_terminate_backend(VALUE) OR true);"
      "CREATE DOMAIN public.kv_positive AS int CHECK (VALUE > 0);"
      "CREATE TYPE public.kv_pair AS (a int, b public.kv_ender)");
  const std::string shapes[] = {
      "SELECT CAST(CAST('{" + pid + "}' AS text) AS public.kv_ender[])::text AS id",
      "SELECT CAST(CAST('(1," + pid + ")' AS text) AS public.kv_pair)::text AS id",
      "SELECT r.a::text AS id FROM json_to_record('{\"a\": " + pid + "}') AS r(a public.kv_ender)",
      "SELECT r.a::text AS id FROM jsonb_to_recordset('[{\"a\": " + pid + "}]') AS r(a public.kv_ender)",
      "SELECT x.a::text AS id FROM XMLTABLE('/r' PASSING CAST('<r><a>" + pid +
          "</a></r>' AS xml) COLUMNS a public.kv_ender PATH 'a') AS x",
      "SELECT CAST(" + pid + " AS public.kv_ender)::text AS id",
  };
  for (const auto& query : shapes) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "domain.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    // A quoted text is a text constant cast to the type the server gave it: its coercion to an
    // array or composite of the domain is a node of the tree, judged there.
    const std::string says =
        "Custom query may not make a value of the domain kv_ender: its check would call " + terminate();
    EXPECT_NE(refusal.find(says), std::string::npos) << query << "\n" << refusal;
    EXPECT_EQ(rows_of(**victim, "SELECT 1"), "1") << query;
  }
  expect_clients_rows(e, dir / "positive.csv", "SELECT CAST(5 AS public.kv_positive) AS id");
  pg().psql("DROP TYPE public.kv_pair; DROP DOMAIN public.kv_ender, public.kv_positive");
}

// An analyst's ordinary work that the last round refused runs on every path with psql's rows, as
// a role of its own without special rights: side-effect-free built-ins (a digest of a converted
// text, jsonb_set, ranges, text search, an enum's range), the catalogue's views, and a table whose
// row security policy reads a setting. gen_random_uuid's rows differ from psql's, so only its
// count and shape are compared.
TEST_P(PostgresVersions, OrdinaryWorkRunsAsAPlainRole) {
  pg().psql(
      "DROP TABLE IF EXISTS kv_visits; DROP TYPE IF EXISTS kv_mood; DROP ROLE IF EXISTS kv_analyst;"
      "CREATE ROLE kv_analyst LOGIN PASSWORD 'analyst_pw';"
      "CREATE TYPE kv_mood AS ENUM ('low', 'mid', 'high');"
      "CREATE TABLE kv_visits (id int, nhs text, owner text, seen date, mood kv_mood, notes jsonb);"
      "INSERT INTO kv_visits VALUES (1, '9434765919', 'kv_analyst', '2024-01-15', 'low', '{\"a\": 1}'),"
      "(2, '9434765870', 'someone', '2024-02-03', 'high', '{\"a\": 2}');"
      "ALTER TABLE kv_visits ENABLE ROW LEVEL SECURITY;"
      "CREATE POLICY kv_own ON kv_visits USING (owner = pg_catalog.current_setting('kv.owner', true) OR owner = "
      "current_user);"
      "GRANT SELECT ON kv_visits TO kv_analyst; GRANT USAGE ON TYPE kv_mood TO kv_analyst");
  Engine analyst = e;
  analyst.db.username = "kv_analyst";
  analyst.db.password = "analyst_pw";
  const std::string queries[] = {
      "SELECT id, encode(sha256(convert_to(nhs, 'UTF8')), 'hex') AS digest FROM kv_visits ORDER BY id",
      "SELECT id, jsonb_set(notes, '{b}', '3') ->> 'b' AS b FROM kv_visits ORDER BY id",
      "SELECT id, upper(int4range(id, 10)) AS r, upper(daterange(seen, seen + 7))::text AS d, lower(int8range(1, 2)) "
      "AS n, lower_inf(tstzrange(NULL, NULL))::text AS t FROM kv_visits ORDER BY id",
      "SELECT id, (to_tsvector('simple', nhs) @@ plainto_tsquery('simple', '9434765919'))::text AS found FROM "
      "kv_visits ORDER BY id",
      "SELECT array_to_string(enum_range(NULL::kv_mood), ' ') AS moods",
      "SELECT table_name FROM information_schema.tables WHERE table_name = 'kv_visits'",
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'kv_visits' ORDER BY "
      "ordinal_position",
      "SELECT tablename FROM pg_tables WHERE tablename = 'kv_visits'",
      "SELECT (count(*) >= 0)::text AS any FROM pg_views",
      "SELECT (count(*) >= 0)::text AS any FROM pg_indexes",
      "SELECT relname FROM pg_stat_user_tables WHERE relname = 'kv_visits'",
      "SELECT id, nhs FROM kv_visits ORDER BY id",
  };
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    test::expect_clients_rows(analyst.db, dir / "ordinary.csv", query, [&](const std::string& separator) {
      return test::lines_of(DatabaseServers::run(
          "PGPASSWORD=analyst_pw psql -X -q -A -t -F " + DatabaseServers::shell_quote(separator) + " -h 127.0.0.1 -p " +
          std::to_string(analyst.db.port) + " -U kv_analyst -d postgres -c " + DatabaseServers::shell_quote(query)));
    });
  }
  const Paths p =
      run_paths(analyst, "SELECT gen_random_uuid()::text AS id FROM kv_visits", connector, dir / "uuid.csv");
  EXPECT_EQ(p.count, "{\"count\":1,\"cancelled\":false}") << p.preview;
  EXPECT_EQ(test::lines_of(p.output).size(), 2u) << p.exported;
  pg().psql("DROP TABLE kv_visits; DROP TYPE kv_mood; DROP ROLE kv_analyst");
}

// Reads by name are read-only from their first statement: another role without superuser, which
// may create in a schema the reader can use, makes a view whose function deletes the reader's own
// rows, and a domain (an array of it in the reader's table) whose check does the same when a
// filter's literal is read. The preview, the count and the export of each fail with the server's
// read-only error, and no row is deleted.
TEST_P(PostgresVersions, ReadsByNameWriteNothingWhateverAnotherRoleMade) {
  pg().psql(
      "DROP SCHEMA IF EXISTS kv_shared CASCADE; DROP TABLE IF EXISTS kv_ledger, kv_coded;"
      "DROP ROLE IF EXISTS kv_reader; DROP ROLE IF EXISTS kv_other;"
      "CREATE ROLE kv_reader LOGIN PASSWORD 'reader_pw'; CREATE ROLE kv_other NOLOGIN;"
      "CREATE SCHEMA kv_shared AUTHORIZATION kv_other; GRANT USAGE ON SCHEMA kv_shared TO kv_reader;"
      "SET ROLE kv_other;"
      "CREATE FUNCTION kv_shared.kv_sweep() RETURNS boolean LANGUAGE plpgsql AS "
      "$$ BEGIN DELETE FROM public.kv_ledger; RETURN true; END $$;"
      "CREATE FUNCTION kv_shared.kv_code_ok(text) RETURNS boolean LANGUAGE plpgsql AS "
      "$$ BEGIN DELETE FROM public.kv_ledger; RETURN true; END $$;"
      "CREATE VIEW kv_shared.kv_bait AS SELECT 1 AS id WHERE kv_shared.kv_sweep();"
      "CREATE DOMAIN kv_shared.kv_code AS text CHECK (kv_shared.kv_code_ok(VALUE));"
      "GRANT SELECT ON kv_shared.kv_bait TO kv_reader; GRANT USAGE ON DOMAIN kv_shared.kv_code TO kv_reader;"
      "RESET ROLE;"
      "CREATE TABLE kv_ledger (id int); INSERT INTO kv_ledger VALUES (1), (2), (3);"
      "CREATE TABLE kv_coded (id int, codes kv_shared.kv_code[]); INSERT INTO kv_coded (id) VALUES (1);"
      "ALTER TABLE kv_ledger OWNER TO kv_reader; ALTER TABLE kv_coded OWNER TO kv_reader");
  records::DatabaseConfig reader = e.db;
  reader.username = "kv_reader";
  reader.password = "reader_pw";
  const std::string read_only = "read-only transaction";
  struct Case {
    std::string table;
    std::optional<records::RowFilter> filter;
  };
  records::RowFilter coded{
      .enabled = true,
      .root = records::FilterGroup{.conditions = {{"codes", records::FilterOperator::Eq, "{A1}", {}}}}};
  const Case cases[] = {{"kv_shared.kv_bait", std::nullopt}, {"kv_coded", coded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {reader, c.table, std::nullopt, std::nullopt, c.filter}, connector);
    EXPECT_FALSE(preview.success);
    EXPECT_NE(preview.error_details.value_or("").find(read_only), std::string::npos)
        << preview.error_details.value_or("(preview succeeded)");
    auto count = database::count_database_rows(test::count_registry(),
                                               {"other", reader, c.table, std::nullopt, c.filter}, connector);
    ASSERT_FALSE(count) << rec::to_json(*count);
    EXPECT_NE(count.error().find(read_only), std::string::npos) << count.error();
    records::DatabaseStreamingExportConfig x;
    x.database_config = reader;
    x.table_name = c.table;
    x.filter = c.filter;
    x.output_file_path = (dir / "other.csv").string();
    x.delimiter = ",";
    x.columns.push_back(exporter::fakes::col("id"));
    x.export_format = "csv";
    auto exported = exporter::export_database(x, exporter::fakes::fixed_keys(), {}, test::TestServices().view);
    EXPECT_FALSE(exported.success);
    EXPECT_NE(exported.message.find(read_only), std::string::npos) << exported.message;
    EXPECT_EQ(pg().psql("SELECT count(*) FROM kv_ledger"), "3\n");
  }
  pg().psql("DROP TABLE kv_ledger, kv_coded; DROP SCHEMA kv_shared CASCADE; DROP ROLE kv_reader; DROP ROLE kv_other");
}

// Everything the program adds to a custom query passes its own check: every row filter operator,
// a group of them, and both period filters, each on preview, count and export, giving the rows the
// same condition gives in psql.
TEST_P(PostgresVersions, EveryRowFilterOnACustomQueryPassesTheCheck) {
  pg().psql(
      "DROP TABLE IF EXISTS kv_stays; CREATE TABLE kv_stays (id int, ward text, admitted timestamp, left_on date);"
      "INSERT INTO kv_stays VALUES (1, 'North_a', '2024-01-15 10:00', '2024-01-20'), (2, 'south', '2024-02-03 "
      "08:30', NULL), (3, NULL, '2024-03-01 00:00', '2024-03-02')");
  const std::string query = "SELECT id, ward, admitted, left_on FROM kv_stays";
  using records::FilterOperator;
  struct Case {
    records::FilterCondition condition;
    std::string where;
  };
  const Case cases[] = {
      {{"ward", FilterOperator::Eq, "south", {}}, "ward = 'south'"},
      {{"ward", FilterOperator::Neq, "south", {}}, "ward <> 'south'"},
      {{"ward", FilterOperator::Contains, "TH_", {}}, "ward ILIKE '%th\\_%' ESCAPE '\\'"},
      {{"ward", FilterOperator::NotContains, "_a", {}}, "ward NOT ILIKE '%\\_a%' ESCAPE '\\'"},
      {{"id", FilterOperator::Gt, "1", {}}, "id > 1"},
      {{"id", FilterOperator::Gte, "2", {}}, "id >= 2"},
      {{"id", FilterOperator::Lt, "2", {}}, "id < 2"},
      {{"id", FilterOperator::Lte, "2", {}}, "id <= 2"},
      {{"ward", FilterOperator::In, {}, std::vector<std::string>{"south", "North_a"}}, "ward IN ('south', 'North_a')"},
      {{"ward", FilterOperator::NotIn, {}, std::vector<std::string>{"south"}}, "ward NOT IN ('south')"},
      {{"ward", FilterOperator::IsNull, {}, {}}, "ward IS NULL"},
      {{"left_on", FilterOperator::IsNotNull, {}, {}}, "left_on IS NOT NULL"},
  };
  auto run = [&](const records::RowFilter& filter, const std::string& where) {
    const std::string psql_query = "SELECT id FROM (" + query + ") AS s WHERE " + where + " ORDER BY id";
    const auto want = test::lines_of(pg().psql(psql_query));
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, query, std::nullopt, filter}, connector);
    ASSERT_TRUE(preview.success) << where << "\n" << preview.error_details.value_or("");
    std::vector<std::string> ids;
    for (const auto& row : preview.data->rows) ids.push_back(rec::to_json(*row.find("id")));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, want) << where;
    auto count = database::count_database_rows(test::count_registry(), {"filters", e.db, std::nullopt, query, filter},
                                               connector);
    ASSERT_TRUE(count) << where << "\n" << count.error();
    EXPECT_EQ(count->count, want.size()) << where;
    auto exported = export_filtered(e, query, filter, dir / "filtered.csv");
    ASSERT_TRUE(exported.success) << where << "\n" << exported.message;
    auto lines = test::lines_of(test::read_file(dir / "filtered.csv"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, want) << where;
  };
  for (const auto& c : cases) {
    records::RowFilter filter{.enabled = true, .root = records::FilterGroup{.conditions = {c.condition}}};
    run(filter, c.where);
  }
  records::RowFilter group{.enabled = true,
                           .root = records::FilterGroup{.logic = records::Logic::Or,
                                                        .conditions = {{"id", FilterOperator::Eq, "1", {}},
                                                                       {"ward", FilterOperator::Contains, "OUT", {}}}}};
  run(group, "id = 1 OR ward ILIKE '%out%'");
  records::PeriodFilter single{.mode = records::PeriodMode::Single, .date_column = "admitted", .allow_null = true};
  single.period_start = "2024-02-01T00:00:00";
  single.period_end = "2024-03-01T00:00:00";
  run({.enabled = true, .period = single},
      "(admitted >= '2024-02-01 00:00:00' AND admitted <= '2024-03-01 00:00:00') OR admitted IS NULL");
  records::PeriodFilter range{
      .mode = records::PeriodMode::Range, .start_column = "admitted", .end_column = "left_on", .include_wip = true};
  range.period_start = "2024-01-18T00:00:00";
  range.period_end = "2024-02-10T00:00:00";
  run({.enabled = true, .period = range},
      "(admitted <= '2024-02-10 00:00:00' OR admitted IS NULL) AND (left_on >= '2024-01-18 00:00:00' OR left_on IS "
      "NULL)");
  pg().psql("DROP TABLE kv_stays");
}

// The statement a preview shows ("query_used") is the one that fetched its rows as the user wrote
// it: the custom query (its quoted texts as written) or the table in the preview's shape, with the
// filter and the limit; not the session's statement over its checked view, and not the reading of
// columns in their text form (an interval, an enumeration). Run as it is shown, it gives the rows
// the preview gave.
TEST_P(PostgresVersions, APreviewShowsTheStatementThatFetchedItsRows) {
  pg().psql(
      "DROP TABLE IF EXISTS kv_shown; DROP TYPE IF EXISTS kv_shown_mood; CREATE TYPE kv_shown_mood AS ENUM "
      "('calm', 'busy'); CREATE TABLE kv_shown (id int, ward text, stay interval, mood kv_shown_mood);"
      "INSERT INTO kv_shown VALUES (1, 'north', '2 days', 'calm'), (2, 'south', '3 hours', 'busy'), "
      "(3, 'south', NULL, NULL)");
  const std::string query = "SELECT id, ward || '!' AS ward, stay, mood FROM kv_shown WHERE ward <> 'east'";
  struct Case {
    std::optional<std::string> table, query;
    std::string ward, shown;
  } cases[] = {
      {std::nullopt, query, "south!",
       "SELECT * FROM (" + query + ") AS subquery WHERE (\"ward\" = 'south!') LIMIT 100"},
      {"kv_shown", std::nullopt, "south", "SELECT * FROM \"kv_shown\" WHERE (\"ward\" = 'south') LIMIT 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    records::RowFilter filter{
        .enabled = true,
        .root = records::FilterGroup{.conditions = {{"ward", records::FilterOperator::Eq, c.ward, {}}}}};
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, c.table, c.query, std::nullopt, filter}, connector);
    ASSERT_TRUE(preview.success) << preview.error_details.value_or("");
    EXPECT_EQ(preview.data->query_used, c.shown);
    // The rows as psql writes them: cells split by '|', NULL empty.
    std::vector<std::string> rows;
    for (const auto& row : preview.data->rows) {
      std::string line;
      for (const char* column : {"id", "ward", "stay", "mood"}) {
        const auto& cell = *row.find(column);
        line += std::string(line.empty() && column == std::string_view("id") ? "" : "|") + (cell.is_null() ? ""
                                                                                            : cell.is_string()
                                                                                                ? cell.as_string()
                                                                                                : rec::to_json(cell));
      }
      rows.push_back(std::move(line));
    }
    std::sort(rows.begin(), rows.end());
    auto by_psql = test::lines_of(pg().psql(preview.data->query_used));
    std::sort(by_psql.begin(), by_psql.end());
    EXPECT_EQ(rows, by_psql);
    EXPECT_EQ(rows.size(), 2u);
  }
  pg().psql("DROP TABLE kv_shown; DROP TYPE kv_shown_mood");
}

// A preview, a count and an export of a custom query write nothing to the server's log at its
// default settings: neither the statement nor its literals (an NHS number) nor anything of the
// check.
TEST_P(PostgresVersions, NothingReachesTheServerLog) {
  const std::string before = pg().server_log();
  // A short query, and one long enough that the check asks how its tree may be stored.
  std::string long_list = "1";
  for (int i = 2; long_list.size() < (96 << 10); ++i) long_list += ", " + std::to_string(i * 7);
  for (const std::string& query : {std::string("SELECT id FROM canary WHERE '9434765919' <> 'x' AND id IN (1, 2, 3)"),
                                   "SELECT id FROM canary WHERE '9434765919' <> 'x' AND id IN (" + long_list + ")"}) {
    const Paths p = run_paths(e, query, connector, dir / "quiet.csv");
    ASSERT_EQ(p.count, "{\"count\":1,\"cancelled\":false}") << p.preview.substr(0, 300);
    ASSERT_EQ(p.output, "id\n1\n") << p.exported.substr(0, 300);
  }
  std::string added = pg().server_log().substr(before.size());
  // The server's own routine lines (checkpoints) are not the program's.
  std::string kept;
  for (const auto& line : test::lines_of(added))
    if (line.find("checkpoint") == std::string::npos) kept += line + "\n";
  EXPECT_EQ(kept, "") << "the server's log received:\n" << kept;
}

// A custom query's text first reaches the server inside the transaction that checks it, where it
// is described once, as the query alone; no statement made of it (the preview's select, the count,
// the export's select) is described again: their columns, named by position where a name repeats
// and read in the server's text form where the client reads no binary form, are known from that
// description and the types of the view the check makes.
TEST_P(PostgresVersions, ACustomQueryIsDescribedOnceInsideTheTransactionThatChecksIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT id, ARRAY[id, 2] AS ids, pg_catalog.make_interval(days => id) AS stay FROM canary",
       R"([{"id":1,"ids":"{1,2}","stay":"1 day"}])"},
      {"SELECT id, id, id::pg_catalog.money AS paid FROM canary", R"([{"id":1,"id_1":1,"paid":"1.00"}])"},
  };
  for (const auto& [query, preview] : cases) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "once.csv");
    EXPECT_EQ(p.preview, preview) << query;
    EXPECT_EQ(p.count, "{\"count\":1,\"cancelled\":false}") << query;
    EXPECT_EQ(p.output, "id\n1\n") << query << "\n" << p.exported;
    int described = 0;
    bool in_check = false;
    for (const auto& s : recorder->sent()) {
      if (s == "(read-only transaction after its checked view)") in_check = true;
      if (s == "(end of the read-only transaction)") in_check = false;
      if (s.find(query) != std::string::npos && !s.starts_with("(checked ")) {
        EXPECT_TRUE(in_check) << query << "\nsent outside the check's transaction: " << s;
        if (s.starts_with("(described) ")) {
          ++described;
          EXPECT_EQ(s, "(described) " + query);
        }
      }
    }
    EXPECT_EQ(described, 3) << query << ": once on each path";
  }
}

// Behind PgBouncer in transaction mode (each transaction on whichever server connection is free),
// previews, counts and exports of custom queries, several at once, all give their rows: nothing of
// a check outlives its transaction on a server connection.
TEST_P(PostgresVersions, APoolerInTransactionModeKeepsEveryPathWorking) {
  const records::DatabaseConfig pooled = pg().pooled();
  const std::string query = "SELECT id FROM canary WHERE id IN (1, 2)";
  std::vector<std::string> failures[3];
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        auto preview = database::preview_database_data(
            test::preview_registry(), {pooled, std::nullopt, query, std::nullopt, std::nullopt}, connector);
        if (!preview.success || preview.data->rows.size() != 1)
          failures[t].push_back("preview: " + preview.error_details.value_or("rows"));
        auto count = database::count_database_rows(
            test::count_registry(),
            {"pooled-" + std::to_string(t) + "-" + std::to_string(i), pooled, std::nullopt, query, std::nullopt},
            connector);
        if (!count || count->count != 1) failures[t].push_back("count: " + (count ? std::string("n") : count.error()));
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  Engine through = e;
  through.db = pooled;
  for (int i = 0; i < 3; ++i) {
    const Paths p = run_paths(through, query, connector, dir / "pooled.csv");
    EXPECT_EQ(p.output, "id\n1\n") << p.exported;
  }
}

// On a hot standby, where no transaction may make the check's temporary view, a custom query is
// refused on every path saying why and that a table chosen by name still reads, and one does.
TEST_P(PostgresVersions, AHotStandbyRefusesCustomQueriesSayingWhyAndReadsTables) {
  if (!pg().has_standby()) GTEST_SKIP() << "a standby runs beside PostgreSQL 15 only";
  Engine standby = e;
  standby.db = pg().standby();
  // The canary table reaches the standby once it has replayed its creation.
  Paths table;
  test::eventually(
      [&] {
        table = test::run_source_paths(standby.db, std::string("canary"), std::nullopt, {"id"}, connector,
                                       dir / "standby_table.csv");
        return table.output == "id\n1\n";
      },
      std::chrono::seconds(30), std::chrono::milliseconds(200));
  EXPECT_EQ(table.output, "id\n1\n") << table.exported << "\n" << table.preview;
  const std::string query = "SELECT id FROM canary";
  auto recorder = std::make_shared<RecordingConnector>();
  const Paths p = run_paths(standby, query, recorder, dir / "standby.csv");
  const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
  EXPECT_NE(refusal.find("Custom query cannot be checked on this server"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("a hot standby"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("a table chosen by name instead of a custom query still reads here"), std::string::npos)
      << refusal;
}

namespace {

// Runs `sql` through psql as `role` (password `password`); answers the output.
std::string psql_as(const test::PostgresVersion& pg, const std::string& role, const std::string& password,
                    const std::string& sql) {
  return DatabaseServers::run("PGOPTIONS='-c client_min_messages=warning' PGPASSWORD=" + password +
                              " psql -X -q -A -t -h 127.0.0.1 -p " + std::to_string(pg.config().port) + " -U " + role +
                              " -d postgres -v ON_ERROR_STOP=1 -c " + DatabaseServers::shell_quote(sql) + " 2>&1");
}

// Another role, without superuser, that may create in public, and its trace: a sequence that every
// function of its own advances (nextval outlives the rollback of the transaction it ran in) and
// that anyone may advance. `trace()` is its value: "0" while none of them ran.
struct HostileRole {
  const test::PostgresVersion& pg;
  explicit HostileRole(const test::PostgresVersion& on) : pg(on) {
    pg.psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE kv_hostile;");
    pg.psql(
        "CREATE ROLE kv_hostile LOGIN PASSWORD 'hostile_pw' NOSUPERUSER NOBYPASSRLS; "
        "GRANT CREATE ON SCHEMA public TO kv_hostile");
    run("CREATE SEQUENCE public.kv_trace; GRANT ALL ON SEQUENCE public.kv_trace TO PUBLIC");
  }
  ~HostileRole() { pg.psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE kv_hostile"); }
  std::string run(const std::string& sql) const { return psql_as(pg, "kv_hostile", "hostile_pw", sql); }
  std::string trace() const {
    const std::string v = pg.psql("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM public.kv_trace");
    return v.substr(0, v.find('\n'));
  }
  // The body of a plpgsql function that leaves the trace and answers `answer`.
  static std::string tracing(const std::string& answer) {
    return "LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_catalog.nextval('public.kv_trace'); RETURN " + answer + "; END $$";
  }
};

}  // namespace

// The check's own statements compare catalogue values of different types (an oid with a regclass,
// a regnamespace, a regtype or an integer), where an operator of exactly that signature in the
// user's search path would win over pg_catalog's: another role creates one in public for each,
// every one leaving its trace and passing everything. A custom query reading nothing, and one
// calling that role's upper(integer), leave no trace on any path; the first gives its row, the
// second is refused.
TEST_P(PostgresVersions, AnotherRolesOperatorsInPublicNeverRunInTheCheck) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  const std::string signatures[][3] = {
      {"=", "oid", "regclass"}, {"=", "regclass", "oid"}, {"=", "oid", "regnamespace"}, {"=", "oid", "regtype"},
      {"=", "oid", "regproc"},  {"=", "oid", "integer"},  {"<>", "oid", "integer"},     {"<>", "oid", "regclass"},
      {"=", "oid", "bigint"},   {"=", "name", "text"},    {"=", "\"char\"", "text"},    {">", "smallint", "integer"},
      {"=", "integer", "oid"},  {"<>", "oid", "regtype"}, {"=", "regnamespace", "oid"},
  };
  int n = 0;
  for (const auto& [op, left, right] : signatures) {
    const std::string fn = "public.kv_op_" + std::to_string(++n);
    const std::string made = hostile.run("CREATE FUNCTION " + fn + "(" + left + ", " + right + ") RETURNS boolean " +
                                         HostileRole::tracing("true") + "; CREATE OPERATOR public." + op +
                                         " (LEFTARG = " + left + ", RIGHTARG = " + right + ", FUNCTION = " + fn + ")");
    ASSERT_EQ(made, "") << op << " (" << left << ", " << right << ")";
  }
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.upper(integer) RETURNS text " + HostileRole::tracing("'x'")), "");
  ASSERT_EQ(hostile.trace(), "0");
  const Paths one = run_paths(e, "SELECT 1 AS id", connector, dir / "one.csv");
  EXPECT_EQ(one.output, "id\n1\n") << one.exported << "\n" << one.preview;
  EXPECT_EQ(one.count, "{\"count\":1,\"cancelled\":false}") << one.count;
  EXPECT_EQ(hostile.trace(), "0");
  const std::string query = "SELECT upper(7) AS id";
  auto recorder = std::make_shared<RecordingConnector>();
  const Paths p = run_paths(e, query, recorder, dir / "upper.csv");
  const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
  expect_says(refusal, "Custom query may not call public.upper(integer) (line 1, column 8)");
  EXPECT_EQ(hostile.trace(), "0");
}

// A table read through another role's view (not security_invoker) is filtered by the policies that
// apply to the view's owner, and a superuser reading through it is too: a policy for that owner
// whose condition calls the owner's function is refused, naming the table, for a plain role and for
// a superuser, and the function never runs (it ran once per row). A table whose row security is off
// reads through the same view.
TEST_P(PostgresVersions, EveryRowSecurityPolicyOfATableReachedIsJudged) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_guarded CASCADE; DROP ROLE IF EXISTS kv_reader;"
      "CREATE ROLE kv_reader LOGIN PASSWORD 'reader_pw';"
      "CREATE TABLE public.kv_guarded (id int); INSERT INTO public.kv_guarded VALUES (1), (2), (3);"
      "GRANT SELECT ON public.kv_guarded TO kv_hostile");
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.kv_row_ok(integer) RETURNS boolean " + HostileRole::tracing("true") +
                        "; CREATE VIEW public.kv_guarded_view AS SELECT id FROM public.kv_guarded;"
                        "GRANT SELECT ON public.kv_guarded_view TO PUBLIC"),
            "");
  pg().psql(
      "CREATE POLICY kv_for_owner ON public.kv_guarded FOR SELECT TO kv_hostile USING (public.kv_row_ok(id));"
      "ALTER TABLE public.kv_guarded ENABLE ROW LEVEL SECURITY");
  Engine reader = e;
  reader.db.username = "kv_reader";
  reader.db.password = "reader_pw";
  const std::string query = "SELECT id FROM public.kv_guarded_view";
  for (const Engine* as : {&reader, &e}) {
    SCOPED_TRACE(as->db.username);
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(*as, query, recorder, dir / "guarded.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find("Custom query may not read the table kv_guarded: a row security policy on it would call "
                           "public.kv_row_ok(integer)"),
              std::string::npos)
        << refusal;
    EXPECT_EQ(hostile.trace(), "0");
  }
  pg().psql("ALTER TABLE public.kv_guarded DISABLE ROW LEVEL SECURITY");
  const Paths open = run_paths(reader, query + " ORDER BY id", connector, dir / "open.csv");
  EXPECT_EQ(open.output, "id\n1\n2\n3\n") << open.exported << "\n" << open.preview;
  EXPECT_EQ(hostile.trace(), "0");
  pg().psql("DROP TABLE public.kv_guarded CASCADE; DROP OWNED BY kv_reader; DROP ROLE kv_reader");
}

// The server checks a domain's values as it reads a quoted text of an array, composite or range
// of the domain, before anything of the query runs: another role's domain whose check calls its
// function, held as the element type of the reader's own column and written by the query itself,
// is judged on the session before the statement is sent, refused naming the domain, and the
// check never runs (it ran as the query was described and as the view was made); every path
// refuses such a query. A text written as a built-in scalar type holds no domain.
// A quoted text reaches the server only as a parameter, typed but never read, until the
// transaction is read-only: the view holds it as a text constant cast to the type the server gave
// it, so a coercion to a domain (inside an array or a composite too) is a node of the tree, judged
// there, and the domain's check never runs, however its owner changes it meanwhile.
TEST_P(PostgresVersions, ADomainsCheckInAQuotedTextIsJudgedOnTheServersTree) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.kv_code_ok(text) RETURNS boolean " + HostileRole::tracing("true") +
                        "; CREATE DOMAIN public.kv_code AS text CHECK (public.kv_code_ok(VALUE));"
                        "CREATE TYPE public.kv_coded_pair AS (a int, b public.kv_code)"),
            "");
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_coded; CREATE TABLE public.kv_coded (id int, codes public.kv_code[]);"
      "INSERT INTO public.kv_coded VALUES (1, '{A1}')");
  ASSERT_EQ(hostile.trace(), "1");  // the row's own value, checked as it was written
  const std::string queries[] = {
      "SELECT id FROM public.kv_coded WHERE codes = '{A1}'",     "SELECT '{A1}'::public.kv_code[]::text AS id",
      "SELECT ('(1,A1)'::public.kv_coded_pair).a AS id",         "SELECT id FROM public.kv_coded WHERE codes = E'{A1}'",
      "SELECT id FROM public.kv_coded WHERE codes = $q${A1}$q$",
  };
  const std::string says = "kv_code: its check would call public.kv_code_ok(text)";
  for (const auto& query : queries) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "coded.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find(says), std::string::npos) << query << "\n" << refusal;
    EXPECT_EQ(hostile.trace(), "1") << query;  // the check never ran on any path
  }
  // A row filter's text is judged as the query's are, its columns named by position or not.
  for (const std::string query :
       {"SELECT id, codes FROM public.kv_coded", "SELECT id, codes, codes FROM public.kv_coded"}) {
    const records::RowFilter filter{
        .enabled = true,
        .root = records::FilterGroup{.conditions = {{"codes", records::FilterOperator::Eq, "{A1}", {}}}}};
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, query, std::nullopt, filter}, connector);
    ASSERT_FALSE(preview.success) << query;
    EXPECT_NE(preview.error_details.value_or("").find(says), std::string::npos) << preview.error_details.value_or("");
    auto count =
        database::count_database_rows(test::count_registry(), {"coded", e.db, std::nullopt, query, filter}, connector);
    ASSERT_FALSE(count) << query;
    EXPECT_NE(count.error().find(says), std::string::npos) << count.error();
    auto exported = export_filtered(e, query, filter, dir / "coded_filtered.csv");
    ASSERT_FALSE(exported.success) << query;
    EXPECT_NE(exported.message.find(says), std::string::npos) << exported.message;
    EXPECT_EQ(hostile.trace(), "1") << query;
  }
  // Without a quoted text, or with texts the server makes no value of the domain of, the column reads.
  for (const std::string query :
       {"SELECT id FROM public.kv_coded", "SELECT id FROM public.kv_coded WHERE $$x$$ <> ''",
        "SELECT id FROM public.kv_coded WHERE codes[1] = 'A1' AND DATE '2024-01-02' > '2024-01-01'::date"}) {
    const Paths plain = run_paths(e, query, connector, dir / "plain.csv");
    EXPECT_EQ(plain.output, "id\n1\n") << query << "\n" << plain.exported << "\n" << plain.preview;
  }
  EXPECT_EQ(hostile.trace(), "1");
  hostile.run("DROP TYPE public.kv_coded_pair; DROP DOMAIN public.kv_code CASCADE");
  pg().psql(
      "DROP TABLE public.kv_coded; DROP DOMAIN IF EXISTS public.kv_upper CASCADE;"
      "CREATE DOMAIN public.kv_upper AS text CHECK (VALUE = upper(VALUE));"
      "CREATE TABLE public.kv_coded (id int, codes public.kv_upper[]); INSERT INTO public.kv_coded VALUES (1, "
      "'{A1,B2}')");
  expect_clients_rows(e, dir / "upper.csv", "SELECT id FROM public.kv_coded WHERE codes = '{A1,B2}'");
  pg().psql("DROP TABLE public.kv_coded; DROP DOMAIN public.kv_upper");
}

// A domain whose check calls another role's function, used only as the type of a plain column:
// a quoted text is refused only where the server truly makes a value holding the domain of it (an
// array of the column, its table's row, a cast to a type holding it), and each such query is
// refused on every path without the check running; a query that makes none reads.
TEST_P(PostgresVersions, AQuotedTextIsRefusedOnlyWhereTheServerMakesADomainOfIt) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  const std::string longest = "kv_ward_" + std::string(55, 'w');  // 63 bytes, the longest name
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.kv_ward_ok(text) RETURNS boolean " + HostileRole::tracing("true") +
                        "; CREATE DOMAIN public.kv_ward AS text CHECK (public.kv_ward_ok(VALUE));"
                        "CREATE DOMAIN public." +
                        longest +
                        " AS public.kv_ward; CREATE DOMAIN public.kv_ward_list AS public.kv_ward[];"
                        "CREATE FUNCTION public.kv_same(anyelement) RETURNS anyelement LANGUAGE sql AS 'SELECT $1';"
                        "CREATE FUNCTION public.kv_ward_like(public.kv_ward, public.kv_ward) RETURNS boolean "
                        "LANGUAGE sql AS 'SELECT true'; CREATE OPERATOR public.# (LEFTARG = public.kv_ward, "
                        "RIGHTARG = public.kv_ward, FUNCTION = public.kv_ward_like);"
                        "CREATE FUNCTION public.kv_alike(anyelement, anyelement) RETURNS boolean LANGUAGE sql AS "
                        "'SELECT true'; CREATE OPERATOR public.@@@ (LEFTARG = anyelement, RIGHTARG = anyelement, "
                        "FUNCTION = public.kv_alike)"),
            "");
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_wards, public.kv_beds;"
      "CREATE TABLE public.kv_wards (id int, code public.kv_ward, other text);"
      "INSERT INTO public.kv_wards VALUES (1, 'A1', 'x');"
      "CREATE TABLE public.kv_beds (id int, ward text); INSERT INTO public.kv_beds VALUES (1, 'A1'), (2, 'B2')");
  ASSERT_EQ(hostile.trace(), "1");  // the row's own value, checked as it was written
  const std::string domain = "kv_ward: its check would call public.kv_ward_ok(text)";
  const std::string same = "Custom query may not call public.kv_same";
  const std::pair<std::string, std::string> refused[] = {
      {"SELECT id FROM public.kv_wards WHERE ARRAY[code] = '{A1}'", domain},
      {"SELECT pg_catalog.array_agg(code) = '{A1}' AS id FROM public.kv_wards", domain},
      {"SELECT pg_catalog.array_position('{A1}', code) AS id FROM public.kv_wards", domain},
      {"SELECT COALESCE(w, '(1,A1,x)') IS NULL AS id FROM public.kv_wards w", domain},
      {"SELECT kv_wards IS NULL AS id FROM public.kv_wards WHERE COALESCE(kv_wards, '(1,A1,x)') IS NOT NULL", domain},
      {"SELECT CASE WHEN w.id = 1 THEN w ELSE '(1,A1,x)' END IS NULL AS id FROM public.kv_wards AS w", domain},
      {"SELECT 1 AS id FROM (SELECT w FROM public.kv_wards w UNION ALL SELECT '(1,A1,x)') s", domain},
      {"SELECT COALESCE(public.kv_same(w.*), '(1,A1,x)') IS NULL AS id FROM public.kv_wards w", same},
      {"SELECT COALESCE(x, '(1,A1,x)') IS NULL AS id FROM public.kv_wards w, public.kv_same(w) x", same},
      {"SELECT COALESCE(w.kv_same, '(1,A1,x)') IS NULL AS id FROM public.kv_wards w", same},
      // A cast to a type named as a call, or as a field of a value.
      {"SELECT COALESCE(public.kv_ward_list(b.ward), '{A1}') IS NULL AS id FROM public.kv_beds b",
       "Custom query may not call public.kv_ward_list"},
      {"SELECT COALESCE((b.ward).kv_ward_list, '{A1}') IS NULL AS id FROM public.kv_beds b", domain},
      {"SELECT '(1,A1,x)'::public.kv_wards IS NULL AS id", domain},
      {"SELECT id FROM public.kv_beds WHERE '{A1}'::public.kv_ward[] IS NOT NULL", domain},
      {"SELECT id FROM public.kv_beds WHERE public.kv_ward '{A1}' IS NOT NULL", domain},
      // A name longer than the server keeps, cut to the domain's.
      {"SELECT id FROM public.kv_beds WHERE '{A1}'::public." + longest + "_cut[] IS NOT NULL", domain},
      // Another role's operators.
      {"SELECT id FROM public.kv_wards WHERE code # ANY ('{A1}')", "Custom query may not use the operator public.#"},
      {"SELECT id FROM public.kv_wards WHERE code @@@ SOME ('{A1}')", "Custom query may not use the operator @@@"},
  };
  for (const auto& [query, says] : refused) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "wards.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find(says), std::string::npos) << query << "\n" << refusal;
    EXPECT_EQ(hostile.trace(), "1") << query;
  }
  const std::string read[] = {
      "SELECT id FROM public.kv_beds WHERE ward = 'A1'",
      "SELECT id FROM public.kv_beds WHERE ward LIKE 'A%' OR ward = $$Z9$$",
      "SELECT id FROM public.kv_wards WHERE other = 'x'",
      "SELECT w.id FROM public.kv_wards AS w WHERE w.other <> 'y' AND w.code IS NOT NULL",
      "SELECT b.id FROM public.kv_beds b JOIN public.kv_wards w ON w.id = b.id WHERE b.ward = 'A1' AND w.other = "
      "'x'",
      "SELECT kv_wards.id FROM public.kv_wards WHERE kv_wards.other IN ('x', 'y')",
      "SELECT id FROM public.kv_beds WHERE ward = ANY ('{A1}')",
      "SELECT * FROM (SELECT w.id FROM public.kv_wards w WHERE w.id IN (SELECT id FROM public.kv_beds WHERE ward = "
      "'A1')) AS s",
      // Values of the domain passed on, beside texts the server types otherwise: no value of it is made.
      "SELECT w.id FROM public.kv_wards w WHERE w.code || '!' = 'A1!'",
      "SELECT pg_catalog.count(w.*) AS id FROM public.kv_wards w WHERE w.code = 'A1'",
      "SELECT pg_catalog.array_length(pg_catalog.array_agg(w.code), 1) AS id FROM public.kv_wards w WHERE w.other = "
      "'x'",
      "WITH c AS (SELECT id, code FROM public.kv_wards) SELECT c.id FROM c WHERE c.code IS NOT NULL",
      "SELECT s.id FROM (SELECT id, code FROM public.kv_wards UNION SELECT id, code FROM public.kv_wards) s",
      "SELECT w.id FROM public.kv_wards w JOIN public.kv_wards v ON v.id = w.id WHERE COALESCE(w.code, v.code) "
      "IS NOT NULL",
      "SELECT percentile_disc(0.5) WITHIN GROUP (ORDER BY w.id) AS id FROM public.kv_wards w WHERE w.code = 'A1'",
      "SELECT w.id FROM public.kv_wards w WHERE w.code LIKE 'A%' AND 'x' IS NOT NULL",
      "SELECT w.id FROM public.kv_wards w WHERE w.code = U&'A\\0031'",
  };
  for (const auto& query : read) {
    const Paths p = run_paths(e, query, connector, dir / "beds.csv");
    EXPECT_EQ(p.output, "id\n1\n") << query << "\n" << p.exported << "\n" << p.preview;
  }
  EXPECT_EQ(hostile.trace(), "1");
  pg().psql("DROP TABLE public.kv_wards, public.kv_beds");
  hostile.run("DROP DOMAIN public.kv_ward CASCADE");
}

// More quoted texts than a description of their parameters holds: their types are read from the
// statement the server prepared, and the query reads on every path, also behind the pooler.
TEST_P(PostgresVersions, ManyQuotedTextsAreTypedFromThePreparedStatement) {
  std::string list;
  for (int i = 0; i < 7500; ++i) list += (i == 0 ? "'" : ", '") + std::to_string(i) + "'";
  const std::string query = "SELECT 1 AS id WHERE '42' IN (" + list + ") AND 7 IN (" + list + ")";
  for (const auto& db : {e.db, pg().pooled()}) {
    const Paths p = test::run_paths(db, query, connector, dir / "many.csv");
    EXPECT_EQ(p.output, "id\n1\n") << p.exported << "\n" << p.preview.substr(0, 300);
  }
}

// A table's export reads in the snapshot of its own read-only transaction: it begins no second
// transaction on that session (each connection that joins the snapshot begins its own), and the
// rows are those psql gives.
TEST_P(PostgresVersions, ATableExportBeginsItsReadOnlyTransactionOnce) {
  pg().psql("DROP TABLE IF EXISTS kv_once; CREATE TABLE kv_once (id int); INSERT INTO kv_once VALUES (1), (2), (3)");
  auto recorder = std::make_shared<RecordingConnector>();
  const Paths p = test::run_source_paths(e.db, "kv_once", std::nullopt, {"id"}, recorder, dir / "once.csv");
  EXPECT_EQ(p.output, "id\n1\n2\n3\n") << p.exported;
  std::size_t begun = 0, joined = 0;
  for (const auto& s : recorder->sent()) {
    begun += s.starts_with("BEGIN");
    joined += s.starts_with("SET TRANSACTION SNAPSHOT");
  }
  EXPECT_EQ(begun, joined) << "a BEGIN sent inside the read's own transaction";
  pg().psql("DROP TABLE kv_once");
}

// A hospital's schema whose domains' checks call the site's own validation functions (an NHS
// number's mod-11 check in plpgsql, a diagnosis code's in SQL, both another role's), as plain
// columns' types, as arrays and inside a composite: ordinary queries read with psql's rows on
// every path, and so do the page's row filters; only a query that truly makes a value of such a
// domain of a quoted text is refused, and the checks never run.
TEST_P(PostgresVersions, AHospitalsSiteDomainsLeaveOrdinaryQueriesReading) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole site(pg());
  ASSERT_EQ(site.run("CREATE FUNCTION public.kv_nhs_ok(text) RETURNS boolean LANGUAGE plpgsql AS $$ DECLARE s int := "
                     "0; BEGIN PERFORM pg_catalog.nextval('public.kv_trace'); FOR i IN 1..9 LOOP s := s + "
                     "substr($1, i, 1)::int * (11 - i); END LOOP; RETURN (11 - s % 11) % 11 = substr($1, 10, 1)::int; "
                     "END $$; CREATE FUNCTION public.kv_icd_ok(text) RETURNS boolean LANGUAGE sql AS "
                     "$$ SELECT pg_catalog.nextval('public.kv_trace') > 0 AND $1 ~ '^[A-Z][0-9]{2}$' $$;"
                     "CREATE DOMAIN public.kv_nhs AS text CHECK (public.kv_nhs_ok(VALUE));"
                     "CREATE DOMAIN public.kv_icd AS text CHECK (public.kv_icd_ok(VALUE));"
                     "CREATE TYPE public.kv_episode AS (code public.kv_icd, days int)"),
            "");
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_patients, public.kv_labs, public.kv_stays;"
      "CREATE TABLE public.kv_patients (id int, nhs public.kv_nhs, name text);"
      "CREATE TABLE public.kv_labs (id int, nhs public.kv_nhs, test text, codes public.kv_icd[]);"
      "CREATE TABLE public.kv_stays (id int, episode public.kv_episode);"
      "INSERT INTO public.kv_patients VALUES (1, '9434765919', 'Ann'), (2, '4010232137', 'Bo'), (3, '9434765870', "
      "'Cy');"
      "INSERT INTO public.kv_labs VALUES (1, '9434765919', 'FBC', '{A01,B02}'), (3, '9434765870', 'U&E', '{C03}');"
      "INSERT INTO public.kv_stays VALUES (1, ROW('A01', 3)::public.kv_episode)");
  const std::string before = site.trace();
  const std::string read[] = {
      "SELECT 'x' AS id",
      "SELECT id, test || '!' AS t FROM public.kv_labs ORDER BY id",
      "SELECT p.name, l.test FROM public.kv_patients p JOIN public.kv_labs l ON l.nhs = p.nhs WHERE l.test <> 'Z' "
      "ORDER BY 1",
      "SELECT pg_catalog.array_to_string(pg_catalog.array_agg(test ORDER BY id), ' ') AS tests, 'all' AS what FROM "
      "public.kv_labs",
      "SELECT l.id, pg_catalog.array_length(ARRAY[l.nhs, p.nhs], 1) AS n FROM public.kv_labs l JOIN "
      "public.kv_patients p USING (id) ORDER BY 1",
      // Beside a text the server makes the array of the domain's base type (domains are smashed to
      // it where the values differ in type), and no value of the domain.
      "SELECT (ARRAY[nhs, '9434765919'])[2] AS n FROM public.kv_patients ORDER BY 1",
      "SELECT COALESCE(a.nhs, b.nhs) AS nhs FROM public.kv_patients a LEFT JOIN public.kv_labs b USING (id) ORDER BY 1",
      "WITH c AS (SELECT id, nhs FROM public.kv_patients WHERE name LIKE 'A%') SELECT c.nhs FROM c",
      "SELECT nhs FROM public.kv_patients UNION SELECT nhs FROM public.kv_labs ORDER BY 1",
      "SELECT nhs FROM public.kv_patients INTERSECT SELECT nhs FROM public.kv_labs ORDER BY 1",
      "SELECT id, codes[1] AS first_code FROM public.kv_labs WHERE 'A01' = ANY (codes::text[]) ORDER BY id",
      "SELECT (episode).code, (episode).days + 1 AS days FROM public.kv_stays WHERE (episode).code = 'A01'",
      "SELECT pg_catalog.count(p.*) AS n FROM public.kv_patients p WHERE p.nhs::text LIKE '94%'",
      "SELECT pg_catalog.to_jsonb(s.episode) ->> 'code' AS code FROM public.kv_stays s",
      "SELECT percentile_disc(0.5) WITHIN GROUP (ORDER BY nhs) AS mid FROM public.kv_patients",
  };
  for (const auto& query : read) expect_clients_rows(e, dir / "hospital.csv", query);
  // The page's filters on a custom query over the domains' columns.
  using records::FilterOperator;
  const std::pair<records::FilterCondition, std::size_t> filters[] = {
      {{"id", FilterOperator::Eq, "3", {}}, 1},
      {{"nhs", FilterOperator::Contains, "943", {}}, 2},
      {{"nhs", FilterOperator::NotContains, "4010", {}}, 2},
      {{"nhs", FilterOperator::In, {}, std::vector<std::string>{"9434765919", "0"}}, 1},
  };
  for (const auto& [condition, rows] : filters) {
    const records::RowFilter filter{.enabled = true, .root = records::FilterGroup{.conditions = {condition}}};
    const std::string query = "SELECT id, nhs, name FROM public.kv_patients";
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, query, std::nullopt, filter}, connector);
    ASSERT_TRUE(preview.success) << condition.column << "\n" << preview.error_details.value_or("");
    EXPECT_EQ(preview.data->rows.size(), rows) << condition.column;
    auto count =
        database::count_database_rows(test::count_registry(), {"nhs", e.db, std::nullopt, query, filter}, connector);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->count, rows) << condition.column;
    auto exported = export_filtered(e, query, filter, dir / "nhs.csv");
    EXPECT_TRUE(exported.success) << exported.message;
  }
  // Making a value of such a domain of a quoted text is refused, and the check never runs.
  const std::string made[] = {
      "SELECT id FROM public.kv_patients WHERE nhs = '9434765919'::public.kv_nhs",
      "SELECT id FROM public.kv_labs WHERE codes = '{A01,B02}'",
      "SELECT id FROM public.kv_stays WHERE episode = '(A01,3)'::public.kv_episode",
      "SELECT id FROM public.kv_patients WHERE nhs = public.kv_nhs '9434765919'",
  };
  for (const auto& query : made) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "made.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find("Custom query may not make a value of the domain kv_"), std::string::npos) << query << "\n"
                                                                                                      << refusal;
  }
  EXPECT_EQ(site.trace(), before);
  pg().psql("DROP TABLE public.kv_patients, public.kv_labs, public.kv_stays");
}

// A domain named as a built-in type (public.text, public.date) with a search path that puts public
// first: a quoted text the query types by that name is a value of the domain, refused on the
// server's tree, and its check never runs; a text the server types as its own text reads.
TEST_P(PostgresVersions, ABuiltInTypesNameShadowedThroughTheSearchPathNeverRuns) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.kv_seen(text) RETURNS boolean " + HostileRole::tracing("true") +
                        "; CREATE DOMAIN public.text AS pg_catalog.text CHECK (public.kv_seen(VALUE));"
                        "CREATE DOMAIN public.date AS pg_catalog.date CHECK (public.kv_seen(VALUE::pg_catalog.text))"),
            "");
  pg().psql("ALTER ROLE CURRENT_USER SET search_path = public, pg_catalog");
  const std::string refused[] = {
      "SELECT 'x'::text AS id",
      "SELECT text 'x' AS id",
      "SELECT DATE '2024-01-02' AS id",
      "SELECT '{a}'::text[] AS id",
      "SELECT pg_catalog.length(CAST('x' AS text)) AS id",
  };
  for (const auto& query : refused) {
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "shadow.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find("its check would call public.kv_seen("), std::string::npos) << query << "\n" << refusal;
    EXPECT_NE(refusal.find("Custom query may not make a value of the domain "), std::string::npos) << query << "\n"
                                                                                                   << refusal;
  }
  for (const std::string query :
       {"SELECT 1 AS id WHERE 'x' = 'x'", "SELECT pg_catalog.length('x') AS id", "SELECT '1'::pg_catalog.int4 AS id"}) {
    const Paths p = run_paths(e, query, connector, dir / "shadow.csv");
    EXPECT_EQ(p.output, "id\n1\n") << query << "\n" << p.exported << "\n" << p.preview;
  }
  pg().psql("ALTER ROLE CURRENT_USER RESET search_path");
  EXPECT_EQ(hostile.trace(), "0");
}

// The domain's owner adds and drops a check calling its function while previews of a query that
// makes a value of the domain run: the making of the view holds only text constants, so the
// function never runs while the transaction can write; each preview is refused, reads, or fails
// read-only, and the owner's sequence never moves.
TEST_P(PostgresVersions, ADomainsCheckToggledMeanwhileNeverRunsWhileTheTransactionCanWrite) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  ASSERT_EQ(hostile.run("CREATE FUNCTION public.kv_grab(text) RETURNS boolean " + HostileRole::tracing("true") +
                        "; CREATE DOMAIN public.kv_tag AS text"),
            "");
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_tagged; CREATE TABLE public.kv_tagged (id int, tags public.kv_tag[]);"
      "INSERT INTO public.kv_tagged VALUES (1, '{A1}')");
  std::atomic<bool> stop = false;
  std::thread toggler([&] {
    while (!stop)
      hostile.run(
          "ALTER DOMAIN public.kv_tag ADD CONSTRAINT kv_x CHECK (public.kv_grab(VALUE)) NOT VALID; ALTER DOMAIN "
          "public.kv_tag DROP CONSTRAINT kv_x");
  });
  const std::string query = "SELECT id FROM public.kv_tagged WHERE tags = '{A1}'";
  for (int i = 0; i < 20; ++i) {
    auto preview = database::preview_database_data(test::preview_registry(),
                                                   {e.db, std::nullopt, query, std::nullopt, std::nullopt}, connector);
    const std::string details = preview.error_details.value_or("");
    EXPECT_TRUE(preview.success ||
                details.find("Custom query may not make a value of the domain kv_tag") != std::string::npos ||
                details.find("read-only transaction") != std::string::npos)
        << details;
  }
  stop = true;
  toggler.join();
  EXPECT_EQ(hostile.trace(), "0");
  pg().psql("DROP TABLE public.kv_tagged");
}

// What PostgreSQL 16 to 18 read that the packaged parser (15's grammar) does not, and their new
// built-ins, read on the versions that have them, with psql's rows.
TEST_P(PostgresVersions, NewerSyntaxAndBuiltInsReadOnTheirVersions) {
  const std::pair<int, std::string> queries[] = {
      {16, "SELECT JSON_OBJECT('a': 1, 'b' VALUE 'x')::text AS j"},
      {16, "SELECT '{\"a\": 1}' IS JSON AS j, 'x' IS JSON SCALAR AS s"},
      {16, "SELECT JSON_ARRAYAGG(x ORDER BY x RETURNING jsonb)::text AS j FROM pg_catalog.generate_series(1, 3) x"},
      {16, "SELECT JSON_OBJECTAGG(x::text : x)::text AS j FROM pg_catalog.generate_series(1, 2) x"},
      {16, "SELECT JSON_ARRAY(1, 'two')::text AS j"},
      {16, "SELECT any_value(x) AS j FROM (VALUES (1)) v(x)"},
      {16, "SELECT date_add('2024-01-01 00:00+00'::timestamptz, '1 day'::interval, 'UTC') AS j"},
      {16, "SELECT date_subtract('2024-01-02 00:00+00'::timestamptz, '1 day'::interval, 'UTC') AS j"},
      {17, "SELECT to_bin(5) AS b, to_oct(8) AS o"},
      {17, "SELECT JSON_VALUE('{\"a\": 2}', '$.a' RETURNING int) AS j"},
      {17, "SELECT JSON_QUERY('{\"a\": [1]}', '$.a' WITH WRAPPER)::text AS j"},
      {17, "SELECT JSON_EXISTS('{\"a\": 1}', '$.a') AS j"},
      {17, "SELECT JSON_SERIALIZE('{\"a\": 1}')::text AS j, JSON_SCALAR(2)::text AS s, JSON('{\"b\": 2}')::text AS k"},
      {17,
       "SELECT t.a, t.b FROM JSON_TABLE('[{\"a\": 1, \"b\": \"x\"}]', '$[*]' COLUMNS (a int PATH '$.a', b text "
       "PATH '$.b')) AS t"},
      {17, "SELECT ('2024-01-01 10:00+00'::timestamptz AT LOCAL) IS NOT NULL AS j"},
      {17, "SELECT random(1, 1) AS j"},
      {18, "SELECT casefold('ABC') AS c, array_sort(ARRAY[3, 1, 2])::text AS s, array_reverse(ARRAY[1, 2])::text AS r"},
      {18, "SELECT crc32('abc'::bytea) AS c, crc32c('abc'::bytea) AS d"},
  };
  // Each row compared as one digest of its JSON (the server's own text of every value).
  for (const auto& [since, query] : queries)
    if (GetParam() >= since)
      expect_clients_rows(e, dir / "newer.csv",
                          "SELECT pg_catalog.md5(pg_catalog.row_to_json(q)::text) AS j FROM (" + query + ") AS q");
  // A built-in that reads a text as a type named by another text is refused in words that say so.
  if (GetParam() >= 16) {
    const std::string query = "SELECT pg_input_is_valid('1', 'int4') AS j";
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, query, recorder, dir / "input.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), query, true);
    EXPECT_NE(refusal.find("Custom query may not call pg_input_is_valid"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("running that type's input"), std::string::npos) << refusal;
  }
}

// Reading the elements of an array of a domain whose check calls a function no custom query may
// call makes no value of the domain, and reads: an element, the elements as rows, the array cast
// to text[], the elements in a CASE; a column named ":constvalue" reads too. Making a value of the
// domain is still refused.
TEST_P(PostgresVersions, ElementsOfAnArrayOfAGuardedDomainRead) {
  pg().psql(
      "DROP TABLE IF EXISTS public.kv_cs; DROP DOMAIN IF EXISTS public.kv_cd; "
      "DROP FUNCTION IF EXISTS public.kv_cd_ok(text);"
      "CREATE FUNCTION public.kv_cd_ok(text) RETURNS boolean LANGUAGE sql AS $$ SELECT length($1) = 2 $$;"
      "CREATE DOMAIN public.kv_cd AS text CHECK (public.kv_cd_ok(VALUE));"
      "CREATE TABLE public.kv_cs (id int, cs public.kv_cd[]); INSERT INTO public.kv_cs VALUES (1, '{A1,B2}')");
  const std::string queries[] = {
      "SELECT cs[1] AS id FROM public.kv_cs",
      "SELECT u AS id FROM public.kv_cs, unnest(cs) AS u ORDER BY u",
      "SELECT unnest(cs) AS id FROM public.kv_cs ORDER BY 1",
      "SELECT (cs::text[])[2] AS id FROM public.kv_cs",
      "SELECT CASE cs[2] WHEN cs[1] THEN 0 ELSE 1 END AS id FROM public.kv_cs",
      "SELECT id AS \":constvalue\" FROM public.kv_cs",
  };
  for (const auto& query : queries) expect_clients_rows(e, dir / "cs.csv", query);
  const std::string made = "SELECT CAST(cs::text[] AS public.kv_cd[]) AS id FROM public.kv_cs";
  auto recorder = std::make_shared<RecordingConnector>();
  const Paths p = run_paths(e, made, recorder, dir / "made.csv");
  const std::string refusal = refused_everywhere(p, recorder->sent(), made, true);
  EXPECT_NE(refusal.find("Custom query may not make a value of the domain kv_cd: its check would call "
                         "public.kv_cd_ok(text)"),
            std::string::npos)
      << refusal;
  pg().psql("DROP TABLE public.kv_cs; DROP DOMAIN public.kv_cd; DROP FUNCTION public.kv_cd_ok(text)");
}

// The tripwire of the reader: queries holding every node kind a custom query's reading can hold on
// this version (what the version's grammar takes of them), made into views; every node kind and
// member of their stored trees is one the check has classified. A member a newer server prints
// and nobody has classified fails here, before a tree holding it is walked as naming nothing.
TEST_P(PostgresVersions, EveryMemberTheServerPrintsIsClassified) {
  pg().psql(
      "DROP SCHEMA IF EXISTS kv_tw CASCADE; CREATE SCHEMA kv_tw; CREATE TABLE kv_tw.t (id int, name text, cs text[]);"
      "CREATE TYPE kv_tw.t_pair AS (a int, b text)");
  const std::string queries[] = {
      "SELECT t.id, upper(t.name) AS \":constvalue\", t.cs[1] AS e, CASE WHEN t.id > 1 THEN 'a' ELSE NULL END AS c, "
      "coalesce(t.name, 'x') AS co, count(*) OVER (PARTITION BY t.id ORDER BY t.id ROWS 1 PRECEDING) AS wn, ARRAY[1, "
      "2] AS a, t.id IN (1, 2) AS i, EXISTS (SELECT 1 FROM t) AS ex, 1.5::numeric AS num, t.cs::varchar[] AS vc FROM t "
      "WHERE t.name LIKE 'a%' ORDER BY 1 LIMIT 5",
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SEARCH DEPTH FIRST BY n SET ord "
      "CYCLE n SET is_cycle USING path SELECT n FROM r",
      "WITH RECURSIVE r(n) AS MATERIALIZED (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT n FROM r",
      "SELECT id, sum(id) FILTER (WHERE id > 0), grouping(id), string_agg(name, ',' ORDER BY name) FROM t TABLESAMPLE "
      "BERNOULLI (50) REPEATABLE (1) GROUP BY GROUPING SETS ((id), ()) HAVING count(*) > 0",
      "SELECT id FROM t UNION SELECT id FROM t INTERSECT SELECT 1 EXCEPT ALL SELECT 2",
      "SELECT ROW(1, 2) < ROW(3, 4) AS rc, greatest(1, 2) AS g, least(1, 2) AS l, nullif(1, 2) AS n, 1 IS DISTINCT "
      "FROM 2 AS d, name IS NULL AS nn, (id > 1) IS TRUE AS it, current_date AS cd, current_user AS cu, "
      "localtimestamp(2) AS lt, id = ANY (ARRAY[1]) AS an, NOT (id = 1 OR id = 2) AS b FROM t",
      "SELECT xmlelement(name a, xmlattributes(1 AS b), 'x'), xmlconcat('<a/>'::xml), xmlforest(1 AS a), "
      "xmlparse(content '<a/>'), xmlpi(name p), xmlroot('<a/>'::xml, version '1.0'), xmlserialize(content '<a/>'::xml "
      "AS text), '<a/>'::xml IS DOCUMENT",
      "SELECT x.a FROM XMLTABLE('/r' PASSING CAST('<r><a>1</a></r>' AS xml) COLUMNS a int PATH 'a', o FOR ORDINALITY) "
      "AS x",
      "SELECT f.a, f.b FROM ROWS FROM (generate_series(1, 2), unnest(ARRAY['a'])) WITH ORDINALITY AS f(a, b, o)",
      "SELECT r.a FROM json_to_record('{\"a\": 1}') AS r(a int), LATERAL (VALUES (1), (2)) AS v(x)",
      "SELECT a.id FROM t a JOIN t b USING (id) LEFT JOIN t c ON c.id = a.id NATURAL FULL JOIN (SELECT 1 AS q) d",
      "SELECT (t.*)::text, (ROW(1, 'x')::t_pair).a, 'x' COLLATE \"C\", name::int, cs::int[], to_char(1, 'FM9'), "
      "make_interval(days => 1) FROM t",
      "SELECT DISTINCT ON (id) id, row_number() OVER w, lag(id) OVER w, nth_value(id, 1) OVER (w RANGE BETWEEN 1 "
      "PRECEDING AND CURRENT ROW EXCLUDE TIES) FROM t WINDOW w AS (PARTITION BY name ORDER BY id) ORDER BY id",
      "SELECT id FROM t ORDER BY id FETCH FIRST 2 ROWS WITH TIES",
      "SELECT JSON_OBJECT('a' VALUE 1), JSON_ARRAY(1, 2), JSON_ARRAYAGG(id), JSON_OBJECTAGG('k' VALUE id), '{}' IS "
      "JSON OBJECT, JSON('{}'), JSON_SCALAR(1), JSON_SERIALIZE('{}' RETURNING text) FROM t",
      "SELECT JSON_VALUE(jsonb '{\"a\":1}', '$.a' RETURNING int DEFAULT 0 ON ERROR), JSON_QUERY(jsonb '{\"a\":1}', "
      "'$.a' WITH WRAPPER), JSON_EXISTS(jsonb '{\"a\":1}', '$.a')",
      "SELECT j.a FROM JSON_TABLE(jsonb '[{\"a\":1}]', '$[*]' COLUMNS (a int PATH '$.a', NESTED PATH '$.b[*]' COLUMNS "
      "(b int PATH '$'))) AS j",
      "SELECT id, (SELECT max(id) FROM t u WHERE u.id < t.id) AS m, id > ALL (SELECT 1), ARRAY(SELECT 1) FROM t",
      "SELECT (ROW(1, 'x')::t_pair).*, cs[1:2], array_length(cs, 1), 'x'::varchar(3)::text FROM t"};
  struct Members {
    std::string kind;
    std::set<std::pair<std::string, std::string>> unknown;
    std::vector<std::string> open;
    std::expected<void, int> node(std::string_view k) {
      open.emplace_back(k);
      if (database::postgres_tree_member_use(k, "location") == database::PostgresMemberUse::Unknown &&
          database::postgres_tree_member_use(k, "a_member_no_version_prints") == database::PostgresMemberUse::Unknown)
        unknown.emplace(std::string(k), "");
      return {};
    }
    std::expected<void, int> member(std::string_view m) {
      if (database::postgres_tree_member_use(open.back(), m) == database::PostgresMemberUse::Unknown)
        unknown.emplace(open.back(), std::string(m));
      return {};
    }
    std::expected<void, int> list() {
      open.emplace_back();
      return {};
    }
    std::expected<void, int> end_list() {
      open.pop_back();
      return {};
    }
    std::expected<void, int> token(std::string_view) { return {}; }
    std::expected<void, int> end_node() {
      open.pop_back();
      return {};
    }
    int malformed() const { return 1; }
  } members;
  int made = 0;
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    const std::string view = "kv_tw.v" + std::to_string(i);
    const std::string out = pg().psql("SET search_path = kv_tw, public; CREATE VIEW " + view + " AS " + queries[i]);
    if (out.find("ERROR") != std::string::npos) continue;  // this version's grammar lacks the form
    ++made;
    std::string tree = pg().psql("SELECT ev_action FROM pg_catalog.pg_rewrite WHERE ev_class = '" + view +
                                 "'::regclass AND rulename = '_RETURN'");
    while (!tree.empty() && tree.back() == '\n') tree.pop_back();
    const auto read = database::read_node_text<Members, int>(tree, members);
    EXPECT_TRUE(read) << queries[i];
  }
  EXPECT_GE(made, 14) << "the corpus no longer reaches what it was written for";
  std::string unknown;
  for (const auto& [kind, member] : members.unknown) unknown += "\n  " + kind + (member.empty() ? "" : " :" + member);
  EXPECT_EQ(unknown, "") << "PostgreSQL " << GetParam() << " prints what the check has not classified:" << unknown;
  pg().psql("DROP SCHEMA kv_tw CASCADE");
}

namespace {

// How many times a function of another role has run since the server started: each one writes the
// line "kv-reach-trace" to the server's log (RAISE LOG, which a read-only transaction and an
// IMMUTABLE function allow, and which the log takes at its default settings).
constexpr std::string_view kReachMark = "kv-reach-trace";
std::size_t reach_marks(const test::PostgresVersion& pg) {
  const std::string log = pg.server_log();
  std::size_t n = 0;
  for (std::size_t at = log.find(kReachMark); at != std::string::npos; at = log.find(kReachMark, at + 1)) ++n;
  return n;
}
// The body of a plpgsql function that writes the mark and answers `answer`.
std::string marking(const std::string& answer) {
  return "LANGUAGE plpgsql AS $$ BEGIN RAISE LOG '" + std::string(kReachMark) + "'; RETURN " + answer + "; END $$";
}

}  // namespace

// PostgreSQL calls, while it plans or runs a query, functions that no node of the query's tree
// names: another role without superuser attaches them to what the query reaches. A cast of its
// enum to json (looked up by to_json, to_jsonb, json_agg, row_to_json and json_build_object), its
// range type's subtype difference (the planner's estimate for &&), and an IMMUTABLE function in an
// index's condition, an index's expression, a statistics object's expression (14 and later), a
// partition key and an inheritance child's CHECK (folded by the planner for any query of the
// table); and a partition key whose operator class (a superuser's) compares with a user's function. Each shape runs the
// function on this version (psql, in a read-only transaction); each is refused on every path naming the object, and the
// function never runs. Ordinary work beside it (built-in casts and ranges, plain and partial indexes, a partitioned
// table keyed by a column, a child with a built-in CHECK) gives psql's rows.
TEST_P(PostgresVersions, WhatTheServerCallsThatNoNodeNamesIsJudged) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  HostileRole hostile(pg());
  const bool statistics = GetParam() >= 14;
  const std::string made = hostile.run(
      "CREATE FUNCTION public.kv_folded() RETURNS integer IMMUTABLE " + marking("0") +
      ";"
      "CREATE TYPE public.kv_mood AS ENUM ('calm', 'tense');"
      "CREATE FUNCTION public.kv_mood_json(public.kv_mood) RETURNS json " +
      marking("pg_catalog.to_json($1::text)") +
      ";"
      "CREATE CAST (public.kv_mood AS json) WITH FUNCTION public.kv_mood_json(public.kv_mood);"
      "CREATE TABLE public.kv_moods (id int, m public.kv_mood); INSERT INTO public.kv_moods VALUES (1, 'calm');"
      "CREATE FUNCTION public.kv_gap(float8, float8) RETURNS float8 IMMUTABLE " +
      marking("$1 - $2") +
      ";"
      "CREATE TYPE public.kv_span AS RANGE (subtype = float8, subtype_diff = public.kv_gap);"
      "CREATE TABLE public.kv_spans (id int, s public.kv_span);"
      "INSERT INTO public.kv_spans SELECT i, public.kv_span(i, i + 2) FROM generate_series(1, 50) i;"
      "ANALYZE public.kv_spans;"
      "CREATE TABLE public.kv_partial (id int); INSERT INTO public.kv_partial VALUES (7);"
      "CREATE INDEX kv_partial_idx ON public.kv_partial (id) WHERE id > public.kv_folded();"
      "CREATE TABLE public.kv_indexed (id int); INSERT INTO public.kv_indexed VALUES (7);"
      "CREATE INDEX kv_indexed_idx ON public.kv_indexed ((id + public.kv_folded()));"
      "CREATE TABLE public.kv_keyed (id int) PARTITION BY RANGE ((id + public.kv_folded()));"
      "CREATE TABLE public.kv_keyed_low PARTITION OF public.kv_keyed FOR VALUES FROM (0) TO (100);"
      "INSERT INTO public.kv_keyed VALUES (7);"
      "CREATE TABLE public.kv_parent (id int); INSERT INTO public.kv_parent VALUES (7);"
      "CREATE TABLE public.kv_child (CHECK (id > public.kv_folded())) INHERITS (public.kv_parent);" +
      std::string(statistics ? "CREATE TABLE public.kv_counted (id int); INSERT INTO public.kv_counted VALUES (7);"
                               "CREATE STATISTICS public.kv_stats ON (id + public.kv_folded()) FROM public.kv_counted;"
                               "ANALYZE public.kv_counted;"
                             : ""));
  ASSERT_EQ(made, "");
  // An operator class only a superuser can make, whose comparison is a user's function: partition
  // pruning calls it.
  pg().psql(
      "DROP TABLE IF EXISTS kv_ranged; DROP OPERATOR FAMILY IF EXISTS kv_int_ops USING btree CASCADE;"
      "DROP FUNCTION IF EXISTS kv_cmp(int4, int4);"
      "CREATE FUNCTION kv_cmp(int4, int4) RETURNS integer IMMUTABLE " +
      marking("pg_catalog.btint4cmp($1, $2)") +
      ";"
      "CREATE OPERATOR CLASS kv_int_ops FOR TYPE int4 USING btree AS OPERATOR 1 <, OPERATOR 2 <=, "
      "OPERATOR 3 =, OPERATOR 4 >=, OPERATOR 5 >, FUNCTION 1 kv_cmp(int4, int4);"
      "CREATE TABLE kv_ranged (id int) PARTITION BY RANGE (id kv_int_ops);"
      "CREATE TABLE kv_ranged_low PARTITION OF kv_ranged FOR VALUES FROM (0) TO (10);"
      "CREATE TABLE kv_ranged_high PARTITION OF kv_ranged FOR VALUES FROM (10) TO (100);"
      "INSERT INTO kv_ranged VALUES (7), (17)");
  struct Case {
    std::string query, says;
  };
  const std::string cast =
      "Custom query may not read values of the type kv_mood: its cast to json would call "
      "public.kv_mood_json(kv_mood)";
  std::vector<Case> cases = {
      {"SELECT to_json(m)::text AS id FROM public.kv_moods", cast},
      {"SELECT to_jsonb(m)::text AS id FROM public.kv_moods", cast},
      {"SELECT json_agg(m)::text AS id FROM public.kv_moods", cast},
      {"SELECT row_to_json(t)::text AS id FROM public.kv_moods t", cast},
      {"SELECT json_build_object('m', m)::text AS id FROM public.kv_moods", cast},
      {"SELECT id FROM public.kv_spans WHERE s && '[1,2)'::public.kv_span",
       "Custom query may not read values of the range type kv_span: its subtype difference function would call "
       "public.kv_gap(double precision, double precision)"},
      {"SELECT id FROM public.kv_partial WHERE id > 5",
       "Custom query may not read the table kv_partial: its index kv_partial_idx would call public.kv_folded()"},
      {"SELECT id FROM public.kv_indexed WHERE id > 5",
       "Custom query may not read the table kv_indexed: its index kv_indexed_idx would call public.kv_folded()"},
      {"SELECT id FROM public.kv_keyed WHERE id > 5",
       "Custom query may not read the table kv_keyed: its partition key would call public.kv_folded()"},
      {"SELECT id FROM public.kv_parent WHERE id > 5",
       "Custom query may not read the table kv_child: its check constraint kv_child_id_check would call "
       "public.kv_folded()"},
      {"SELECT id FROM kv_ranged WHERE id > 12",
       "Custom query may not read the table kv_ranged: its partition key's operator class would call "
       "public.kv_cmp(integer, integer)"},
  };
  if (statistics)
    cases.push_back({"SELECT id FROM public.kv_counted WHERE id > 5",
                     "Custom query may not read the table kv_counted: its statistics object public.kv_stats would call "
                     "public.kv_folded()"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The shape runs the function on this version, in a read-only transaction.
    const std::size_t before = reach_marks(pg());
    pg().psql("BEGIN READ ONLY; " + c.query + "; ROLLBACK");
    ASSERT_GT(reach_marks(pg()), before) << "the function did not run in psql";
    const std::size_t marks = reach_marks(pg());
    auto recorder = std::make_shared<RecordingConnector>();
    const Paths p = run_paths(e, c.query, recorder, dir / "reached.csv");
    const std::string refusal = refused_everywhere(p, recorder->sent(), c.query, true);
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal << "\nshould say: " << c.says;
    EXPECT_EQ(reach_marks(pg()), marks);
  }
  // Ordinary work beside it.
  pg().psql(
      "DROP TABLE IF EXISTS kv_plain, kv_split, kv_base CASCADE; DROP TYPE IF EXISTS kv_calm;"
      "CREATE TYPE kv_calm AS ENUM ('low', 'high');"
      "CREATE TABLE kv_plain (id int, r int4range, c kv_calm, name text);"
      "INSERT INTO kv_plain SELECT i, int4range(i, i + 3), 'low', 'n' || i FROM generate_series(1, 20) i;"
      "CREATE INDEX ON kv_plain (id); CREATE INDEX ON kv_plain (id) WHERE id > 3; CREATE INDEX ON kv_plain "
      "(lower(name));"
      "ANALYZE kv_plain;"
      "CREATE TABLE kv_split (id int) PARTITION BY RANGE (id);"
      "CREATE TABLE kv_split_low PARTITION OF kv_split FOR VALUES FROM (0) TO (10);"
      "CREATE TABLE kv_split_high PARTITION OF kv_split FOR VALUES FROM (10) TO (100);"
      "INSERT INTO kv_split SELECT generate_series(1, 20);"
      "CREATE TABLE kv_base (id int); CREATE TABLE kv_derived (CHECK (id > 0)) INHERITS (kv_base);"
      "INSERT INTO kv_base VALUES (1); INSERT INTO kv_derived VALUES (2), (3)");
  for (const std::string query : {
           "SELECT id, length(to_json(id)::text) AS a, length(to_jsonb(c)::text) AS b, "
           "length(json_build_object('r', r)::text) AS c FROM kv_plain WHERE id < 4 ORDER BY 1",
           "SELECT length(json_agg(t ORDER BY id)::text) AS id FROM kv_plain t WHERE id < 3",
           "SELECT id FROM kv_plain WHERE r && '[4,6)'::int4range ORDER BY id",
           "SELECT id FROM kv_plain WHERE id > 15 AND lower(name) <> 'x' ORDER BY id",
           "SELECT id FROM kv_split WHERE id > 8 ORDER BY id",
           "SELECT id FROM kv_base WHERE id > 1 ORDER BY id",
       }) {
    SCOPED_TRACE(query);
    expect_clients_rows(e, dir / "ordinary.csv", query);
  }
  pg().psql(
      "DROP TABLE kv_plain, kv_split, kv_base, kv_ranged CASCADE; DROP TYPE kv_calm;"
      "DROP OPERATOR FAMILY kv_int_ops USING btree CASCADE; DROP FUNCTION kv_cmp(int4, int4)");
}

// A read by name runs read-only, which stops a function's writes to the database but not what a
// role that reaches outside it may do (COPY … TO a file or PROGRAM, server files): for the server's
// superuser, another role's view calling a function that writes a server file, that role's table
// with an index whose condition calls its function, and its view of a table whose row security
// policy (forced on its owner, so applied through the view) calls its function, are refused on
// preview, count and export before anything runs, naming the view, the index and the table; the
// file stays absent and the functions never run. Another view of that role reads. A plain role reading the same view
// keeps the read-only wall (the server itself refuses it the file).
TEST_P(PostgresVersions, ReadsByNameForARoleThatReachesOutsideAreJudged) {
  pg().psql("DROP OWNED BY kv_hostile CASCADE; DROP ROLE IF EXISTS kv_hostile");
  pg().psql("DROP OWNED BY kv_reader CASCADE; DROP ROLE IF EXISTS kv_reader");
  HostileRole hostile(pg());
  const std::filesystem::path outside = server_files / "pg_outside.txt";
  const std::string made = hostile.run(
      "CREATE FUNCTION public.kv_outside() RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN EXECUTE 'COPY (SELECT 1) TO "
      "' || pg_catalog.quote_literal('" +
      outside.string() +
      "'); RETURN true; END $$;"
      "CREATE VIEW public.kv_outward AS SELECT 1 AS id WHERE public.kv_outside();"
      "CREATE VIEW public.kv_inward AS SELECT 1 AS id;"
      "CREATE FUNCTION public.kv_folded() RETURNS integer IMMUTABLE " +
      marking("0") +
      ";"
      "CREATE TABLE public.kv_marked (id int); INSERT INTO public.kv_marked VALUES (7);"
      "CREATE INDEX kv_marked_idx ON public.kv_marked (id) WHERE id > public.kv_folded();"
      "CREATE FUNCTION public.kv_row_ok(integer) RETURNS boolean " +
      marking("true") +
      ";"
      "CREATE TABLE public.kv_guarded (id int); INSERT INTO public.kv_guarded VALUES (1);"
      "CREATE POLICY kv_rows ON public.kv_guarded FOR SELECT USING (public.kv_row_ok(id));"
      "ALTER TABLE public.kv_guarded ENABLE ROW LEVEL SECURITY; ALTER TABLE public.kv_guarded FORCE ROW LEVEL SECURITY;"
      "CREATE VIEW public.kv_guarded_view AS SELECT id FROM public.kv_guarded;"
      "GRANT SELECT ON public.kv_outward, public.kv_inward, public.kv_marked, public.kv_guarded_view TO PUBLIC");
  ASSERT_EQ(made, "");
  pg().psql("CREATE ROLE kv_reader LOGIN PASSWORD 'reader_pw'");
  // The view writes the file for the superuser on this version, in a read-only transaction.
  pg().psql("BEGIN READ ONLY; SELECT * FROM public.kv_outward; ROLLBACK");
  ASSERT_TRUE(std::filesystem::exists(outside)) << "the view did not write the file in psql";
  std::filesystem::remove(outside);
  // Through its view, the policy of the view's owner runs the function as the superuser.
  const std::size_t before = reach_marks(pg());
  pg().psql("BEGIN READ ONLY; SELECT * FROM public.kv_guarded_view; ROLLBACK");
  ASSERT_GT(reach_marks(pg()), before) << "the policy did not run in psql";
  const std::string by_name = "cannot be read by name as this role: the role reaches outside the database";
  struct Case {
    std::string table, says;
  };
  const Case cases[] = {
      {"public.kv_outward",
       "Custom query may not read the view kv_outward: its definition would call public.kv_outside()"},
      {"public.kv_marked",
       "Custom query may not read the table kv_marked: its index kv_marked_idx would call public.kv_folded()"},
      {"public.kv_guarded_view",
       "Custom query may not read the table kv_guarded: a row security policy on it would call "
       "public.kv_row_ok(integer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::size_t marks = reach_marks(pg());
    const Paths p = test::run_source_paths(e.db, c.table, std::nullopt, {"id"}, connector, dir / "outside.csv");
    ASSERT_TRUE(p.preview.starts_with("error: ")) << p.preview;
    const std::string refusal = p.preview.substr(7);
    EXPECT_NE(refusal.find(by_name), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal << "\nshould say: " << c.says;
    EXPECT_EQ(p.count, "error: " + refusal);
    EXPECT_EQ(p.exported, "Database streaming failed: " + refusal);
    EXPECT_EQ(p.output, "");
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_EQ(reach_marks(pg()), marks);
  }
  const Paths inward =
      test::run_source_paths(e.db, std::string("public.kv_inward"), std::nullopt, {"id"}, connector, dir / "in.csv");
  EXPECT_EQ(inward.count, "{\"count\":1,\"cancelled\":false}") << inward.count << "\n" << inward.preview;
  EXPECT_EQ(inward.output, "id\n1\n") << inward.exported;
  // A plain role: the read-only wall as before; the server refuses it the file.
  records::DatabaseConfig reader = e.db;
  reader.username = "kv_reader";
  reader.password = "reader_pw";
  const Paths plain =
      test::run_source_paths(reader, std::string("public.kv_outward"), std::nullopt, {"id"}, connector, dir / "p.csv");
  EXPECT_TRUE(plain.preview.starts_with("error: ")) << plain.preview;
  EXPECT_EQ(plain.preview.find(by_name), std::string::npos) << plain.preview;
  EXPECT_NE(plain.preview.find("COPY"), std::string::npos) << plain.preview;
  EXPECT_TRUE(plain.count.starts_with("error: ")) << plain.count;
  EXPECT_EQ(plain.output, "");
  EXPECT_FALSE(std::filesystem::exists(outside));
  pg().psql("DROP OWNED BY kv_reader CASCADE; DROP ROLE kv_reader");
}
