// The three network commands through the real dispatcher, driven by the headless harness.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "support/tls_stand_in.h"

namespace {

using kv::test::TempDir;

std::vector<kv::json::Value> run_harness(const TempDir& home, const std::string& lines) {
  const char* build = std::getenv("KV_BUILD_DIR");
  std::string in = home.write("in.jsonl", lines);
  std::string cmd =
      "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u ALL_PROXY -u all_proxy GSETTINGS_BACKEND=memory "
      "XDG_CONFIG_HOME='" +
      home.path().string() + "/config' XDG_DATA_HOME='" + home.path().string() + "/data' '" +
      std::string(build ? build : ".") + "/invoke' < '" + in + "'";
  std::vector<kv::json::Value> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  pclose(p);
  std::istringstream ss(text);
  for (std::string line; std::getline(ss, line);)
    if (auto v = kv::json::parse(line)) out.push_back(*v);
  return out;
}

TEST(NetworkCommands, AnswerThroughTheHarness) {
  TempDir home;
  kv::test::HttpsStandIn server(kv::test::TestCa::self_signed({"127.0.0.1"}));
  auto app = std::filesystem::path(home.path()) / "config" / "com.kestrowvantel.tabulo";
  std::filesystem::create_directories(app);
  std::ofstream(app / "config.json")
      << R"({"aws":{"region":"","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
      << R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
      << R"("api":{"uploadEndpoint":")" << server.url("/api") << R"("}})";

  auto answers = run_harness(home, R"({"cmd":"set_proxy_settings","args":{"proxyUrl":"http://bad host"}}
{"cmd":"set_proxy_settings","args":{"proxyUrl":5}}
{"cmd":"set_proxy_settings","args":{"noProxy":" localhost "}}
{"cmd":"get_proxy_settings","args":{}}
{"cmd":"test_connection","args":{}}
)");
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_TRUE(answers[0].find("err")->as_string().starts_with("That proxy address isn't valid: "));
  EXPECT_EQ(answers[1].find("err")->as_string(),
            "invalid args `proxyUrl` for command `set_proxy_settings`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(answers[2].find("ok")->is_null());

  const auto* view = answers[3].find("ok");  // answers come in order: the test is the only task
  ASSERT_TRUE(view);
  EXPECT_EQ(view->find("noProxy")->as_string(), "localhost");
  EXPECT_EQ(view->find("settingsPath")->as_string(), (app / "network.json").string());
  EXPECT_EQ(view->find("detectedSource")->as_string(), "none");

  const auto* report = answers[4].find("ok");
  ASSERT_TRUE(report) << kv::json::to_string(answers[4]);
  EXPECT_FALSE(report->find("ok")->as_bool());
  const auto& endpoints = report->find("endpoints")->as_array();
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].find("name")->as_string(), "Encryption service (KMS)");
  EXPECT_TRUE(endpoints[0].find("certificateUntrusted")->as_bool());
  // Loopback counts as an internal address.
  EXPECT_EQ(report->find("verdict")->as_string(),
            "127.0.0.1\" resolves to an internal address (127.0.0.1), so traffic is being intercepted.");
  EXPECT_TRUE(report->find("timestamp")->as_string().ends_with("+00:00"));

  // The next start loads the saved proxy; its password is neither shown nor logged.
  run_harness(home, R"({"cmd":"set_proxy_settings","args":{"proxyUrl":"http://ann:s3cret@127.0.0.1:9"}})"
                    "\n");
  answers = run_harness(home, "{\"cmd\":\"get_proxy_settings\",\"args\":{}}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].find("ok")->find("proxyUrl")->as_string(), "http://ann:***@127.0.0.1:9");
  std::ifstream log(std::filesystem::path(home.path()) / "data" / "com.kestrowvantel.tabulo" / "logs" / "app.log");
  std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("network_settings_loaded"), std::string::npos) << lines;
  EXPECT_NE(lines.find("proxy_settings_saved"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("s3cret"), std::string::npos) << lines;
}

TEST(NetworkCommands, TestConnectionFailsOnlyWithoutAConfiguration) {
  TempDir home;
  auto answers = run_harness(home, "{\"cmd\":\"test_connection\",\"args\":{}}\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].find("err")->as_string(),
            "No config file found. Please ensure config.json exists in the application resources.");
}

}  // namespace
