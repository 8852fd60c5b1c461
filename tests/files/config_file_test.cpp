/*
 * Checks how the configuration is chosen, read and saved by calling the file functions directly,
 * without the command layer. Folders gives each test its own installation and user folder on disk,
 * and config_json fills them with texts that differ in their region, so the region loaded tells
 * which copy was used. The tests go from the choice between the copies, through errors in the
 * user's copy, to saving, its refusal and its failures. The last test swaps the real file system
 * for one in memory, where single steps of a save can be made to fail.
 */
#include "files/config_file.h"

#include <gtest/gtest.h>

#include "support/mem_env.h"
#include "support/temp_dir.h"

using namespace kv;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// A complete configuration in one line. Without the api part the closing brace of the whole object
// is added alone, so the text stays valid JSON that merely lacks the key.
std::string config_json(const std::string& region, bool with_api = true) {
  return R"({"aws":{"region":")" + region +
         R"(","cognito":{"userPoolId":"pool","userPoolClientId":"client"},"kms":{"keyPurpose":"purpose"},"s3":null},)"
         R"("auth":{"loginWith":{"username":false,"email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":1})" +
         (with_api ? R"(,"api":{"uploadEndpoint":"https://upload.test","kmsEndpoint":null}})" : "}");
}

// Member order matters: f is built from t's path, so t must be declared first. Only the
// installation folder is created up front; the user folder stays absent until user() or a save
// makes it, which lets tests cover its creation.
struct Folders {
  TempDir t;
  files::ConfigFolders f{t / "install", t / "home/.config/com.kestrowvantel.tabulo"};
  Folders() { std::filesystem::create_directories(f.resources); }
  void installed(const std::string& text) { write_file(f.resources / "config.json", text); }
  void user(const std::string& text) {
    std::filesystem::create_directories(f.config);
    write_file(f.config / "config.json", text);
  }
  // Folds value and error into one string so that a test compares either with a single check; the
  // "region " prefix keeps a loaded region from being mistaken for an error text.
  std::string load() {
    auto r = files::load_app_config(f, env::Env::posix());
    return r ? "region " + r->aws.region : r.error();
  }
  // The user file's path in the double quotes that the error messages put around it.
  std::string user_q() const { return "\"" + (f.config / "config.json").string() + "\""; }
};

}  // namespace

TEST(ConfigFile, InstalledCopyWinsWhenItReadsAndParses) {
  // A null pointer stands for "no such file", which is a different case from a file with unusable
  // content.
  const char* none = nullptr;
  struct Case {
    const char* installed;
    const char* user;
    std::string expect;
  };
  // These strings must outlive the table, which keeps only pointers into them.
  const std::string cfg_a = config_json("installed"), cfg_b = config_json("user");
  // The installed copy is passed over when it is not JSON, not UTF-8, or JSON of the wrong shape.
  // Its own failure is not reported: "{}" with no user copy gives the same message as no file at
  // all.
  const Case cases[] = {
      {cfg_a.c_str(), cfg_b.c_str(), "region installed"},
      {cfg_a.c_str(), none, "region installed"},
      {"{not json", cfg_b.c_str(), "region user"},
      {"\xFF\xFE", cfg_b.c_str(), "region user"},
      {R"({"aws":1})", cfg_b.c_str(), "region user"},
      {none, cfg_b.c_str(), "region user"},
      {none, none, "No config file found. Please ensure config.json exists in the application resources."},
      {"{}", none, "No config file found. Please ensure config.json exists in the application resources."},
  };
  for (const auto& c : cases) {
    // Fresh folders for each case, so that no file of an earlier case can be picked up.
    Folders f;
    if (c.installed) f.installed(c.installed);
    if (c.user) f.user(c.user);
    EXPECT_EQ(f.load(), c.expect) << (c.installed ? c.installed : "-") << " / " << (c.user ? c.user : "-");
  }
}

// Unlike the installed copy, the user's has nothing to fall back to, so a file that exists but
// cannot be used gives an error naming its path. Reading and parsing failures are worded
// differently.
TEST(ConfigFile, UserCopyFailuresAreReported) {
  Folders f;
  f.user("");
  EXPECT_EQ(f.load(), "Failed to parse config at " + f.user_q() + ": EOF while parsing a value at line 1 column 0");
  f.user(config_json("x") + " {}");
  // Columns count from 1: after N bytes of valid JSON the space is column N + 1 and the stray
  // brace column N + 2.
  EXPECT_EQ(f.load(), "Failed to parse config at " + f.user_q() + ": trailing characters at line 1 column " +
                          std::to_string(config_json("x").size() + 2));
  // A lone E9 byte followed by a quote is not valid UTF-8, so this fails as a read, before any
  // parsing.
  f.user("{\"aws\": \"caf\xE9\"}");
  EXPECT_EQ(f.load(), "Failed to read config at " + f.user_q() + ": stream did not contain valid UTF-8");
  std::filesystem::remove(f.f.config / "config.json");
  // A directory under the file's name exists but cannot be read as a file, so it must not be taken
  // for a missing configuration.
  std::filesystem::create_directory(f.f.config / "config.json");
  EXPECT_EQ(f.load(), "Failed to read config at " + f.user_q() + ": Is a directory (os error 21)");

  // With no user folder known, loading, asking for the path and saving all stop with the same
  // message.
  files::ConfigFolders nowhere{};
  const std::string no_dir =
      "Failed to get app config directory: the user's configuration folder is unknown (neither XDG_CONFIG_HOME nor "
      "HOME is set)";
  EXPECT_EQ(files::load_app_config(nowhere, env::Env::posix()).error(), no_dir);
  EXPECT_EQ(files::user_config_file(nowhere).error(), no_dir);
  EXPECT_EQ(
      files::save_app_config(nowhere, *records::read_app_config_json(config_json("x")), env::Env::posix()).error(),
      no_dir);
}

