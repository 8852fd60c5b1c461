// The seven logging commands through the headless harness, with the program's own start-up:
// the log folder and `app_start`, enhanced logging kept across a restart, and `app_exit`.
#include <cstdlib>

#include "core/json.h"
#include "fixture.h"

using namespace kv;
using namespace kv::telemetry::testing;

namespace {

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-telemetry-cmd-XXXXXX";
    dir = mkdtemp(tmpl);
    logs = dir / "data" / "com.kestrowvantel.tabulo" / "logs";
    config = dir / "config" / "com.kestrowvantel.tabulo";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the harness over the request lines; answers in order (events are left out).
  std::vector<std::string> run(const std::vector<std::string>& requests) {
    write_file(dir / "in.jsonl", [&] {
      std::string s;
      for (const auto& r : requests) s += r + "\n";
      return s;
    }());
    const char* build = std::getenv("KV_BUILD_DIR");
    std::string cmd = "cd '" + dir.string() + "' && env -u http_proxy -u https_proxy HOME='" + dir.string() +
                      "' XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CONFIG_HOME='" +
                      (dir / "config").string() + "' '" + std::string(build ? build : "build") +
                      "/invoke' < in.jsonl > out.jsonl";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> out;
    for (auto& l : lines_of(dir / "out.jsonl"))
      if (!l.starts_with("{\"event\"")) out.push_back(l);
    return out;
  }

  fs::path dir, logs, config;
};

TEST_F(Commands, AnswerThroughTheDispatcher) {
  fs::path dest = dir / "bundle.zip";
  auto a = run({
      R"({"cmd":"telemetry_log_path"})",
      R"({"cmd":"telemetry_emit","args":{"level":"warn","code":"page load","fields":{"route":"/home","who":"a@b.example","idToken":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"}}})",
      R"({"cmd":"telemetry_emit","args":{"level":"info"}})",
      R"({"cmd":"telemetry_configure","args":{"endpoint":"http://127.0.0.1:9/","hmacKey":"","enabled":false}})",
      R"({"cmd":"telemetry_set_token","args":{"idToken":"t","clientId":null}})",
      R"({"cmd":"telemetry_set_enhanced_logging","args":{"hours":2}})",
      R"({"cmd":"telemetry_get_diagnostics"})",
      R"({"cmd":"telemetry_export_bundle","args":{"destPath":")" + dest.string() + R"("}})",
      R"({"cmd":"telemetry_export_bundle","args":{"destPath":")" + (dir / "none" / "b.zip").string() + R"("}})",
  });
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[0], R"({"ok":")" + (logs / "app.log").string() + R"("})");
  EXPECT_EQ(a[1], R"({"ok":null})");
  EXPECT_EQ(
      a[2],
      R"({"err":"invalid args `code` for command `telemetry_emit`: command telemetry_emit missing required key code"})");
  EXPECT_EQ(a[3], R"({"ok":null})");
  EXPECT_EQ(a[4], R"({"ok":null})");
  auto st = json::parse(a[5]);
  ASSERT_TRUE(st) << a[5];
  const auto& s = *st->find("ok");
  EXPECT_TRUE(s.find("enhanced")->as_bool());
  EXPECT_TRUE(s.find("expiresAt")->is_string());
  EXPECT_TRUE(a[6].starts_with(R"({"ok":{"enhanced":true,"expiresAt":")")) << a[6];
  EXPECT_TRUE(a[6].ends_with(
      R"(","lastShipOk":null,"consecutiveFailures":0,"lastFailure":null,"droppedEvents":0,"queuedEvents":0}})"))
      << a[6];
  EXPECT_TRUE(a[7].starts_with(R"({"ok":{"path":")" + dest.string() + R"(","bytes":)")) << a[7];
  EXPECT_TRUE(a[7].ends_with(R"(,"files":["diagnostics.txt","app.log"]}})")) << a[7];
  EXPECT_TRUE(a[8].starts_with(R"({"err":"Could not create )")) << a[8];
  EXPECT_TRUE(fs::exists(config / "diagnostics.json"));

  auto lines = lines_of(logs / "app.log");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[INFO] app_start session="), std::string::npos);
  EXPECT_NE(lines[0].find(" config_dir=%USERPROFILE%/config/com.kestrowvantel.tabulo "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("[WARN] page_load session="), std::string::npos);
  // A page's sign-in token never reaches the log (nor the bundle and batches built from it).
  EXPECT_NE(lines[1].find(" idToken=[redacted-secret] route=/home who=[redacted-email]"), std::string::npos)
      << lines[1];
  EXPECT_EQ(read_file(logs / "app.log").find("eyJ"), std::string::npos);
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all,
            fs::perms::owner_all);  // the log folder is the user's alone
  EXPECT_NE(lines.back().find("[INFO] app_exit session="), std::string::npos);

  // A restart before the window ends brings it back.
  auto b = run(
      {R"({"cmd":"telemetry_get_diagnostics"})", R"({"cmd":"telemetry_set_enhanced_logging","args":{"hours":null}})"});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(b[0].starts_with(R"({"ok":{"enhanced":true,)")) << b[0];
  EXPECT_TRUE(b[1].starts_with(R"({"ok":{"enhanced":false,"expiresAt":null,)")) << b[1];
  EXPECT_EQ(read_file(config / "diagnostics.json"), "{}");
  std::string text = read_file(logs / "app.log");
  EXPECT_NE(text.find(" enhanced_logging_enabled session="), std::string::npos);
  EXPECT_NE(text.find(" reason=restored\n"), std::string::npos);
}

}  // namespace
