// The sink: cleaning of levels, codes and keys, the queue, the exact "app.log" line and rotation.
#include "fixture.h"
#include "telemetry/app_log.h"
#include "telemetry/log.h"

using namespace kv::telemetry;
using namespace kv::telemetry::testing;

namespace {

constexpr std::int64_t kT = 1738314307042;  // 2025-01-31T09:05:07.042Z

class Sink : public TelemetryTest {};

TEST_F(Sink, LineBytesAreExact) {
  clock.hold(kT);
  log_event(Level::Info, "app_exit", {{"uptime_s", "3605"}});
  log_event(Level::Error, "export_failed", {{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(read_file(app_log()), "2025-01-31T09:05:07.042Z [INFO] app_exit session=" + session() + " uptime_s=3605\n" +
                                      "2025-01-31T09:05:07.042Z [ERROR] export_failed session=" + session() +
                                      " a=1 b=2\n");
}

TEST_F(Sink, ControlCharactersCannotStartALine) {
  clock.hold(kT);
  log_event_text(
      "info", "page_event",
      {{"msg", "ok\n2025-01-31T09:05:07.042Z [ERROR] forged session=x\r\tend\x01\x7f"}, {"sep", "a\u2028b\u0085c"}});
  auto text = read_file(app_log());
  EXPECT_EQ(text, "2025-01-31T09:05:07.042Z [INFO] page_event session=" + session() +
                      " msg=ok\\n2025-01-31T09:05:07.042Z [ERROR] forged session=x\\r\\tend\\x01\\x7f"
                      " sep=a\\u2028b\\u0085c\n");
}

// Failure texts can quote data: the field that carries them is written to app.log and left out
// of the copy that is shipped, whether the record comes from the native side or from the page.
// Other fields ship as they are.
TEST_F(Sink, DetailStaysInTheLog) {
  clock.hold(kT);
  enable_queue();
  log_event(Level::Warn, "db_query_failed", {{"stage", "query"}, {"local_detail", "invalid input: \"Jane Canary\""}});
  log_event_text("error", "app_error",
                 {{"message", "Failed to preview data"}, {"local_detail", "Query failed: Jane Canary"}});
  log_event(Level::Warn, "upload_failed", {{"detail", "PUT failed with status 503"}});
  EXPECT_EQ(read_file(app_log()), "2025-01-31T09:05:07.042Z [WARN] db_query_failed session=" + session() +
                                      " local_detail=invalid input: \"Jane Canary\" stage=query\n" +
                                      "2025-01-31T09:05:07.042Z [ERROR] app_error session=" + session() +
                                      " local_detail=Query failed: Jane Canary message=Failed to preview data\n" +
                                      "2025-01-31T09:05:07.042Z [WARN] upload_failed session=" + session() +
                                      " detail=PUT failed with status 503\n");
  auto q = queued();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].fields, (std::map<std::string, std::string>{{"session", session()}, {"stage", "query"}}));
  EXPECT_EQ(q[1].fields,
            (std::map<std::string, std::string>{{"message", "Failed to preview data"}, {"session", session()}}));
  EXPECT_EQ(q[2].fields,
            (std::map<std::string, std::string>{{"detail", "PUT failed with status 503"}, {"session", session()}}));
}

TEST_F(Sink, LevelsCodesAndKeysAreCleaned) {
  enable_queue();
  struct Case {
    std::string level, code;
    std::map<std::string, std::string> fields;
    std::string want_level, want_code;
    std::map<std::string, std::string> want_fields;  // without session
  };
  const std::string long_code(200, 'c');
  const Case cases[] = {
      {"WARN", "", {}, "info", "unknown", {}},
      {"warning", "db /query failed", {}, "info", "db__query_failed", {}},
      {"error", long_code, {}, "error", std::string(128, 'c'), {}},
      {"warn", "caf\u00e9:ok.v-1", {{"\u00e9", "x"}, {"", "y"}}, "warn", "caf_:ok.v-1", {{"_", "x"}, {"field", "y"}}},
      {"info", "k", {{"a b", "spaced"}, {"a_b", "kept"}}, "info", "k", {{"a_b", "kept"}}},
      {"info", "k", {{"session", "mine"}}, "info", "k", {}},
  };
  for (const auto& c : cases) {
    log_event_text(c.level, c.code, c.fields);
    auto q = queued();
    ASSERT_FALSE(q.empty());
    const auto& r = q.back();
    EXPECT_EQ(r.level, c.want_level) << c.code;
    EXPECT_EQ(r.code, c.want_code) << c.code;
    auto want = c.want_fields;
    want["session"] = session();
    EXPECT_EQ(r.fields, want) << c.code;
  }
}

TEST_F(Sink, KeepsTheTwentySmallestKeys) {
  enable_queue();
  std::map<std::string, std::string> fields;
  for (int i = 0; i < 25; ++i) fields[std::string(1, static_cast<char>('y' - i))] = "v";  // keys "a".."y"
  log_event_text("info", "many", fields);
  auto r = queued().back();
  ASSERT_EQ(r.fields.size(), 21u);
  EXPECT_EQ(r.fields.begin()->first, "a");
  EXPECT_TRUE(r.fields.contains("t"));
  EXPECT_FALSE(r.fields.contains("u"));
}

TEST_F(Sink, QueueKeepsTheNewestThousand) {
  enable_queue();
  for (int i = 0; i < 1000; ++i) log_event(Level::Info, "n", {{"i", std::to_string(i)}});
  log_event(Level::Debug, "d");  // never queued
  EXPECT_EQ(queued().size(), 1000u);
  log_event(Level::Warn, "n", {{"i", "1000"}});
  auto q = queued();
  EXPECT_EQ(q.size(), 1000u);
  EXPECT_EQ(q.front().fields.at("i"), "1");
  EXPECT_EQ(q.back().fields.at("i"), "1000");
  auto& s = state();
  std::lock_guard lk(s.mu);
  EXPECT_EQ(s.dropped_total, 1u);
}

TEST_F(Sink, DebugLeavesNoTraceWhileEnhancedLoggingIsOff) {
  enable_queue();
  log_debug_message("details");
  EXPECT_FALSE(fs::exists(app_log()));
  EXPECT_TRUE(queued().empty());
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.enhanced_until = s.clock.now_unix_ms() + 60'000;
  }
  log_debug_message("details");
  log_warning_message("careful");
  auto lines = lines_of(app_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[DEBUG] debug_message session="), std::string::npos);
  EXPECT_NE(lines[1].find("[WARN] warning_message session="), std::string::npos);
  ASSERT_EQ(queued().size(), 1u);  // only the warning
}

TEST_F(Sink, NothingIsWrittenBeforeTheFolderIsKnown) {
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.log_folder.reset();
  }
  EXPECT_FALSE(app_log_path());
  log_event(Level::Info, "early");
  init_telemetry_log(dir / "new" / "logs", clock.wall_clock(), kv::env::Env::posix());
  EXPECT_EQ(*app_log_path(), dir / "new" / "logs" / "app.log");
  log_event(Level::Info, "later");
  auto lines = lines_of(dir / "new" / "logs" / "app.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" later session="), std::string::npos);
}

TEST_F(Sink, RotatesOnlyAboveTheLimit) {
  TelemetryRecord r{"info", "next", kT, {{"session", "s"}}};
  struct Case {
    std::uint64_t size;
    bool rotated;
  };
  for (Case c : {Case{kNormalLogLimit, false}, Case{kNormalLogLimit + 1, true}}) {
    fs::remove_all(logs);
    fs::create_directories(logs);
    write_file(logs / "app.log.1", "older backup\n");
    write_file(logs / "app.log.2", "left from an enhanced period\n");
    { std::ofstream(app_log()) << ""; }
    fs::resize_file(app_log(), c.size);
    append_app_log(kv::env::Env::posix(), logs, r, kNormalLogLimit, 1);
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(logs / "app.log.1"), c.size);
      EXPECT_EQ(read_file(app_log()), format_log_line(r));
    } else {
      EXPECT_EQ(read_file(logs / "app.log.1"), "older backup\n");
      EXPECT_EQ(fs::file_size(app_log()), c.size + format_log_line(r).size());
    }
    EXPECT_EQ(read_file(logs / "app.log.2"), "left from an enhanced period\n") << c.size;
  }
}

