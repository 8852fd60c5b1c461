// A network that goes silent while a database is read (a VPN that dropped, a laptop that changed
// networks): through a relay that stops carrying anything (support/silent_relay.h), an export of
// every server engine fails in words within the bounds of its connections, leaving nothing under
// the output name, and a request to stop a statement that nobody answers is given up. The bounds
// are the program's, shortened for these tests (support/server_connector.h); every wait for an
// outcome has the suite's scaled ceiling.
#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <thread>

#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"
#include "support/patience.h"
#include "support/server_connector.h"
#include "support/silent_relay.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using namespace kv::exporter;
using namespace std::chrono_literals;
namespace tds = kv::test::tds;
using test::DatabaseServers;
using test::SilentRelay;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

// Found within a few seconds: a probe after a second without a packet, the peer given up after two
// unanswered or three seconds, a cancel request given up after two.
database::DeadPeerBounds short_bounds() {
  return {.keepalive_idle = 1s, .keepalive_interval = 1s, .keepalive_count = 2, .user_timeout = 3s, .cancel_wait = 2s};
}

// The names in a folder, sorted, each followed by a blank.
std::string names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// The outcome of `work` on a thread of its own, waited for with the suite's ceiling: nothing when it
// did not come. Then `rescue` (which lets a client that waits for ever go) runs before the thread
// is joined.
template <class T, class Work, class Rescue>
std::optional<T> within_ceiling(Work work, Rescue rescue, std::chrono::milliseconds ceiling = 60s) {
  std::optional<T> out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    out.emplace(work());
    done = true;
  });
  const bool came = test::eventually([&] { return done.load(); }, ceiling, 20ms);
  rescue();
  t.join();
  if (!came) return std::nullopt;
  return out;
}

struct Engine {
  std::string name;
  records::DatabaseConfig config;  // its server's, the relay's port filled in by the test
  std::optional<std::string> table, query;
  std::string says;  // what the failure says, after "Database streaming failed: "
};

class SilentNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SilentRelay::unavailable()) GTEST_SKIP() << *why;
  }
  test::TempDir dir;
};

}  // namespace

