// The configuration commands end to end through a copy of the headless harness whose own folder
// (the installation folder) the test controls.
#include <gtest/gtest.h>

#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// Input of every good save. It carries a "telemetry" key and leaves out "s3" and "api", so that
// the reply below can show both what a save drops and what it fills in.
const std::string kConfig =
    R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
    R"("auth":{"loginWith":{"username":false,"email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
    R"("telemetry":{"enabled":true}})";
// What loading gives back after kConfig was saved: the same values without "telemetry", with the
// absent "s3" and "api" written out as null.
const std::string kReply =
    R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"},"s3":null},)"
    R"("auth":{"loginWith":{"username":false,"email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},"api":null})";

}  // namespace

// Three harness runs share one set of folders, and what they hand on lies on disk: the user file
// saved in the first run must survive the refused save of the second and is what the third falls
// back to.
TEST(ConfigCommandsThroughHarness, SaveLoadAndTheInstalledCopy) {
  TempDir t;
  std::filesystem::create_directories(t / "install");
  // The harness looks for the installed config.json beside itself, so the copy's folder must be
  // one the test can fill later; it holds no config.json during the first run.
  const auto exe = test::harness_in(t / "install");
  // Every folder the commands derive from the environment points into the temporary directory,
  // which keeps the test away from the configuration of whoever runs it.
  const std::vector<std::string> env = {"HOME=" + t.path().string(), "XDG_CONFIG_HOME=" + (t / "cfg").string(),
                                        "XDG_DATA_HOME=" + (t / "data").string()};
  // With both variables set, XDG_CONFIG_HOME decides: the file is expected under "cfg", not under
  // HOME's ".config".
  const auto user = t / "cfg/com.kestrowvantel.tabulo/config.json";

  // The order of requests matters: load0 and open0 need a state without any file, load1 needs the
  // one that "save" has just written. Replies are looked up by id, so each id within a run must
  // differ.
  auto run =
      test::run_invoke(exe,
                       {test::request_line("path", "get_config_path"), test::request_line("load0", "load_config"),
                        test::request_line("open0", "open_config_file"),
                        test::request_line("save", "save_config", R"({"config":)" + kConfig + "}"),
                        test::request_line("load1", "load_config"),
                        test::request_line("badsave", "save_config", R"({"config":{"aws":{}}})"),
                        test::request_line("fm", "open_in_file_manager", R"({"path":"/no/such/place"})")},
                       env, t.path());
  // Failed commands are ordinary replies; the process still ends with 0 although four of the seven
  // requests fail.
  EXPECT_EQ(run.exit_code, 0);
  // A success is "ok:" and its JSON value, a failure the bare error text. "badsave" is turned down
  // while its argument is read, because "aws" has no region.
  const std::map<std::string, std::string> expect = {
      {"path", "ok:" + json::quote(user.string())},
      {"load0", "No config file found. Please ensure config.json exists in the application resources."},
      {"open0", "No config file found. Please ensure config.json exists in the application resources."},
      {"save", "ok:null"},
      {"load1", "ok:" + kReply},
      {"badsave", "invalid args `config` for command `save_config`: missing field `region`"},
      {"fm", "Path does not exist: /no/such/place"},
  };
  // Comparing the whole map also catches a missing or an extra reply.
  EXPECT_EQ(run.by_id, expect);
  // Read after "badsave" ran, so the checks below also show that the rejected request left the
  // good file in place.
  const std::string saved = read_file(user);
  EXPECT_EQ(saved.substr(0, 12), "{\n  \"aws\": {");
  EXPECT_EQ(saved.back(), '}');
  EXPECT_EQ(saved.find("telemetry"), std::string::npos);

  // An installed copy now takes precedence, and saving over it is refused rather than ignored.
  std::string installed = kConfig;
  // The 9 is the length of the replaced text "eu-west-2"; the new region tells the installed copy
  // from the user's.
  installed.replace(installed.find("eu-west-2"), 9, "installed");
  write_file(t / "install/config.json", installed);
  run = test::run_invoke(exe,
                         {test::request_line("load", "load_config"),
                          test::request_line("save", "save_config", R"({"config":)" + kConfig + "}")},
                         env, t.path());
  EXPECT_NE(run.by_id["load"].find(R"("region":"installed")"), std::string::npos) << run.by_id["load"];
  EXPECT_EQ(run.by_id["save"], "Cannot save the configuration: the installed configuration at \"" +
                                   (t / "install/config.json").string() +
                                   "\" is in force and would still be used instead of the saved one.");
  // The refused save must leave the user's file byte for byte as the first run wrote it.
  EXPECT_EQ(read_file(user), saved);

  // With enhanced logging on, loading tells in the log which copy it passed over and which it used.
  write_file(t / "install/config.json", "{ broken");
  // Logging has to be switched on before the load, or the lines looked for below would not be
  // written. The broken installed copy is no longer in force, so the save succeeds this time.
  run = test::run_invoke(exe,
                         {test::request_line("on", "telemetry_set_enhanced_logging", R"({"hours":1})"),
                          test::request_line("load", "load_config"),
                          test::request_line("save", "save_config", R"({"config":)" + kConfig + "}")},
                         env, t.path());
  EXPECT_EQ(run.by_id["load"], "ok:" + kReply);
  EXPECT_EQ(run.by_id["save"], "ok:null");
  const std::string log = read_file(t / "data/com.kestrowvantel.tabulo/logs/app.log");
  // Positions in the log stand for order in time: the installed copy is tried first, then the
  // user's is loaded, then the save follows.
  const auto parse_line = log.find("Failed to parse bundled config, trying user config");
  const auto loaded_line = log.find("Loaded user config from: ");
  const auto saved_line = log.find("Saved config to: ");
  EXPECT_NE(parse_line, std::string::npos) << log;
  EXPECT_LT(parse_line, loaded_line) << log;
  EXPECT_LT(loaded_line, saved_line) << log;
}
