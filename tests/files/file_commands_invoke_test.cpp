// The plain file commands end to end through the headless harness and the real dispatcher.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;
using test::read_file;
using test::TempDir;
using test::write_file;

namespace {

// Returns the path already wrapped in JSON quotes and escaped, so the raw strings below put it
// straight after the colon and add no quotes of their own.
std::string q(const std::filesystem::path& p) { return json::quote(p.string()); }

}  // namespace

TEST(FileCommandsThroughHarness, WriteReadAppendListAndRefuse) {
  TempDir t;
  const auto dir = t / "data";
  std::filesystem::create_directory(dir);
  write_file(dir / "old.txt", "keep me");
  // The explicit length keeps the NUL byte: "%PDF-1.7\n" is 9 bytes, and \x00 and \xff make 11.
  // Without it the string would end at the NUL and the binary round trip would go untested.
  const std::string pdf = std::string("%PDF-1.7\n\x00\xff", 11);
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          test::request_line("w", "write_text_file",
                             R"({"filePath":)" + q(dir / "notes.md") + R"(,"content":"# Notes\r\nżółw"})"),
          test::request_line("a1", "append_text_file", R"({"filePath":)" + q(dir / "log.txt") + R"(,"content":"one"})"),
          test::request_line(
              "b", "write_binary_file",
              R"({"filePath":)" + q(dir / "report.pdf") + R"(,"dataBase64":")" + base64::encode(pdf) + R"("})"),
          test::request_line("bad", "write_binary_file",
                             R"({"filePath":)" + q(dir / "old.txt") + R"(,"dataBase64":"JVBERg"})"),
          test::request_line("r", "read_text_file", R"({"filePath":)" + q(dir / "old.txt") + "}"),
          test::request_line("rmiss", "read_text_file", R"({"filePath":)" + q(dir / "missing.txt") + "}"),
          test::request_line("noarg", "read_text_file", "{}"),
          test::request_line("dbg", "debug_delimiter_detection", R"({"filePath":"/etc/passwd"})"),
          test::request_line("lmiss", "list_directory", R"({"dirPath":)" + q(t / "gone") + "}"),
      },
      {"XDG_DATA_HOME=" + (t / "xdg-data").string(), "XDG_CONFIG_HOME=" + (t / "xdg-config").string(),
       "HOME=" + t.path().string()},
      t.path());
  // A refused request does not make the run fail: five of the nine requests here end in an error
  // and the exit code is still 0.
  EXPECT_EQ(run.exit_code, 0);
  // A success reads "ok:" and then the JSON result, null for the writes; a failure is the bare
  // error text. "JVBERg" has six characters, no multiple of four, hence the length error.
  // Comparing the whole map also catches an answer that is missing or extra.
  const std::map<std::string, std::string> expect = {
      {"w", "ok:null"},
      {"a1", "ok:null"},
      {"b", "ok:null"},
      {"bad", "Invalid file data: Invalid input length: 6"},
      {"r", R"(ok:"keep me")"},
      {"rmiss", "Failed to read file: No such file or directory (os error 2)"},
      {"noarg",
       "invalid args `filePath` for command `read_text_file`: command read_text_file missing required key filePath"},
      {"dbg", "Debug commands are disabled in release builds."},
      {"lmiss", "Failed to read directory: No such file or directory (os error 2)"},
  };
  EXPECT_EQ(run.by_id, expect);
  EXPECT_EQ(read_file(dir / "notes.md"), "# Notes\r\nżółw");
  EXPECT_EQ(read_file(dir / "report.pdf"), pdf);
  // The "bad" request named this file, so its data has to be refused before the target is touched.
  EXPECT_EQ(read_file(dir / "old.txt"), "keep me");

  // A second run sees the first one's files.
  const auto list = test::run_invoke(
      test::build_dir() / "invoke",
      {test::request_line("a2", "append_text_file", R"({"filePath":)" + q(dir / "log.txt") + R"(,"content":"+two"})"),
       test::request_line("l", "list_directory", R"({"dirPath":)" + q(dir) + R"(,"extension":".PDF"})")},
      {"HOME=" + t.path().string()}, t.path());
  EXPECT_EQ(list.by_id.at("a2"), "ok:null");
  // "one" comes from the first run and "+two" from this one, so the second process appended and
  // did not start the file anew.
  EXPECT_EQ(read_file(dir / "log.txt"), "one+two");
  // The first three characters are the "ok:" mark; what follows is the JSON array.
  auto entries = json::parse(list.by_id.at("l").substr(3));
  ASSERT_TRUE(entries && entries->is_array()) << list.by_id.at("l");
  // The folder holds four files by now: old.txt, notes.md, log.txt and report.pdf. Only the last
  // matches ".PDF", whatever the letter case.
  ASSERT_EQ(entries->as_array().size(), 1u);
  const auto& e = entries->as_array()[0];
  EXPECT_EQ(e.find("name")->as_string(), "report.pdf");
  EXPECT_EQ(e.find("path")->as_string(), (dir / "report.pdf").string());
  EXPECT_EQ(e.find("size_bytes")->as_uint(), pdf.size());
  EXPECT_TRUE(e.find("modified_ms")->is_integer());
}

// A run killed while it wrote leaves its staged file behind; the next start removes it from the
// folders the program wrote to, and nothing else.
TEST(FileCommandsThroughHarness, TheNextStartRemovesWhatAKilledRunLeft) {
  TempDir t;
  // The program writes to "out" alone; "other" shows what happens to a folder it has no record of.
  const auto out = t / "out", other = t / "other";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(other);
  // Both starts need the same environment, since the second finds the folders to tidy through the
  // list the first one stored under it.
  const auto env = test::xdg_env(t.path());
  auto first = test::run_invoke(
      test::build_dir() / "invoke",
      {test::request_line("w", "write_text_file", R"({"filePath":)" + q(out / "a.txt") + R"(,"content":"a"})")}, env,
      t.path());
  ASSERT_EQ(first.by_id.at("w"), "ok:null");
  const auto list = t / "data" / "com.kestrowvantel.tabulo" / "staging-folders";
  // Each record is a folder path closed by a NUL byte; one write to one folder gives one record.
  EXPECT_EQ(read_file(list), out.string() + std::string(1, '\0'));

  // A process that has ended: its number stands for a killed run.
  const pid_t ended = ::fork();
  // The child leaves through _exit so that it runs none of the test program's exit handlers. The
  // wait that follows reaps it, and only then does its number stop naming a process.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
  // A staged name is a dot, the target's name, the writer's process number, a further number and
  // ".partial".
  const std::vector<std::string> leftovers = {".export.csv." + dead + ".0.partial", ".Data.tgz." + dead + ".3.partial"};
  // Each of these misses one condition: the first carries the number of this test, which is still
  // running, and the second has no leading dot.
  const std::vector<std::string> kept = {".export.csv." + alive + ".1.partial", "export.csv." + dead + ".0.partial"};
  for (const auto& n : leftovers) write_file(out / n, "half");
  for (const auto& n : kept) write_file(out / n, "half");
  // The name alone would qualify for removal here; only the folder differs.
  write_file(other / leftovers[0], "half");

  // No requests are passed, so the removal has to come from starting up and not from a later
  // write.
  test::run_invoke(test::build_dir() / "invoke", {}, env, t.path());
  for (const auto& n : leftovers) EXPECT_FALSE(std::filesystem::exists(out / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(out / n)) << n;
  EXPECT_TRUE(std::filesystem::exists(other / leftovers[0]));
  EXPECT_EQ(read_file(out / "a.txt"), "a");
}