// Each export goes silent once its first rows are written, with most of them still on the
// server (the relay passes only the first few megabytes, whatever the export's pace); it fails in words once the probes
// of its connections find the peer gone.
TEST_F(SilentNetwork, AnExportWhoseNetworkGoesSilentFailsInWordsAndLeavesNothing) {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP TABLE IF EXISTS silent_wide; CREATE TABLE silent_wide AS SELECT i AS id, repeat('x', 300) AS pad FROM "
      "generate_series(1, 200000) i;");
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS silent_wide; CREATE TABLE silent_wide (id int, pad varchar(300)); INSERT INTO silent_wide "
      "SELECT seq, REPEAT('x', 300) FROM seq_1_to_200000;");
  tds::Server stand_in;
  ASSERT_TRUE(stand_in.execute("CREATE TABLE silent_wide (id INT NULL, pad NVARCHAR(300) NULL)"));
  stand_in.on("SELECT * FROM [silent_wide]", tds::Answer::generated({{"id", "int"}, {"pad", "nvarchar(300)"}}, 200000,
                                                                    [](std::uint64_t i, tds::Row& r) {
                                                                      r[0] = tds::Value(static_cast<int>(i + 1));
                                                                      r[1] = tds::Value(std::string(300, 'x'));
                                                                    }));
  const std::vector<Engine> engines = {
      {"PostgreSQL table in page ranges", test::postgres_config(servers()), "silent_wide", std::nullopt,
       "Stream error: server closed the connection unexpectedly"},
      {"PostgreSQL custom query", test::postgres_config(servers()), std::nullopt, "SELECT id, pad FROM silent_wide",
       "Stream error: server closed the connection unexpectedly"},
      {"MariaDB table", test::mariadb_config(servers()), "silent_wide", std::nullopt,
       "Stream error: Lost connection to server during query"},
      {"MariaDB custom query", test::mariadb_config(servers()), std::nullopt, "SELECT id, pad FROM silent_wide",
       "Stream error: Lost connection to server during query"},
      {"SQL Server table", test::sqlserver_config(stand_in.port()), "silent_wide", std::nullopt,
       "Stream error: the connection to the server was lost while reading rows"},
  };
  auto connector = test::connector_with(test::server_connector(), short_bounds());
  for (const auto& e : engines) {
    SCOPED_TRACE(e.name);
    // At most 4 MB of the table's 60 reach the program before the network goes silent: more than
    // its first progress needs, far fewer than all its rows.
    std::optional<SilentRelay> relay(std::in_place, e.config.port, std::size_t{4} << 20);
    records::DatabaseStreamingExportConfig req;
    req.database_config = e.config;
    req.database_config.port = static_cast<std::uint16_t>(relay->port());
    req.table_name = e.table;
    req.query = e.query;
    const auto out = dir / "silent.csv";
    req.output_file_path = out.string();
    req.delimiter = ",";
    req.columns = {fakes::col("id", records::ColumnType::Integer), fakes::col("pad")};
    req.include_headers = true;
    req.export_format = "csv";
    ExportTuning tuning;
    tuning.block_rows = tuning.database_progress_rows = 2000;
    tuning.count_limit = 10s;
    tuning.database_read = {.connections = 2, .read_ahead_bytes = 64 << 10};
    // The relay is let go at the ceiling while the export may still report progress: never after.
    std::mutex relay_mu;
    auto result = within_ceiling<records::ExportResult>(
        [&] {
          return export_database(
              req, fakes::fixed_keys(),
              [&](const records::ExportProgress& p) {
                std::lock_guard lock(relay_mu);
                if (p.current_row > 0 && relay && !relay->silent()) relay->go_silent();
              },
              test::TestServices(connector).view, tuning);
        },
        [&] {
          std::lock_guard lock(relay_mu);
          relay.reset();
        });
    if (!result) {
      ADD_FAILURE() << "the export still waited on the silent network at the ceiling";
      continue;
    }
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->message.starts_with("Database streaming failed: " + e.says)) << result->message;
    EXPECT_LT(result->input_rows_processed, 200000u);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(names_in(dir.path()), "");
  }
}

// A request to stop a statement whose connection goes unanswered (a relay that takes it and never
// answers) is given up, with a reason, instead of waiting for ever.
TEST_F(SilentNetwork, ACancelRequestNobodyAnswersIsGivenUp) {
  ASSERT_TRUE(servers().ready());
  struct Case {
    std::string name;
    records::DatabaseConfig config;
    std::optional<std::string> says;  // the reason, when the engine gives one
  };
  const std::vector<Case> cases = {
      {"PostgreSQL cancel request", test::postgres_config(servers()),
       "the server did not answer the cancel request within 2 s"},
      {"MariaDB KILL QUERY", test::mariadb_config(servers()), std::nullopt},
  };
  auto connector = test::connector_with(test::server_connector(), short_bounds());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SilentRelay> relay(std::in_place, c.config.port);
    auto config = c.config;
    config.port = static_cast<std::uint16_t>(relay->port());
    auto session = connector->open(config, database::ConnectOptions{});
    ASSERT_TRUE(session) << session.error().text;
    auto canceller = (*session)->canceller();
    relay->go_silent();
    std::size_t unanswered = 0;
    auto asked = within_ceiling<std::expected<void, std::string>>([&] { return canceller->cancel(); },
                                                                  [&] {
                                                                    unanswered = relay->taken_silent();
                                                                    relay.reset();
                                                                  });
    ASSERT_TRUE(asked) << "the cancel request still waited at the ceiling";
    EXPECT_GE(unanswered, 1u);  // the request's connection was taken, and never answered
    if (c.says) {
      ASSERT_FALSE(*asked);
      EXPECT_EQ(asked->error(), *c.says);
    }
  }
}

