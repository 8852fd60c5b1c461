// The program's writers of whole files, each through the real dispatcher of the headless harness:
// every folder a command stages a file in lands in the list the next start sweeps.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/plain_export_line.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

// The result carries its own quotes and escapes, so the raw JSON pieces below join it without
// adding any.
std::string q(const std::filesystem::path& p) { return json::quote(p.string()); }

// The folders of the list file, in its order.
std::vector<std::string> listed(const std::string& bytes) {
  std::vector<std::string> out;
  // Each entry must end in a NUL: "a\0b\0" gives "a" and "b", while an unended tail, as in "a\0b",
  // is dropped. Empty bytes give an empty list.
  for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
    out.push_back(bytes.substr(at, end - at));
  return out;
}

}  // namespace

TEST(StagingFoldersThroughHarness, EveryWriterOfWholeFilesNotesItsFolder) {
  test::TempDir t;
  test::write_file(t / "in.csv", test::plain_export_input(20));
  // Each writer has a folder to itself, so an entry in the list can only come from the one command
  // that wrote there.
  const std::vector<std::pair<std::string, std::filesystem::path>> writers = {
      {test::request_line("text", "write_text_file",
                          R"({"filePath":)" + q(t / "texts" / "a.txt") + R"(,"content":"a"})"),
       t / "texts"},
      {test::request_line("binary", "write_binary_file",
                          R"({"filePath":)" + q(t / "binaries" / "b.bin") + R"(,"dataBase64":"AAE="})"),
       t / "binaries"},
      {test::plain_export_line("export", t / "in.csv", t / "exports" / "out.csv"), t / "exports"},
      {test::request_line("bundle", "telemetry_export_bundle", R"({"destPath":)" + q(t / "bundles" / "b.zip") + "}"),
       t / "bundles"},
  };
  std::vector<std::string> lines;
  for (const auto& [line, folder] : writers) {
    std::filesystem::create_directories(folder);
    lines.push_back(line);
  }
  // All four requests go to one run, whose XDG folders lie under the temporary folder; that is why
  // the list is read below t / "data".
  const auto run = test::run_invoke(test::build_dir() / "invoke", lines, test::xdg_env(t.path()), t.path());
  for (const char* id : {"text", "binary", "export", "bundle"}) {
    auto it = run.by_id.find(id);
    ASSERT_NE(it, run.by_id.end()) << id << " was never answered";
    EXPECT_TRUE(it->second.starts_with("ok:")) << id << ": " << it->second;
  }
  const auto list = listed(test::read_file(t / "data" / "com.kestrowvantel.tabulo" / "staging-folders"));
  // Exactly one entry is wanted, so a folder noted twice fails here as well as one left out.
  for (const auto& [line, folder] : writers)
    EXPECT_EQ(std::count(list.begin(), list.end(), folder.string()), 1) << folder << " is not in the list";
}
