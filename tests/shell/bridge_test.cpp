/*
 * Sends JSON messages to a Bridge as a page would and compares the envelope that comes back,
 * either {"ok":...} or {"err":...}. The harness wires services, app, dispatcher and bridge
 * together afresh for each test. Its send blocks until the first reply, then waits for the task
 * pool to go idle, so that a second reply would be counted. Events and dialog requests end in
 * recording fakes, which the tests read after send has returned.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "shell/services.h"
#include "shell/task_pool.h"

using namespace kv;
using namespace kv::shell;

namespace {

// The lock covers emit calls from different threads. Tests read seen without it, which works
// because send returns only once the pool is idle.
class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lk(mu);
    seen.emplace_back(std::string(event), std::move(payload));
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;
};

// Answers every dialog with a fixed path (or cancels), recording the request.
class FakeDialogs : public platform::DialogService {
 public:
  std::expected<void, std::string> show(platform::DialogKind kind, platform::DialogRequest req,
                                        platform::DialogDone done) override {
    last_kind = kind;
    last = std::move(req);
    // The answer is given before show returns, so the kind and the request must be recorded first.
    // An empty answer stands for a cancelled dialog.
    done(answer);
    return {};
  }
  std::optional<std::string> answer = "/home/u/a.csv";
  platform::DialogKind last_kind{};
  platform::DialogRequest last;
};

// Built on the first call and shared by the tests. Both objects are static, so the returned
// reference stays valid until the program ends.
const context::AppContext& ctx() {
  static context::AssetSet empty({}, {});
  static auto c = std::move(*context::generate_context(empty));
  return *c;
}

struct BridgeHarness {
  BridgeHarness() { app.events = &events; }
  // Sends one message from `page` and returns its envelope, checking it came exactly once.
  std::string send(const std::string& message, const std::string& page = "tabulo://localhost/index.html") {
    std::promise<std::string> p;
    auto f = p.get_future();
    int answers = 0;
    std::mutex mu;
    bridge.handle(message, page, "main", [&](std::string env) {
      std::lock_guard lk(mu);
      // A promise can be set only once and throws the second time, so later replies are only
      // counted.
      if (++answers == 1) p.set_value(std::move(env));
    });
    auto env = f.get();
    // The callback refers to locals of this function, so no task may still be running when it
    // returns.
    services.tasks.wait_idle();
    EXPECT_EQ(answers, 1) << message;
    return env;
  }
  // Order matters: each member is built from those above it and destroyed before them, so the
  // events outlive the pool that may emit to them.
  RecordingEvents events;
  kv::shell::Services services;
  App app{services};
  Dispatcher dispatcher{app, services.tasks};
  Bridge bridge{app, dispatcher, ctx()};
};

}  // namespace

TEST(Bridge, AnswersEveryMessageOnce) {
  BridgeHarness h;
  // The cases share one harness and run in order. The first listen gets id 1, which the unlisten
  // after it uses. Missing or null args are accepted where a command needs none.
  struct Case {
    const char* message;
    const char* envelope;
  } cases[] = {
      {R"({"cmd":"x","args":{}})", R"({"err":"Command x not found"})"},
      {R"({"cmd":"plugin:app|version"})", R"({"ok":"2.25.0"})"},
      {R"({"cmd":"plugin:app|name","args":null})", R"({"ok":"Kestrow Vantel Tabulo"})"},
      {R"({"cmd":"plugin:opener|open_url","args":{"url":"https://a.example"}})",
       R"({"err":"Command plugin:opener|open_url not allowed by ACL"})"},
      {R"({"cmd":"plugin:http|fetch"})", R"({"err":"Command plugin:http|fetch not allowed by ACL"})"},
      {R"({"cmd":"plugin:fs|read_file"})", R"({"err":"Command plugin:fs|read_file not found"})"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"export-progress","handler":0}})", R"({"ok":1})"},
      {R"({"cmd":"plugin:event|unlisten","args":{"event":"export-progress","eventId":1}})", R"({"ok":null})"},
      {R"({"cmd":"read_text_file","args":{}})",
       R"({"err":"invalid args `filePath` for command `read_text_file`: command read_text_file missing required key filePath"})"},
      {R"({"args":{}})", R"({"err":"invalid command message: missing command name"})"},
      {R"(not json)", R"({"err":"invalid command message"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.send(c.message), c.envelope) << c.message;
}

TEST(Bridge, RefusesPagesOfOtherOrigins) {
  BridgeHarness h;
  const std::string refused = R"({"err":"Commands are accepted only from the program's own pages"})";
  for (const char* page : {"https://evil.example/", "tabulo://localhost.evil/x", "tabulo://other/index.html",
                           "about:blank", "data:text/html,x", ""})
    EXPECT_EQ(h.send(R"({"cmd":"plugin:app|version"})", page), refused) << page;
  EXPECT_EQ(h.send(R"({"cmd":"plugin:app|version"})", "tabulo://localhost"), R"({"ok":"2.25.0"})");
}

TEST(Bridge, EmitReachesTheEventSink) {
  BridgeHarness h;
  EXPECT_EQ(h.send(R"({"cmd":"plugin:event|emit","args":{"event":"e2e","payload":{"rows":3}}})"), R"({"ok":null})");
  ASSERT_EQ(h.events.seen.size(), 1u);
  EXPECT_EQ(h.events.seen[0].first, "e2e");
  EXPECT_EQ(h.events.seen[0].second, R"({"rows":3})");
}

TEST(Bridge, OpenDialogThroughTheDialogService) {
  BridgeHarness h;
  FakeDialogs dialogs;
  // The harness leaves the dialog service unset, which the last test depends on.
  h.app.dialogs = &dialogs;
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|open","args":{"options":{}}})"), R"({"ok":"/home/u/a.csv"})");
  EXPECT_EQ(dialogs.last_kind, platform::DialogKind::PickFile);
  EXPECT_EQ(dialogs.last.title, "Kestrow Vantel Tabulo - Open File");
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|open","args":{"options":{"title":"Open CSV File"}}})"),
            R"({"ok":"/home/u/a.csv"})");
  EXPECT_EQ(dialogs.last.title, "Kestrow Vantel Tabulo - Open CSV File");

  // With multiple set, even a single path comes back as a list.
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true,
      "filters":[{"name":"Excel Files","extensions":["xlsx","xls"]}]}}})"),
            R"({"ok":["/home/u/a.csv"]})");
  ASSERT_EQ(dialogs.last.filters.size(), 1u);
  EXPECT_EQ(dialogs.last.filters[0].extensions, (std::vector<std::string>{"xlsx", "xls"}));

  // Cancelling is not an error: the page gets ok with null.
  dialogs.answer.reset();
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true,"defaultPath":"/srv"}}})"),
            R"({"ok":null})");
  EXPECT_EQ(dialogs.last_kind, platform::DialogKind::PickFolder);
  EXPECT_EQ(dialogs.last.starting_folder, "/srv");
  EXPECT_EQ(dialogs.last.title, "Kestrow Vantel Tabulo - Select Folder");
}

TEST(Bridge, WithoutAWindowDialogsFailCleanly) {
  BridgeHarness h;
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|open","args":{"options":{}}})"),
            R"({"err":"no program window is open to show the dialog"})");
  EXPECT_EQ(h.send(R"({"cmd":"plugin:dialog|confirm","args":{"message":"Sure?"}})"),
            R"({"err":"Message boxes are not available without a window"})");
}