namespace {

// As short_bounds(), and a read that receives nothing for a second asks the server what its
// process is doing, on a connection made and answered within the program's own bound.
database::DeadPeerBounds short_silence() {
  auto b = short_bounds();
  b.silence = 1s;
  return b;
}

// A server at work is asked after a second of silence, on connections whose keepalives and user
// time-out are the program's own: what is tested is the question and its answer, not how soon a
// dead path is found, and a busy machine must not make a live loopback path look dead.
database::DeadPeerBounds silence_on_a_live_path() {
  database::DeadPeerBounds b;
  b.silence = 1s;
  return b;
}

// An export of `config`'s table or query into `dir`/"quiet.csv", through `connector`, with
// `on_progress` called on each report.
template <class OnProgress>
records::ExportResult export_to(const test::TempDir& dir, const records::DatabaseConfig& config,
                                std::optional<std::string> table, std::optional<std::string> query,
                                std::shared_ptr<database::Connector> connector, OnProgress on_progress) {
  records::DatabaseStreamingExportConfig req;
  req.database_config = config;
  req.table_name = std::move(table);
  req.query = std::move(query);
  req.output_file_path = (dir / "quiet.csv").string();
  req.delimiter = ",";
  req.columns = {fakes::col("id", records::ColumnType::Integer), fakes::col("pad")};
  req.include_headers = true;
  req.export_format = "csv";
  ExportTuning tuning;
  tuning.block_rows = tuning.database_progress_rows = 2000;
  tuning.count_limit = 10s;
  tuning.database_read = {.connections = 2, .read_ahead_bytes = 64 << 10};
  return export_database(req, fakes::fixed_keys(), on_progress, test::TestServices(connector).view, tuning);
}

// An export behind a relay that goes still once its first rows are written.
struct StillCase {
  std::string name;
  std::optional<std::string> table, query;
  bool hold_new = false;  // the relay answers no connection taken after it went still
  std::string says = "";  // the reason, when it is one alone
  std::optional<std::string> ssl_mode = std::nullopt;
};

// Each case exported from `server` through a relay (passing at most `to_clients` bytes to each
// client, 0: no limit) that goes still at the first rows: the export fails in words, having read
// part of the rows, and leaves nothing in its folder. The relay is let go at the ceiling only while
// no progress report can reach it.
void expect_each_fails_behind_a_still_relay(const records::DatabaseConfig& server, const std::vector<StillCase>& cases,
                                            std::size_t to_clients = 0) {
  auto bounds = short_silence();
  bounds.probe_wait = 2s;
  auto connector = test::connector_with(test::server_connector(), bounds);
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SilentRelay> relay(std::in_place, server.port, to_clients);
    auto config = server;
    config.port = static_cast<std::uint16_t>(relay->port());
    config.ssl_mode = c.ssl_mode;
    std::mutex relay_mu;
    bool still = false;
    auto result = within_ceiling<records::ExportResult>(
        [&] {
          return export_to(dir, config, c.table, c.query, connector, [&](const records::ExportProgress& p) {
            std::lock_guard lock(relay_mu);
            if (p.current_row > 0 && relay && !std::exchange(still, true)) relay->go_still(c.hold_new);
          });
        },
        [&] {
          std::lock_guard lock(relay_mu);
          relay.reset();
        });
    if (!result) {
      ADD_FAILURE() << "the export still waited behind the still relay at the ceiling";
      continue;
    }
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->message.starts_with(
        "Database streaming failed: Stream error: the connection to the server stopped delivering rows: " + c.says))
        << result->message;
    EXPECT_LT(result->input_rows_processed, 200000u);
    EXPECT_FALSE(std::filesystem::exists(dir / "quiet.csv"));
    EXPECT_EQ(names_in(dir.path()), "");
  }
}

}  // namespace

