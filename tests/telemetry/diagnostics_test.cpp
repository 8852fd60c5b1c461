// Enhanced logging: the window, "diagnostics.json", restoring at start and expiry.
#include "telemetry/diagnostics.h"
#include "fixture.h"
#include "support/mem_env.h"
#include "telemetry/log.h"

using namespace kv::telemetry;
using namespace kv::telemetry::testing;

namespace {

// Opens, closes, expires and restores the enhanced logging window, and checks each result in up to
// three places: the returned status, "diagnostics.json" and the records in the app log. The
// fixture holds the clock at one instant, so every expected end can be written out as text. The
// window and the settings folder live in the process-wide state(), which tests change under its
// mutex, releasing it before they call the functions under test. Failed writes are provoked first
// on disk, then step by step in an in-memory environment.
constexpr std::int64_t kNow = 1738314000000;  // 2025-01-31T09:00:00Z
// In milliseconds, the clock's unit: the longest window, 168 hours, is 604,800,000 of them.
constexpr std::int64_t kHour = 3'600'000;

class Enhanced : public TelemetryTest {
 protected:
  // The base set-up comes first because it creates the folders and gives the log its clock;
  // holding that clock afterwards still takes effect.
  void SetUp() override {
    TelemetryTest::SetUp();
    clock.hold(kNow);
  }
  fs::path file() const { return config / "diagnostics.json"; }
};

TEST_F(Enhanced, SwitchingOnCapsHoursAndWritesTheFile) {
  struct Case {
    double hours;
    std::int64_t until;
    std::string until_text, hours_text;
  };
  // Half an hour adds 1,800,000 ms and gives 09:30. The 1000 hours are cut to 168, exactly seven
  // days, and the log record shows the cut number, not the requested one.
  const Case cases[] = {
      {0.5, kNow + kHour / 2, "2025-01-31T09:30:00Z", "0.5"},
      {1000, kNow + 168 * kHour, "2025-02-07T09:00:00Z", "168"},
      {24, kNow + 24 * kHour, "2025-02-01T09:00:00Z", "24"},
  };
  // The window of one pass is still open in the next, so the last case also shows that a new end
  // replaces a later one: 1 February instead of 7 February.
  for (const auto& c : cases) {
    auto st = set_enhanced_logging(c.hours);
    ASSERT_TRUE(st) << st.error();
    EXPECT_TRUE(st->enhanced);
    EXPECT_EQ(st->expires_at, c.until_text);
    EXPECT_EQ(read_file(file()), "{\n  \"enhancedLoggingUntil\": \"" + c.until_text + "\"\n}");
    EXPECT_NE(lines_of(app_log()).back().find("enhanced_logging_enabled session=" + session() +
                                              " expires=" + c.until_text + " hours=" + c.hours_text + " reason=user"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(config / "diagnostics.json.tmp"));
}

TEST_F(Enhanced, SwitchingOff) {
  // Zero, a negative number and no number at all each mean off.
  for (std::optional<double> h : {std::optional<double>(0), std::optional<double>(-3), std::optional<double>()}) {
    // Opened again in each pass, because switching off leaves a record only when a window was
    // open.
    ASSERT_TRUE(set_enhanced_logging(2));
    auto st = set_enhanced_logging(h);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->enhanced);
    EXPECT_FALSE(st->expires_at);
    EXPECT_EQ(read_file(file()), "{}");
    EXPECT_NE(lines_of(app_log()).back().find("enhanced_logging_disabled session=" + session() + " reason=user"),
              std::string::npos);
  }
  auto before = lines_of(app_log()).size();
  ASSERT_TRUE(set_enhanced_logging(std::nullopt));  // already off: the file again, no record
  EXPECT_EQ(read_file(file()), "{}");
  EXPECT_EQ(lines_of(app_log()).size(), before);
}

TEST_F(Enhanced, ExpiresAtTheFirstQuestionAfterTheEnd) {
  ASSERT_TRUE(set_enhanced_logging(1));
  // The end itself is outside the window: one millisecond before it logging is still enhanced, at
  // the end it is not.
  clock.hold(kNow + kHour - 1);
  EXPECT_TRUE(enhanced_logging_active());
  clock.hold(kNow + kHour);
  // This call is the first to notice the expiry, so the "disabled" record is written ahead of its
  // own and stands second to last.
  log_event(Level::Info, "next");
  auto lines = lines_of(app_log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("enhanced_logging_disabled session=" + session() +
                                         " expired_at=2025-01-31T10:00:00Z reason=expired"),
            std::string::npos);
  EXPECT_NE(lines.back().find(" next session="), std::string::npos);
  EXPECT_EQ(read_file(file()), "{}");
  auto st = diagnostics_status();
  EXPECT_FALSE(st.enhanced);
  EXPECT_FALSE(st.expires_at);
}

TEST_F(Enhanced, RestoreAtStart) {
  struct Case {
    std::string content;
    std::optional<std::string> until;  // restored end
  };
  // Offsets are converted to UTC: 13:00+02:00 is 11:00Z, two hours ahead of the held clock, while
  // 10:00+02:00 is 08:00Z, an hour behind it. Null, unreadable text and a missing key all give no
  // window.
  const Case cases[] = {
      {"{\n  \"enhancedLoggingUntil\": \"2025-01-31T12:00:00Z\"\n}", "2025-01-31T12:00:00Z"},
      {R"({"enhancedLoggingUntil":"2025-01-31T13:00:00+02:00"})", "2025-01-31T11:00:00Z"},
      {R"({"enhancedLoggingUntil":"2025-01-31T10:00:00+02:00"})", std::nullopt},  // already past
      {R"({"enhancedLoggingUntil":null})", std::nullopt},
      {R"({"enhancedLoggingUntil":"tomorrow"})", std::nullopt},
      {"not json", std::nullopt},
      {"{}", std::nullopt},
      // A window further away than anyone can open is cut to 168 hours from now.
      {R"({"enhancedLoggingUntil":"2030-01-01T00:00:00Z"})", "2025-02-07T09:00:00Z"},
  };
  // Each pass imitates a new start: without clearing the file, the log and the state, a window or
  // record from the previous case would show up in this one.
  for (const auto& c : cases) {
    fs::remove_all(config);
    fs::remove(app_log());
    {
      auto& s = state();
      std::lock_guard lk(s.mu);
      s.settings_folder.reset();
      s.enhanced_until.reset();
    }
    fs::create_directories(config);
    write_file(file(), c.content);
    restore_enhanced_logging(config, kv::env::Env::posix());
    auto st = diagnostics_status();
    EXPECT_EQ(st.enhanced, c.until.has_value()) << c.content;
    EXPECT_EQ(st.expires_at, c.until) << c.content;
    EXPECT_EQ(read_file(file()), c.content);  // restoring never rewrites the file
    if (c.until) {
      auto lines = lines_of(app_log());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(
          lines[0].find("enhanced_logging_enabled session=" + session() + " expires=" + *c.until + " reason=restored"),
          std::string::npos);
    } else {
      // The log was deleted above, so its absence proves that nothing was recorded.
      EXPECT_FALSE(fs::exists(app_log())) << c.content;
    }
  }
  // A missing file: no window, and the folder is still remembered for later writes.
  fs::remove_all(config);
  // The last case left a window open until 7 February, so this also shows that restoring from a
  // missing file closes it.
  restore_enhanced_logging(config, kv::env::Env::posix());
  EXPECT_FALSE(diagnostics_status().enhanced);
  ASSERT_TRUE(set_enhanced_logging(1));
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(Enhanced, WriteFailures) {
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.settings_folder.reset();
  }
  // With no folder to store the end in, switching on fails as a whole and no window opens.
  auto on = set_enhanced_logging(2);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), "diagnostics settings directory not initialised");
  EXPECT_FALSE(diagnostics_status().enhanced);

