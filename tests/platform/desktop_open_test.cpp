/*
 * Checks that opening the configuration file, the configuration folder or a path in the file
 * manager ends either in one xdg-open call for the right path or in an error text. The tests make
 * real files in a temporary folder and pass a FakeSpawner, so no program is started. The fake adds
 * each argument array to `started` until `fail` is set; from then on it returns that text and
 * records nothing. `started` is not cleared within a test, so later checks compare the whole list
 * so far.
 */
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include "platform/fake_services.h"
#include "support/temp_dir.h"

using namespace kv;
using test::TempDir;
using test::write_file;
using Argvs = std::vector<std::vector<std::string>>;

namespace {

// The first test needs this text to load as a configuration: it is put in the install folder while
// the user folder has no file.
const char* kConfig =
    R"({"aws":{"region":"r","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"},"s3":null},)"
    R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},"api":null})";

}  // namespace

TEST(DesktopOpen, ConfigFileOpensTheUserCopyOnlyWhenAConfigurationLoads) {
  TempDir t;
  // The space in "cfg dir" lets the recorded arguments show that the path stays in one piece.
  files::ConfigFolders f{t / "install", t / "cfg dir"};
  std::filesystem::create_directories(f.resources);
  const std::string user = (f.config / "config.json").string();
  test::FakeSpawner spawner;

  // Neither folder holds a config.json yet, so the call must end before it reaches the spawner.
  EXPECT_EQ(platform::open_config_file(f, env::Env::posix(), spawner).error(),
            "No config file found. Please ensure config.json exists in the application resources.");
  EXPECT_TRUE(spawner.started.empty());

  write_file(f.resources / "config.json", kConfig);  // the installed copy loads: the user path is opened
  ASSERT_TRUE(platform::open_config_file(f, env::Env::posix(), spawner));
  std::filesystem::remove(f.resources / "config.json");
  std::filesystem::create_directories(f.config);
  write_file(f.config / "config.json", "not even json");  // exists: opened for the user to mend
  ASSERT_TRUE(platform::open_config_file(f, env::Env::posix(), spawner));
  // Both entries are the user path, although in the first call only the installed copy existed.
  EXPECT_EQ(spawner.started, (Argvs{{"xdg-open", user}, {"xdg-open", user}}));

  // The user's file is still there, so this call gets as far as the spawner and its text follows
  // the prefix.
  spawner.fail = "No such file or directory (os error 2)";
  EXPECT_EQ(platform::open_config_file(f, env::Env::posix(), spawner).error(),
            "Failed to open file: No such file or directory (os error 2)");
}

TEST(DesktopOpen, ConfigFolderIsCreatedThenOpened) {
  TempDir t;
  // None of the levels below the temporary folder exists, so the missing parents must be created
  // too.
  files::ConfigFolders f{{}, t / "a/b/com.kestrowvantel.tabulo"};
  test::FakeSpawner spawner;
  ASSERT_TRUE(platform::open_config_folder(f, env::Env::posix(), spawner));
  EXPECT_TRUE(std::filesystem::is_directory(f.config));
  EXPECT_EQ(spawner.started, (Argvs{{"xdg-open", f.config.string()}}));
  spawner.fail = "Permission denied (os error 13)";
  EXPECT_EQ(platform::open_config_folder(f, env::Env::posix(), spawner).error(),
            "Failed to open folder: Permission denied (os error 13)");
  // With no configuration path there is nothing to create. `rfind(prefix, 0)` gives 0 just when
  // the text begins with the prefix, so the reason after it is left open.
  EXPECT_EQ(platform::open_config_folder(files::ConfigFolders{}, env::Env::posix(), spawner)
                .error()
                .rfind("Failed to get app config directory: ", 0),
            0u);
}

TEST(DesktopOpen, FileManagerShowsTheFolderOfAFileOrTheFolderItself) {
  TempDir t;
  std::filesystem::create_directories(t / "My Data");
  write_file(t / "My Data/r.csv", "");
  // The link's target is relative to the link's own folder, so it leads to the "My Data" made
  // above.
  std::filesystem::create_symlink("My Data", t / "link");
  test::FakeSpawner spawner;
  const auto dir = (t / "My Data").string();
  ASSERT_TRUE(platform::open_in_file_manager((t / "My Data/r.csv").string(), env::Env::posix(), spawner));
  ASSERT_TRUE(platform::open_in_file_manager(dir, env::Env::posix(), spawner));
  ASSERT_TRUE(platform::open_in_file_manager((t / "link").string(), env::Env::posix(),
                                             spawner));  // a link to a folder is a folder
  // The link is handed over under its own path, not resolved to its target.
  EXPECT_EQ(spawner.started, (Argvs{{"xdg-open", dir}, {"xdg-open", dir}, {"xdg-open", (t / "link").string()}}));

  // The error repeats the path as it was given, so for the empty one the text ends right after the
  // colon and space.
  for (std::string missing : {(t / "nope.csv").string(), std::string("relative/nope"), std::string()})
    EXPECT_EQ(platform::open_in_file_manager(missing, env::Env::posix(), spawner).error(),
              "Path does not exist: " + missing);
  EXPECT_EQ(spawner.started.size(), 3u);
}
