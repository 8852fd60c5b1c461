// The SQL Server session against a real server, run only when one is named in the environment:
// KV_SQLSERVER_HOST, KV_SQLSERVER_PORT, KV_SQLSERVER_USER, KV_SQLSERVER_PASSWORD and
// KV_SQLSERVER_DATABASE (a SQL Server login that may read that database). The session is
// encrypted; KV_SQLSERVER_TRUST_SERVER_CERTIFICATE=1 takes a certificate the trusted roots do not
// vouch for (a server's self-signed one), KV_SQLSERVER_SSL_MODE=disable allows clear text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/record.h"
#include "database/source_commands.h"
#include "support/server_connector.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::database;

namespace {

std::optional<records::DatabaseConfig> real_server() {
  const char* host = std::getenv("KV_SQLSERVER_HOST");
  if (!host || !*host) return std::nullopt;
  auto env = [](const char* k, const char* d) {
    const char* v = std::getenv(k);
    return std::string(v ? v : d);
  };
  records::DatabaseConfig c;
  c.db_type = "sqlserver";
  c.host = host;
  c.port = static_cast<std::uint16_t>(std::stoul(env("KV_SQLSERVER_PORT", "1433")));
  c.username = env("KV_SQLSERVER_USER", "sa");
  c.password = env("KV_SQLSERVER_PASSWORD", "");
  c.database = env("KV_SQLSERVER_DATABASE", "master");
  if (env("KV_SQLSERVER_TRUST_SERVER_CERTIFICATE", "") == "1") c.trust_server_certificate = true;
  if (auto mode = env("KV_SQLSERVER_SSL_MODE", ""); !mode.empty()) c.ssl_mode = mode;
  return c;
}

}  // namespace

TEST(RealSqlServer, ConnectPreviewCountAndList) {
  const auto connector = test::server_connector();
  auto c = real_server();
  if (!c) GTEST_SKIP() << "no SQL Server named in KV_SQLSERVER_HOST";
  auto t = test_database_connection(*c, *connector);
  ASSERT_TRUE(t.success) << t.error_details.value_or("");
  EXPECT_TRUE(t.message.starts_with("Connected successfully to SQL Server: Microsoft SQL Server")) << t.message;
  EXPECT_TRUE(load_database_tables(preview_registry, *c, std::nullopt, connector).success);
  auto p = preview_database_data(
      preview_registry,
      {*c, std::nullopt,
       "SELECT CAST(1.50 AS decimal(5,2)) AS d, N'Zo\xC3\xAB' AS n, CAST(0.1 AS real) AS r, "
       "CAST('2024-01-15T10:30:00+01:00' AS datetimeoffset) AS o, CAST(0x0A1B AS varbinary(4)) AS b",
       std::nullopt, std::nullopt},
      connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  EXPECT_EQ(rec::to_json(p.data->rows),
            "[{\"b\":\"0x0a1b\",\"d\":\"1.50\",\"n\":\"Zo\xC3\xAB\",\"o\":\"2024-01-15T10:30:00+01:00\",\"r\":0."
            "10000000149011612}]");
  auto n = count_database_rows(count_registry,
                               {"real-sqlserver", *c, std::nullopt, "SELECT 1 AS a UNION ALL SELECT 2", std::nullopt},
                               connector);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->count, std::optional<std::uint64_t>(2));
}

// A custom query's common table expressions, OPTION clause and ORDER BY run as the real server
// reads them on every path that counts or previews (the WITH in front of the statement, the
// OPTION after it, the order kept in the preview and left out of the count).
TEST(RealSqlServer, CommonTableExpressionsAndOrderByRun) {
  const auto connector = test::server_connector();
  auto c = real_server();
  if (!c) GTEST_SKIP() << "no SQL Server named in KV_SQLSERVER_HOST";
  const std::pair<std::string, std::string> cases[] = {
      {"WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT i FROM n ORDER BY i DESC",
       R"([{"i":3},{"i":2},{"i":1}])"},
      {"WITH n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) SELECT i FROM n WHERE i > 147 ORDER BY i "
       "OPTION (MAXRECURSION 200)",
       R"([{"i":148},{"i":149},{"i":150}])"},
      {"SELECT v.x AS i FROM (VALUES (2), (3), (1)) AS v (x) ORDER BY v.x; -- sorted; see ticket 12",
       R"([{"i":1},{"i":2},{"i":3}])"},
  };
  for (const auto& [query, rows] : cases) {
    auto p = preview_database_data(preview_registry, {*c, std::nullopt, query, std::nullopt, std::nullopt}, connector);
    ASSERT_TRUE(p.success) << query << "\n" << p.error_details.value_or("");
    EXPECT_EQ(rec::to_json(p.data->rows), rows) << query;
    auto n = count_database_rows(count_registry, {"real-sqlserver", *c, std::nullopt, query, std::nullopt}, connector);
    ASSERT_TRUE(n) << query << "\n" << n.error();
    EXPECT_EQ(n->count, std::optional<std::uint64_t>(3)) << query;
  }
}
