#include "shell/event_batches.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/patience.h"
#include "support/rationed_threads.h"

using namespace kv;
using namespace kv::shell;
using namespace std::chrono_literals;

namespace {

// What reached the page: each batch as the names of its events.
struct Delivered {
  std::mutex mu;
  std::vector<std::vector<std::string>> batches;

  BatchedEvents::Deliver sink() {
    return [this](std::vector<QueuedEvent>& batch) {
      std::vector<std::string> names;
      for (const auto& e : batch) names.push_back(e.first + "=" + e.second);
      std::lock_guard lk(mu);
      batches.push_back(std::move(names));
    };
  }
  std::vector<std::vector<std::string>> seen() {
    std::lock_guard lk(mu);
    return batches;
  }
  std::vector<std::string> flat() {
    std::vector<std::string> all;
    for (const auto& b : seen()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back("progress=" + std::to_string(i));
  return v;
}

// A window no test outlasts: what is handed on within it was handed on by the first event or a flush.
constexpr auto kLongWindow = std::chrono::hours(1);

}  // namespace

TEST(BatchedEvents, FirstEventGoesAtOnceTheRestTogetherInOrderOnFlush) {
  Delivered page;
  BatchedEvents events(page.sink(), parallel::system_threads(), kLongWindow);
  events.emit("progress", "0");
  ASSERT_TRUE(test::eventually([&] { return page.seen().size() == 1; })) << "a lone event waits for a next one";
  for (int i = 1; i < 500; ++i) events.emit("progress", std::to_string(i));
  events.flush();
  const auto batches = page.seen();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], numbered(0, 1));
  EXPECT_EQ(batches[1], numbered(1, 500));
}

TEST(BatchedEvents, ManyShortWindowsKeepEveryEventInOrder) {
  Delivered page;
  {
    BatchedEvents events(page.sink(), parallel::system_threads(), 1ms);
    for (int i = 0; i < 20000; ++i) events.emit("progress", std::to_string(i));
  }  // what is still queued goes before the destructor returns
  EXPECT_EQ(page.flat(), numbered(0, 20000));
}

TEST(BatchedEvents, WithoutItsThreadEachEventGoesAsEmitted) {
  Delivered page;
  test::RationedThreads none(0);
  BatchedEvents events(page.sink(), none, kLongWindow);
  events.emit("progress", "0");
  events.emit("progress", "1");
  EXPECT_EQ(page.seen(), (std::vector<std::vector<std::string>>{numbered(0, 1), numbered(1, 2)}));
}

// A command's events are all on the page before its answer, with no wait for the window to end.
TEST(BatchedEvents, AnswerFollowsEveryEventItsCommandEmitted) {
  Delivered page;
  BatchedEvents events(page.sink(), parallel::system_threads(), kLongWindow);
  Services services;
  App app(services);
  app.events = &events;
  Dispatcher dispatcher(app, services.tasks);
  for (const Kind kind : {Kind::Sync, Kind::Async}) {
    SCOPED_TRACE(kind == Kind::Sync ? "sync" : "async");
    const std::size_t before = page.flat().size();
    const Command cmd{"emits_then_answers", kind, [](const Args&, App& a) -> Reply {
                        for (int i = 0; i < 300; ++i) a.emit("progress", std::to_string(i));
                        return Reply("null");
                      }};
    std::promise<std::size_t> on_page_at_answer;
    dispatcher.run(cmd, json::Value(json::Object{}), [&](Reply) { on_page_at_answer.set_value(page.flat().size()); });
    auto got = on_page_at_answer.get_future();
    ASSERT_EQ(got.wait_for(test::patience(10s)), std::future_status::ready);
    EXPECT_EQ(got.get() - before, 300u);
    services.tasks.wait_idle();
  }
  const auto all = page.flat();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 300, all.end()), numbered(0, 300));
}

// An answer's flush can take an event from the queue after the event woke the thread and before
// the thread looked: the thread must still wake for the next event, not leave it queued until the
// next answer (under load an upload's first progress then reached the page only with the upload's
// end).
TEST(BatchedEvents, AnEventAfterAFlushThatTookTheQueueStillGoesOnItsOwn) {
  Delivered page;
  // No window: the thread waits for the next event again as soon as it has handed one on.
  BatchedEvents events(page.sink(), parallel::system_threads(), 0ms);
  int emitted = 0;
  for (int round = 0; round < 50; ++round) {
    // Flushed at once, mostly before the thread this event woke has looked at the queue.
    events.emit("progress", std::to_string(emitted++));
    events.flush();
    // Time for the woken thread to find the queue empty, as it has between an answer and the
    // next event; the verdict does not depend on how long it takes.
    std::this_thread::sleep_for(1ms);
    events.emit("progress", std::to_string(emitted++));
    ASSERT_TRUE(test::eventually([&] { return page.flat().size() == static_cast<std::size_t>(emitted); }))
        << "round " << round << ": an event emitted with no answer after it stays queued";
  }
  EXPECT_EQ(page.flat(), numbered(0, emitted));
}
