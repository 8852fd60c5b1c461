/*
 * Drives the file and folder dialog functions from a text file of prepared answers instead of a
 * real window. Each answered dialog takes the first remaining line off that file, so the calls
 * must run in the order of the lines, and its request is noted in a second file whose name adds
 * .asked. An answers file that is missing, or has no line left, turns the dialog into an error
 * result.
 */
#include "platform/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/dialogs.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(ScriptedDialogs, AnswersEachDialogWithTheNextLine) {
  test::TempDir dir;
  // The third line ends in a slash, so the suggested name is joined to it; the fourth names a file
  // and wins over the suggestion. Its \r\n ending must not leave a carriage return in the returned
  // path.
  std::string file = dir.write("answers", "/data/in.csv\ncancel\n/out/\n/out/named.zip\r\n/folder\n");
  platform::ScriptedDialogService s(file, env::Env::posix());

  EXPECT_EQ(*platform::open_csv_file_dialog(s), "/data/in.csv");
  EXPECT_EQ(*platform::save_file_dialog(s, "b.zip", std::nullopt), std::nullopt);
  EXPECT_EQ(*platform::save_file_dialog(s, "tabulo-diagnostics-202501010000.zip", std::nullopt),
            "/out/tabulo-diagnostics-202501010000.zip");
  // Three dialogs have used three lines, and the rest stays byte for byte.
  EXPECT_EQ(read_all(file), "/out/named.zip\r\n/folder\n");
  EXPECT_EQ(*platform::save_file_dialog(s, "ignored.zip", std::nullopt), "/out/named.zip");
  EXPECT_EQ(*platform::select_folder_dialog(s, std::nullopt), "/folder");

  // Nothing left: the dialog fails with the page's failure text.
  auto none = platform::save_file_dialog(s, "x.zip", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to receive file dialog result: no test answer is waiting for this dialog");

  // What each answered dialog asked for is noted beside the answers, one line each.
  const std::string asked = read_all(file + ".asked");
  EXPECT_EQ(
      asked.substr(0, asked.find('\n')),
      R"({"kind":"file","title":"Kestrow Vantel Tabulo - Open CSV File","filters":[{"name":"CSV Files","extensions":["csv"]},{"name":"All Files","extensions":["*"]}]})");
  // Six dialogs were opened, but the last one got no answer and left no line.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 5);
  EXPECT_NE(asked.find(R"({"kind":"folder","title":"Kestrow Vantel Tabulo - Select Folder","filters":[]})"),
            std::string::npos)
      << asked;
}

TEST(ScriptedDialogs, FailsWithoutItsFile) {
  test::TempDir dir;
  platform::ScriptedDialogService s(dir.path() / "missing", env::Env::posix());
  auto r = platform::select_folder_dialog(s, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to receive folder dialog result: no test answers file at ")) << r.error();
}
