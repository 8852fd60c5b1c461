// The four picker commands as the page calls them, with the dialog service replaced by a fake.
#include <gtest/gtest.h>

#include "platform/fake_services.h"
#include "shell/command.h"
#include "shell/services.h"

using namespace kv;
using Fake = test::FakeDialogs;

namespace {

// Runs one command and flattens its outcome to a string: the handler's JSON text on success, or
// "err:" plus the message on failure, so a single comparison covers both.
std::string call(shell::App& app, std::string_view name, const char* args_json) {
  auto args = json::parse(args_json);
  EXPECT_TRUE(args);
  const auto* cmd = shell::find_command(name);
  EXPECT_NE(cmd, nullptr) << name;
  // Args receives a pointer into the local parsed value, which stays alive until the handler has
  // returned.
  shell::Args a(name, &*args);
  auto r = cmd->handler(a, app);
  return r ? *r : "err:" + r.error();
}

}  // namespace

TEST(DialogCommands, AnswerPathOrNullAndPassArgumentsThrough) {
  Fake fake;
  shell::Services services;
  shell::App app(services);
  app.dialogs = &fake;
  // The embedded quotes make the test prove escaping: the answer must be a JSON string literal,
  // with each inner quote written as \".
  fake.path = "/home/ann/\"quoted\".csv";
  EXPECT_EQ(call(app, "open_file_dialog", "{}"), R"("/home/ann/\"quoted\".csv")");
  EXPECT_EQ(
      call(
          app, "save_file_dialog",
          R"({"defaultPath":"report.pdf","filters":[{"name":"PDF","extensions":["pdf"]},{"name":"All","extensions":["*"]}]})"),
      R"("/home/ann/\"quoted\".csv")");
  ASSERT_EQ(fake.shown.size(), 2u);
  // A bare file name fills only initial_name and leaves the starting folder unset.
  EXPECT_EQ(fake.shown[1].request.initial_name, "report.pdf");
  EXPECT_EQ(fake.shown[1].request.starting_folder, std::nullopt);
  ASSERT_EQ(fake.shown[1].request.filters.size(), 2u);
  EXPECT_EQ(fake.shown[1].request.filters[0].name, "PDF");
  EXPECT_EQ(fake.shown[1].request.filters[1].extensions, std::vector<std::string>{"*"});

  fake.answer = Fake::Answer::Cancel;
  // Explicit nulls must be accepted like absent keys, and a cancelled dialog is a success carrying
  // null, not an error.
  for (auto name : {"open_file_dialog", "open_excel_file_dialog", "select_folder_dialog", "save_file_dialog"})
    EXPECT_EQ(call(app, name, R"({"defaultPath":null,"filters":null})"), "null") << name;
  EXPECT_EQ(fake.shown.back().request.filters.size(), 0u);

  // Unlike Cancel, Drop must surface as an error, worded "folder dialog" or "file dialog" to match
  // the command.
  fake.answer = Fake::Answer::Drop;
  EXPECT_EQ(call(app, "select_folder_dialog", R"({"defaultPath":"/data"})"),
            "err:Failed to receive folder dialog result");
  EXPECT_EQ(fake.shown.back().request.starting_folder, "/data");
  EXPECT_EQ(call(app, "open_excel_file_dialog", "{}"), "err:Failed to receive file dialog result");
}

TEST(DialogCommands, WithoutAWindowTheyFailClearly) {
  shell::Services services;
  shell::App headless(services);  // no main loop, no dialog service attached
  // The usual failure prefix stays, with the reason appended after a colon.
  EXPECT_EQ(call(headless, "open_file_dialog", "{}"),
            "err:Failed to receive file dialog result: no program window is open to show the dialog");
  EXPECT_EQ(call(headless, "select_folder_dialog", "{}"),
            "err:Failed to receive folder dialog result: no program window is open to show the dialog");
}