// A relay that stays alive but stops forwarding once the first rows are written (its own system
// answers the keepalive probes): the read asks the server, which is waiting for the network to take
// its rows or never had the next statement, and the export fails in words, leaving nothing under
// the output name; when the relay answers no new connection either, the server cannot be asked,
// and that is said. Needs no privilege.
TEST(QuietNetwork, AnExportBehindARelayThatStopsForwardingFailsInWordsAndLeavesNothing) {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP TABLE IF EXISTS quiet_wide; CREATE TABLE quiet_wide AS SELECT i AS id, repeat('x', 300) AS pad FROM "
      "generate_series(1, 200000) i;");
  expect_each_fails_behind_a_still_relay(
      test::postgres_config(servers()),
      {
          {"PostgreSQL table in page ranges", "quiet_wide", std::nullopt},
          {"PostgreSQL custom query", std::nullopt, "SELECT id, pad FROM quiet_wide"},
          {"PostgreSQL custom query, no new connection answered", std::nullopt, "SELECT id, pad FROM quiet_wide", true,
           "a second connection to the server was not answered within 2 s"},
      });
}

namespace {

// A stand-in SQL Server holding `table` (an int and a 300-character text) whose full read answers
// `count` rows, `at(i)` called on the server's side before row i is made; it closes the connection
// once `cut_after` rows are out, when given.
template <class At>
void serve_wide(tds::Server& server, const std::string& table, std::uint64_t count, At at,
                std::optional<std::uint64_t> cut_after = std::nullopt) {
  ASSERT_TRUE(server.execute("CREATE TABLE " + table + " (id INT NULL, pad NVARCHAR(300) NULL)"));
  auto answer =
      tds::Answer::generated({{"id", "int"}, {"pad", "nvarchar(300)"}}, count, [at](std::uint64_t i, tds::Row& r) {
        at(i);
        r[0] = tds::Value(static_cast<int>(i + 1));
        r[1] = tds::Value(std::string(300, 'x'));
      });
  answer.cut_after_rows = cut_after;
  server.on("SELECT * FROM [" + table + "]", std::move(answer));
}

// How many times the server was asked about a session.
std::size_t session_questions(const tds::Server& server) {
  const auto sent = server.statements();
  return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const std::string& s) {
    return s.find("sys.dm_exec_requests") != std::string::npos;
  }));
}

}  // namespace