  // An earlier file survives a write that fails.
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.settings_folder = config;
  }
  ASSERT_TRUE(set_enhanced_logging(2));
  std::string before = read_file(file());
  // A directory in the place of the temporary file makes opening it for writing fail, even for
  // root, whom file permissions would not stop.
  fs::create_directory(config / "diagnostics.json.tmp");  // the temporary sibling cannot be created
  // Switching off is treated differently from switching on: the window closes in memory although
  // the write fails, so the file still holds the old end.
  auto off = set_enhanced_logging(0);
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().starts_with("could not write " + file().string() + ": ")) << off.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(diagnostics_status().enhanced);  // the window stays closed in memory
}

TEST(PlainNumber, Table) {
  // The digits are the shortest that name the value, and small numbers are written out: 1e-7 gives
  // 0.0000001, without an exponent.
  const std::pair<double, const char*> cases[] = {
      {24, "24"}, {1.5, "1.5"}, {168, "168"}, {0.1, "0.1"}, {1e-7, "0.0000001"}};
  for (auto [d, want] : cases) EXPECT_EQ(plain_number(d), want);
}

}  // namespace

namespace {

TEST_F(Enhanced, EveryFailingStepOfTheSettingsWriteKeepsTheEarlierFile) {
  kv::env::MemEnv env;
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    s.settings_folder = "/cfg";
    // state() keeps just a pointer, so env has to outlive every settings write made through it.
    s.settings_env = &env;
  }
  ASSERT_TRUE(set_enhanced_logging(2));
  const auto before = env.contents("/cfg/diagnostics.json");
  ASSERT_TRUE(before);
  // After the first pass the window is already closed in memory, yet each further call to switch
  // off writes the file again and so reaches the step that is set to fail.
  for (auto op : {kv::env::MemEnv::Op::Write, kv::env::MemEnv::Op::Sync, kv::env::MemEnv::Op::Close,
                  kv::env::MemEnv::Op::Rename}) {
    env.fail_nth(op, 1);
    auto off = set_enhanced_logging(0);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "could not write /cfg/diagnostics.json: No space left on device");
    EXPECT_EQ(env.contents("/cfg/diagnostics.json"), before);
    // The temporary file must be gone after every failure, whichever step it was.
    EXPECT_EQ(env.files(), std::vector<std::string>{"/cfg/diagnostics.json"});
  }
  {
    auto& s = state();
    std::lock_guard lk(s.mu);
    // env ends with this test and the fixture's TearDown leaves this pointer alone, so the disk
    // environment is put back here.
    s.settings_env = &kv::env::Env::posix();
  }
}

}  // namespace