TEST_F(Sink, EnhancedLoggingKeepsTwoBackupsOfTwentyMebibytes) {
  write_file(logs / "app.log.1", "one\n");
  write_file(logs / "app.log.2", "two\n");
  { std::ofstream(app_log()) << ""; }
  fs::resize_file(app_log(), kNormalLogLimit + 1);
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.enhanced_until = s.clock.now_unix_ms() + 60'000;
  }
  log_event(Level::Info, "grows");  // 5 MiB is no limit while enhanced logging is on
  EXPECT_GT(fs::file_size(app_log()), kNormalLogLimit);
  EXPECT_EQ(read_file(logs / "app.log.1"), "one\n");
  fs::resize_file(app_log(), kEnhancedLogLimit + 1);
  log_event(Level::Info, "rotates");
  EXPECT_EQ(fs::file_size(logs / "app.log.1"), kEnhancedLogLimit + 1);
  EXPECT_EQ(read_file(logs / "app.log.2"), "one\n");
  EXPECT_EQ(lines_of(app_log()).size(), 1u);
}

TEST_F(Sink, StartAndExitRecords) {
  log_app_start("1.2.3", dir / "config");
  log_app_exit();
  auto lines = lines_of(app_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" [INFO] app_start session=" + session() + " arch=x86_64 config_dir="), std::string::npos);
  EXPECT_NE(lines[0].find(" log_path="), std::string::npos);
  EXPECT_NE(lines[0].find(" version=1.2.3"), std::string::npos);
  EXPECT_NE(lines[1].find(" [INFO] app_exit session=" + session() + " uptime_s="), std::string::npos);
}

}  // namespace