TEST(ConfigFile, SaveWritesTheIndentedFileAndItLoadsBack) {
  Folders f;
  // Built without "api", so the check of the file's ending shows that an absent part is written as
  // null.
  auto config = records::read_app_config_json(config_json("eu-west-2", false));
  ASSERT_TRUE(config) << config.error();
  ASSERT_TRUE(files::save_app_config(f.f, *config, env::Env::posix()));  // creates the missing folders
  const std::string text = read_file(f.f.config / "config.json");
  EXPECT_EQ(text.substr(0, 17), "{\n  \"aws\": {\n    ");
  // The last 17 characters also fix that the file ends at the brace, with no line feed after it.
  EXPECT_EQ(text.substr(text.size() - 17), ",\n  \"api\": null\n}");
  EXPECT_EQ(text, records::serialize_app_config_pretty(*config));
  EXPECT_EQ(f.load(), "region eu-west-2");

  // Saving again replaces the file whole and leaves no temporary file behind.
  config->aws.region = "us-east-1";
  ASSERT_TRUE(files::save_app_config(f.f, *config, env::Env::posix()));
  EXPECT_EQ(f.load(), "region us-east-1");
  // Counts the entries of the user folder; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.f.config), {}), 1);
}

TEST(ConfigFile, SaveIsRefusedWhileTheInstalledCopyIsInForce) {
  Folders f;
  f.installed(config_json("installed"));
  f.user(config_json("user"));
  auto config = *records::read_app_config_json(config_json("new"));
  auto r = files::save_app_config(f.f, config, env::Env::posix());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot save the configuration: the installed configuration at \"" +
                           (f.f.resources / "config.json").string() +
                           "\" is in force and would still be used instead of the saved one.");
  // The refusal comes before anything is written, so the user's earlier text is still there.
  EXPECT_EQ(read_file(f.f.config / "config.json"), config_json("user"));

  // An installed copy that does not parse is not in force: the save goes through and is used.
  f.installed("{broken");
  ASSERT_TRUE(files::save_app_config(f.f, config, env::Env::posix()));
  EXPECT_EQ(f.load(), "region new");
}

TEST(ConfigFile, SaveFailuresNameTheirStep) {
  Folders f;
  // A plain file where the parent folder belongs makes creating the folders fail, the first step
  // of a save.
  write_file(f.t / "home", "a file where a folder should be");
  auto config = *records::read_app_config_json(config_json("x"));
  EXPECT_EQ(files::save_app_config(f.f, config, env::Env::posix()).error(),
            "Failed to create config directory: Not a directory (os error 20)");
  std::filesystem::remove(f.t / "home");
  // Now the folders can be created, but the target name is taken by a directory, so the failure
  // moves on to the writing step.
  std::filesystem::create_directories(f.f.config / "config.json");
  EXPECT_EQ(files::save_app_config(f.f, config, env::Env::posix()).error(),
            "Failed to write config file: Is a directory (os error 21)");
}

// The new text must reach its place only once it is complete: whichever step fails, the old
// content stays and no partial file remains.
TEST(ConfigFile, AFailedSaveKeepsTheEarlierFile) {
  env::MemEnv env;
  const files::ConfigFolders f{"/opt/tabulo", "/home/ann/.config/com.kestrowvantel.tabulo"};
  auto first = *records::read_app_config_json(config_json("first"));
  ASSERT_TRUE(files::save_app_config(f, first, env));
  const auto before = env.contents(f.config / "config.json");
  // Each pass breaks one step of the same save, up to the final rename. All report the same error,
  // and as the file never changes, every pass starts from the same state.
  for (auto op : {env::MemEnv::Op::Write, env::MemEnv::Op::Sync, env::MemEnv::Op::Close, env::MemEnv::Op::Rename}) {
    env.fail_nth(op, 1);
    auto r = files::save_app_config(f, *records::read_app_config_json(config_json("second")), env);
    EXPECT_EQ(r.error(), "Failed to write config file: No space left on device (os error 28)");
    EXPECT_EQ(env.contents(f.config / "config.json"), before);
    // The listing covers the whole in-memory file system, so a temporary file left anywhere would
    // show.
    EXPECT_EQ(env.files(), std::vector<std::string>{(f.config / "config.json").string()});
  }
  EXPECT_EQ(files::load_app_config(f, env)->aws.region, "first");
}
