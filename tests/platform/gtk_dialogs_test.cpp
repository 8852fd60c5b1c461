// The GTK choosers themselves, shown on a private X server: the request reaches the real dialog
// (filters, starting folder, proposed name) and its buttons answer the waiting command.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>

#include "platform/dialogs.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

using namespace kv;
using namespace std::chrono_literals;

namespace {

// Runs the real choosers with the test thread acting as the program's main thread. A command
// blocks until it is answered, so a test starts it with std::async, calls `wait_for_chooser` to
// run the main loop until the dialog is visible, works the dialog, and calls `finish` to run the
// loop until the answer arrives. Calling the command directly on the test thread would leave
// nobody to run the loop. The display and the temporary home serve the whole suite, while each
// test gets a new service.
class GtkDialogs : public ::testing::Test {
 protected:
  // The variables must be set before `gtk_init_check`, since GTK and GLib read them once and keep
  // the result. With the portal off, the chooser is a window of this process, which
  // `wait_for_chooser` can find.
  static void SetUpTestSuite() {
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // The choosers remember recent files and folders: keep that out of the real home.
    home_ = new test::TempDir();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      ::setenv(var, home_->path().c_str(), 1);
    xvfb_ = new test::Xvfb();
    // GTK is not initialised when the X server failed to start; `ready_` then stays false and the
    // tests are skipped.
    ready_ = xvfb_->ok() && gtk_init_check(nullptr, nullptr);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    delete home_;
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X display could be started";
    // Called from the command's thread. `g_idle_add` may be used from any thread, and the closure
    // runs later on the test thread, when that iterates the default main context.
    service_ = platform::make_gtk_dialog_service([](std::function<void()> f) {
      // A GLib callback takes a plain function and one pointer, so the closure moves to the heap
      // and the callback becomes its owner.
      auto* heap = new std::function<void()>(std::move(f));
      g_idle_add(
          [](gpointer p) -> gboolean {
            // Frees the closure after its single run. G_SOURCE_REMOVE is needed with it, because a
            // second firing would use the freed pointer.
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
            (*fn)();
            return G_SOURCE_REMOVE;
          },
          heap);
    });
  }

  // Runs the main loop until the chooser is shown (or the scaled ceiling passes).
  GtkFileChooserDialog* wait_for_chooser() {
    auto until = std::chrono::steady_clock::now() + test::patience(10s);
    while (std::chrono::steady_clock::now() < until) {
      // FALSE means do not block: pending events are handled, then control returns so that the
      // deadline can be checked.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      GList* tops = gtk_window_list_toplevels();
      GtkFileChooserDialog* found = nullptr;
      for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
          found = GTK_FILE_CHOOSER_DIALOG(l->data);
      // Frees the list cells only; the windows in it still belong to GTK, so `found` stays usable.
      g_list_free(tops);
      if (found) return found;
      std::this_thread::sleep_for(5ms);
    }
    return nullptr;
  }

  // Keeps the main loop turning while the command's thread waits, because the dialog's answer may
  // need further events. The 1 ms wait on the future also keeps this loop from spinning.
  template <class T>
  T finish(std::future<T>& f) {
    auto until = std::chrono::steady_clock::now() + test::patience(10s);
    while (f.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < until)
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    return f.get();
  }

  // Gives the names in the order the chooser lists them. They are copied into strings, and only
  // the list cells are freed, as the filters belong to the chooser.
  static std::vector<std::string> filter_names(GtkFileChooser* c) {
    std::vector<std::string> out;
    GSList* fs = gtk_file_chooser_list_filters(c);
    for (GSList* l = fs; l; l = l->next) out.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(fs);
    return out;
  }

  static inline test::Xvfb* xvfb_ = nullptr;
  static inline test::TempDir* home_ = nullptr;
  static inline bool ready_ = false;
  std::unique_ptr<platform::DialogService> service_;
};

}  // namespace

TEST_F(GtkDialogs, OpenDialogShowsFiltersInOrderAndCancelAnswersNull) {
  auto answer = std::async(std::launch::async, [&] { return platform::open_excel_file_dialog(*service_); });
  GtkFileChooserDialog* d = wait_for_chooser();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(filter_names(GTK_FILE_CHOOSER(d)), (std::vector<std::string>{"Excel Files", "All Files"}));
  // File types match whatever the letter case of the name.
  GSList* fs = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d));
  // Asks a filter about a bare name, with no file on disk; `contains` tells GTK that only the
  // display name is filled in.
  auto matches = [&](GtkFileFilter* f, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(f, &info) != FALSE;
  };
  auto* excel = GTK_FILE_FILTER(fs->data);
  EXPECT_TRUE(matches(excel, "Book.XLSX"));
  EXPECT_TRUE(matches(excel, "old.xls"));
  EXPECT_FALSE(matches(excel, "data.csv"));
  EXPECT_TRUE(matches(GTK_FILE_FILTER(fs->next->data), "data.csv"));
  g_slist_free(fs);
  // Emits the response signal just as a click on the button would.
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  auto r = finish(answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(GtkDialogs, SaveDialogProposesTheNameAndAnswersTheChosenPath) {
  test::TempDir t;
  auto answer = std::async(std::launch::async, [&] {
    return platform::save_file_dialog(*service_, "report.pdf", std::vector<records::FileFilter>{{"PDF", {"pdf"}}});
  });
  GtkFileChooserDialog* d = wait_for_chooser();
  ASSERT_NE(d, nullptr);
  GtkFileChooser* c = GTK_FILE_CHOOSER(d);
  EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SAVE);
  // GTK returns a newly allocated string here, so the test has to free it.
  gchar* name = gtk_file_chooser_get_current_name(c);
  EXPECT_STREQ(name, "report.pdf");
  g_free(name);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(c));
  EXPECT_EQ(filter_names(c), std::vector<std::string>{"PDF"});
  // The chooser takes up a new folder through the main loop, so pending events are run before
  // accepting. The folder is empty, so no overwrite question can hold up the answer.
  gtk_file_chooser_set_current_folder(c, t.path().c_str());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  auto r = finish(answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (t / "report.pdf").string());
}

TEST_F(GtkDialogs, FolderDialogStartsInTheGivenFolder) {
  test::TempDir t;
  auto answer =
      std::async(std::launch::async, [&] { return platform::select_folder_dialog(*service_, t.path().string()); });
  GtkFileChooserDialog* d = wait_for_chooser();
  ASSERT_NE(d, nullptr);
  GtkFileChooser* c = GTK_FILE_CHOOSER(d);
  EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gchar* folder = gtk_file_chooser_get_current_folder(c);
  EXPECT_STREQ(folder, t.path().c_str());
  g_free(folder);
  // This reaches the dialog as a delete event, not as the Cancel response, so it covers a
  // different way out from the open dialog's test.
  gtk_window_close(GTK_WINDOW(d));  // closing the window counts as no choice
  auto r = finish(answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, std::nullopt);
}