// The same for SQL Server: a relay that stops forwarding once the first rows are written, with the
// session still sending (it waits for the network to take its rows, twice in a row), with the
// session done (the server held the last rows until the relay went still, then sent them and the
// end) or gone (the server held them, then closed the connection), with no new connection answered
// (the server cannot be asked), or with a login that may not see other sessions (the server cannot
// tell, so the read fails at the longer bound).
TEST(QuietNetwork, ASqlServerExportBehindARelayThatStopsForwardingFailsInWordsAndLeavesNothing) {
  struct Case {
    std::string name;
    bool hold_new = false;          // the relay answers no connection taken after it went still
    bool view_server_state = true;  // the login may see other sessions
    std::string says;
    std::uint64_t rows = 200000;
    std::optional<std::uint64_t> cut_after;  // the server closes the connection once these rows are out
    bool hold_last = false;                  // the server makes row 2100 only once the relay has gone still
  };
  const std::vector<Case> cases = {
      {"the session waits for the network", false, true, "the server is waiting for the network to take them"},
      {"the session has sent everything", false, true, "the server is no longer sending anything on it", 2101,
       std::nullopt, true},
      {"the session is gone", false, true, "the server no longer has the session", 200000, 2101, true},
      {"no new connection answered", true, true, "a second connection to the server was not answered within 2 s"},
      {"a login that may not see other sessions", false, false,
       "nothing arrived for 3 s, and the server would not say whether the session is at work (the login lacks the "
       "VIEW SERVER STATE permission)"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bounds = short_silence();
    // A question that is answered always is, however busy the machine; one that is not is given up
    // after 2 s.
    bounds.probe_wait = c.hold_new ? 2s : test::patience(10s);
    bounds.unasked_silence = 3s;
    auto connector = test::connector_with(test::server_connector(), bounds);
    std::atomic<bool> still{false};
    tds::ServerOptions options;
    options.view_server_state = c.view_server_state;
    tds::Server stand_in(options);
    serve_wide(
        stand_in, "quiet_wide", c.rows,
        [&still, hold = c.hold_last](std::uint64_t i) {
          if (hold && i == 2100) (void)test::eventually([&] { return still.load(); }, 60s);
        },
        c.cut_after);
    std::optional<SilentRelay> relay(std::in_place, stand_in.port());
    auto config = test::sqlserver_config(stand_in.port());
    config.port = static_cast<std::uint16_t>(relay->port());
    auto result = within_ceiling<records::ExportResult>(
        [&] {
          return export_to(dir, config, "quiet_wide", std::nullopt, connector, [&](const records::ExportProgress& p) {
            if (p.current_row > 0 && !still.exchange(true)) relay->go_still(c.hold_new);
          });
        },
        [&] { relay.reset(); });
    if (!result) {
      ADD_FAILURE() << "the export still waited behind the still relay at the ceiling";
      continue;
    }
    EXPECT_FALSE(result->success);
    EXPECT_EQ(
        result->message,
        "Database streaming failed: Stream error: the connection to the server stopped delivering rows: " + c.says);
    EXPECT_LT(result->input_rows_processed, c.rows);
    EXPECT_FALSE(std::filesystem::exists(dir / "quiet.csv"));
    EXPECT_EQ(names_in(dir.path()), "");
  }
}

// A SQL Server session that stays at work without sending anything (amid its rows, until it has
// been asked about twice) is found at work and waited for: the export completes with every row.
TEST(QuietNetwork, ASlowSqlServerThatIsStillAtWorkIsWaitedFor) {
  tds::Server stand_in;
  std::atomic<bool> asked_twice{false};
  serve_wide(stand_in, "quiet_slow", 6000, [&](std::uint64_t i) {
    if (i == 3000) asked_twice = test::eventually([&] { return session_questions(stand_in) >= 2; }, 60s, 20ms);
  });
  auto bounds = silence_on_a_live_path();
  bounds.probe_wait = test::patience(10s);  // the server is always asked, however busy the machine
  auto connector = test::connector_with(test::server_connector(), bounds);
  test::TempDir dir;
  auto result = within_ceiling<records::ExportResult>(
      [&] {
        return export_to(dir, test::sqlserver_config(stand_in.port()), "quiet_slow", std::nullopt, connector,
                         [](const records::ExportProgress&) {});
      },
      [] {}, 120s);
  ASSERT_TRUE(result) << "the export did not end within the ceiling";
  EXPECT_TRUE(asked_twice) << "the server was not asked about the session while it was at work";
  EXPECT_TRUE(result->success) << result->message;
  EXPECT_EQ(result->input_rows_processed, 6000u);
}

// A server that is alive but slow (amid the rows it counts tens of millions of numbers, for longer
// than a silence period) is asked and found at work, and waited for: the export completes with
// every row.
TEST(QuietNetwork, ASlowServerThatIsStillAtWorkIsWaitedFor) {
  ASSERT_TRUE(servers().ready());
  servers().psql(
      "DROP VIEW IF EXISTS quiet_slow; CREATE VIEW quiet_slow AS SELECT i AS id, CASE WHEN i = 3000 THEN "
      "(SELECT pg_catalog.count(*)::text FROM generate_series(1, 60000000)) ELSE 'x' END AS pad FROM "
      "generate_series(1, 6000) i;");
  struct Case {
    std::string name;
    std::optional<std::string> table, query;
  };
  const std::vector<Case> cases = {
      {"PostgreSQL view", "quiet_slow", std::nullopt},
      {"PostgreSQL custom query", std::nullopt, "SELECT id, pad FROM quiet_slow"},
  };
  auto bounds = silence_on_a_live_path();
  bounds.probe_wait = test::patience(10s);  // the server is always asked, however busy the machine
  auto connector = test::connector_with(test::server_connector(), bounds);
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = within_ceiling<records::ExportResult>(
        [&] {
          return export_to(dir, test::postgres_config(servers()), c.table, c.query, connector,
                           [](const records::ExportProgress&) {});
        },
        [] {});
    ASSERT_TRUE(result) << "the export did not end within the ceiling";
    EXPECT_TRUE(result->success) << result->message;
    EXPECT_EQ(result->input_rows_processed, 6000u);
    std::filesystem::remove(dir / "quiet.csv");
  }
}

