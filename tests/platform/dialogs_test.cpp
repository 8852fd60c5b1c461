/*
 * Checks both directions of the dialog commands: the request each one passes to a DialogService,
 * and how the service's reply becomes a path, a nullopt or an error text. The fake stores each
 * request it accepts in `shown`, then replies as `answer` says from a second thread, which it
 * joins before `show` returns. The last two tests use the GTK service with no working main loop
 * behind it, so they need no display.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include "platform/fake_services.h"

using namespace kv;
using platform::DialogKind;
using Fake = test::FakeDialogs;
using Filters = std::vector<records::FileFilter>;

namespace {

// Flattens a filter list so that one comparison covers names, extensions and their order. A "Text"
// filter with txt and md becomes "Text:txt,md,;", and an empty list becomes "".
std::string filters_text(const Filters& fs) {
  std::string s;
  for (const auto& f : fs) {
    s += f.name + ":";
    for (const auto& e : f.extensions) s += e + ",";
    s += ";";
  }
  return s;
}

}  // namespace

TEST(Dialogs, RequestsCarryTheirFiltersFolderAndName) {
  Fake fake;
  // Calls and rows of `expect` are matched by index, so a call added or moved here needs the same
  // change there.
  ASSERT_TRUE(platform::open_csv_file_dialog(fake));
  ASSERT_TRUE(platform::open_excel_file_dialog(fake));
  ASSERT_TRUE(platform::select_folder_dialog(fake, "/data/in"));
  ASSERT_TRUE(platform::select_folder_dialog(fake, std::nullopt));
  ASSERT_TRUE(platform::save_file_dialog(fake, "report.pdf", Filters{{"PDF", {"pdf"}}, {"Text", {"txt", "md"}}}));
  // An empty filter list and no list at all must lead to the same request, which is why the last
  // two rows are equal.
  ASSERT_TRUE(platform::save_file_dialog(fake, std::nullopt, Filters{}));
  ASSERT_TRUE(platform::save_file_dialog(fake, std::nullopt, std::nullopt));
  // This must stop the test on a mismatch, because the loop below indexes seven entries of
  // `shown`.
  ASSERT_EQ(fake.shown.size(), 7u);

  // Every window is titled with the program's name and what the dialog is for.
  struct Expect {
    DialogKind kind;
    std::string filters;
    // An empty optional in a row means that the request must carry no value, which differs from
    // carrying an empty string.
    std::optional<std::string> folder, name;
    std::string title;
  };
  const Expect expect[] = {
      {DialogKind::PickFile, "CSV Files:csv,;All Files:*,;", {}, {}, "Kestrow Vantel Tabulo - Open CSV File"},
      {DialogKind::PickFile, "Excel Files:xlsx,xls,;All Files:*,;", {}, {}, "Kestrow Vantel Tabulo - Open Excel File"},
      {DialogKind::PickFolder, "", "/data/in", {}, "Kestrow Vantel Tabulo - Select Folder"},
      {DialogKind::PickFolder, "", {}, {}, "Kestrow Vantel Tabulo - Select Folder"},
      {DialogKind::SaveFile, "PDF:pdf,;Text:txt,md,;", {}, "report.pdf", "Kestrow Vantel Tabulo - Save File"},
      {DialogKind::SaveFile, "", {}, {}, "Kestrow Vantel Tabulo - Save File"},
      {DialogKind::SaveFile, "", {}, {}, "Kestrow Vantel Tabulo - Save File"},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& s = fake.shown[i];
    EXPECT_EQ(s.kind, expect[i].kind) << i;
    EXPECT_EQ(filters_text(s.request.filters), expect[i].filters) << i;
    EXPECT_EQ(s.request.starting_folder, expect[i].folder) << i;
    EXPECT_EQ(s.request.initial_name, expect[i].name) << i;
    EXPECT_EQ(s.request.title, expect[i].title) << i;
  }
}

TEST(Dialogs, AnswersPathNullOrTheFailureText) {
  Fake fake;
  // The ending fits none of the CSV filters: the chosen path is returned without being checked
  // against them.
  fake.path = "/home/ann/any type.bin";
  EXPECT_EQ(*platform::open_csv_file_dialog(fake), "/home/ann/any type.bin");
  fake.path = "/home/ann/caf\xE9.csv";  // not UTF-8
  // E9 opens a three-byte UTF-8 sequence, but a dot follows, so that byte alone is replaced by
  // U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(*platform::open_csv_file_dialog(fake), "/home/ann/caf\xEF\xBF\xBD.csv");

  // Cancelling is a success without a path: the star unwraps the expected, and the optional inside
  // it is empty.
  fake.answer = Fake::Answer::Cancel;
  EXPECT_EQ(*platform::open_excel_file_dialog(fake), std::nullopt);
  EXPECT_EQ(*platform::select_folder_dialog(fake, std::nullopt), std::nullopt);

  // The service dropped the answer, or could not show a dialog at all.
  for (auto a : {Fake::Answer::Drop, Fake::Answer::Refuse}) {
    fake.answer = a;
    // A dropped callback brings no reason, so the message stands alone; a refusal's own text is
    // added after a colon.
    const std::string why = a == Fake::Answer::Drop ? "" : ": no program window is open to show the dialog";
    EXPECT_EQ(platform::open_csv_file_dialog(fake).error(), "Failed to receive file dialog result" + why);
    EXPECT_EQ(platform::open_excel_file_dialog(fake).error(), "Failed to receive file dialog result" + why);
    EXPECT_EQ(platform::save_file_dialog(fake, "a", std::nullopt).error(),
              "Failed to receive file dialog result" + why);
    // The folder command words its failure differently from the three file commands.
    EXPECT_EQ(platform::select_folder_dialog(fake, "/").error(), "Failed to receive folder dialog result" + why);
  }
}

TEST(Dialogs, HeadlessGtkServiceRefuses) {
  // Without a function to post work to the main thread, the service must refuse at once instead of
  // waiting.
  auto gtk = platform::make_gtk_dialog_service(nullptr);
  EXPECT_EQ(platform::open_csv_file_dialog(*gtk).error(),
            "Failed to receive file dialog result: no program window is open to show the dialog");
}

TEST(Dialogs, GtkServiceDroppedBeforeTheMainThreadRanIsAFailureNotAHang) {
  // A main loop that ends without running the posted closure drops it, answer and all.
  auto gtk = platform::make_gtk_dialog_service([](std::function<void()> closure) { (void)closure; });
  // The closure is destroyed when the posting function returns, so this call can only come back if
  // losing the closure counts as an answer.
  EXPECT_EQ(platform::select_folder_dialog(*gtk, std::nullopt).error(), "Failed to receive folder dialog result");
}
