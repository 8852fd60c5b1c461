// A named pipe under a settings file's name, through the headless harness: the start reads past it
// and every command answers, the settings that cannot be read said in words naming the file
// (a regression would hang: each answer is awaited within the suite's ceiling, then the harness is
// killed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/invoke_session.h"
#include "support/temp_dir.h"

using namespace kv;

TEST(SettingsThatAreNotFiles, ANamedPipeUnderASettingsFilesNameNeitherHangsTheStartNorItsReader) {
  struct Case {
    const char* file;                // below the test's folder
    const char* config_answer;       // part of load_config's answer
    const char* placeholders_error;  // part of the placeholder settings' answer; none: no error
  };
  const char* kNoConfig = "No config file found";
  const char* kNoError = nullptr;  // the settings are read as the defaults
  const Case cases[] = {
      {"config/com.kestrowvantel.tabulo/network.json", kNoConfig, kNoError},
      {"config/com.kestrowvantel.tabulo/diagnostics.json", kNoConfig, kNoError},
      {"config/com.kestrowvantel.tabulo/identifier-placeholders.json", kNoConfig,
       "identifier-placeholders.json could not be opened: This is a named pipe (FIFO), not a regular file"},
      {"data/com.kestrowvantel.tabulo/staging-folders", kNoConfig, kNoError},
      {"config/com.kestrowvantel.tabulo/config.json",
       "config.json\\\": This is a named pipe (FIFO), not a regular file", kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir t;
    const auto pipe = t / c.file;
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    test::InvokeSession harness(test::build_dir() / "invoke", test::xdg_env(t.path()));
    harness.send(test::request_line("config", "load_config"));
    harness.send(test::request_line("placeholders", "get_identifier_placeholder_settings"));
    const auto config = harness.answer("config");
    ASSERT_TRUE(config) << "load_config never answered";
    EXPECT_NE(config->find(c.config_answer), std::string::npos) << *config;
    const auto placeholders = harness.answer("placeholders");
    ASSERT_TRUE(placeholders) << "the placeholder settings were never answered";
    if (c.placeholders_error)
      EXPECT_NE(placeholders->find(c.placeholders_error), std::string::npos) << *placeholders;
    else
      EXPECT_EQ(placeholders->find("could not be"), std::string::npos) << *placeholders;
    EXPECT_EQ(harness.finish(), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));  // nothing replaced it
  }
}

// The page's writers of whole files and its append, pointed at a named pipe and at a device node in
// a folder of the test's own: refused in words, the node left as it was (never replaced by a
// regular file), and no answer waits on a reader.
TEST(SettingsThatAreNotFiles, WritesToSomethingThatIsNotARegularFileAreRefusedInWords) {
  test::TempDir t;
  struct Node {
    std::filesystem::path path;
    const char* words;
  };
  std::vector<Node> nodes = {{t / "pipe", "This is a named pipe (FIFO), not a regular file"}};
  ASSERT_EQ(::mkfifo(nodes[0].path.c_str(), 0600), 0);
  // A device node can be made only with the right to; without it that case is passed over.
  if (::mknod((t / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    nodes.push_back({t / "device", "This is a character device, not a regular file"});
  for (const Node& node : nodes) {
    SCOPED_TRACE(node.path.filename().string());
    const std::string at = json::quote(node.path.string());
    const std::vector<std::pair<std::string, std::string>> writers = {
        {"append", test::request_line("append", "append_text_file", R"({"filePath":)" + at + R"(,"content":"a"})")},
        {"text", test::request_line("text", "write_text_file", R"({"filePath":)" + at + R"(,"content":"a"})")},
        {"binary",
         test::request_line("binary", "write_binary_file", R"({"filePath":)" + at + R"(,"dataBase64":"AAE="})")},
        {"bundle", test::request_line("bundle", "telemetry_export_bundle", R"({"destPath":)" + at + "}")},
    };
    test::InvokeSession harness(test::build_dir() / "invoke", test::xdg_env(t.path()));
    for (const auto& [id, line] : writers) harness.send(line);
    for (const auto& [id, line] : writers) {
      const auto answer = harness.answer(id);
      ASSERT_TRUE(answer) << id << " never answered";
      EXPECT_NE(answer->find(R"("err":)"), std::string::npos) << id << ": " << *answer;
      EXPECT_NE(answer->find(node.words), std::string::npos) << id << ": " << *answer;
    }
    EXPECT_EQ(harness.finish(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(node.path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}