// The same relay in front of MariaDB: the read asks the server about the session's thread (by the
// connection's id), which is waiting for the network to take its rows or has nothing more to send,
// and the export fails in words, leaving nothing under the output name; when the relay answers no
// new connection either, the server cannot be asked, and that is said.
TEST(QuietNetwork, AMariaDbExportBehindARelayThatStopsForwardingFailsInWordsAndLeavesNothing) {
  ASSERT_TRUE(servers().ready());
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS quiet_wide; CREATE TABLE quiet_wide (id int, pad varchar(300)); INSERT INTO quiet_wide "
      "SELECT seq, REPEAT('x', 300) FROM seq_1_to_200000;");
  // At most 4 MB of the table's 60 reach the program before the relay goes still, whatever the
  // export's pace.
  expect_each_fails_behind_a_still_relay(
      test::mariadb_config(servers()),
      {
          {"MariaDB table", "quiet_wide", std::nullopt},
          {"MariaDB custom query", std::nullopt, "SELECT id, pad FROM quiet_wide"},
          {"MariaDB custom query over TLS", std::nullopt, "SELECT id, pad FROM quiet_wide", false, "", "prefer"},
          {"MariaDB custom query, no new connection answered", std::nullopt, "SELECT id, pad FROM quiet_wide", true,
           "a second connection to the server was not answered within 2 s"},
      },
      std::size_t{4} << 20);
}

// A MariaDB server that is alive but slow (amid the rows it counts tens of millions of joined rows,
// for longer than a silence period) is asked, found at work, and waited for: the export completes
// with every row.
TEST(QuietNetwork, ASlowMariaDbServerThatIsStillAtWorkIsWaitedFor) {
  ASSERT_TRUE(servers().ready());
  servers().mariadb_sql(
      "DROP VIEW IF EXISTS quiet_slow; CREATE VIEW quiet_slow AS SELECT s.seq AS id, CASE WHEN s.seq = 3000 THEN "
      "(SELECT CAST(COUNT(*) AS CHAR) FROM seq_1_to_3000 a, seq_1_to_3000 b, seq_1_to_10 c WHERE a.seq <= s.seq) "
      "ELSE 'x' END AS pad FROM seq_1_to_6000 s;");
  struct Case {
    std::string name;
    std::optional<std::string> table, query;
    std::optional<std::string> ssl_mode = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"MariaDB view", "quiet_slow", std::nullopt},
      {"MariaDB custom query", std::nullopt, "SELECT id, pad FROM quiet_slow"},
      {"MariaDB custom query over TLS", std::nullopt, "SELECT id, pad FROM quiet_slow", "prefer"},
  };
  auto bounds = silence_on_a_live_path();
  bounds.probe_wait = test::patience(10s);  // the server is always asked, however busy the machine
  auto connector = test::connector_with(test::server_connector(), bounds);
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = within_ceiling<records::ExportResult>(
        [&] {
          auto config = test::mariadb_config(servers());
          config.ssl_mode = c.ssl_mode;
          return export_to(dir, config, c.table, c.query, connector, [](const records::ExportProgress&) {});
        },
        [] {});
    ASSERT_TRUE(result) << "the export did not end within the ceiling";
    EXPECT_TRUE(result->success) << result->message;
    EXPECT_EQ(result->input_rows_processed, 6000u);
    std::filesystem::remove(dir / "quiet.csv");
  }
}
