// The place for blocking waits: every job gets a thread of its own at once, also when idle threads
// are left from earlier jobs, so that a job that waits never holds up another.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "parallel/blocking.h"
#include "support/patience.h"

using namespace kv::parallel;
using namespace std::chrono_literals;

TEST(Blocking, EveryJobGetsAThreadAtOnce) {
  // Each job waits until all of its round have started: jobs that shared a thread would never end.
  for (int jobs : {1, 6, 3}) {
    std::latch all(jobs);
    std::vector<std::future<int>> answers;
    for (int i = 0; i < jobs; ++i)
      answers.push_back(*run_blocking([&all, i] {
        all.arrive_and_wait();
        return i;
      }));
    for (int i = 0; i < jobs; ++i) {
      ASSERT_EQ(answers[static_cast<std::size_t>(i)].wait_for(kv::test::patience(20s)), std::future_status::ready)
          << jobs << " jobs";
      EXPECT_EQ(answers[static_cast<std::size_t>(i)].get(), i);
    }
  }
  EXPECT_TRUE(wait_blocking_idle(kv::test::patience(20s)));
}

TEST(Blocking, AForkedChildRunsJobsOfItsOwn) {
  // Idle threads left in the parent, waiting on the pool: a child forked now has none of them, and
  // its jobs must still run (the child once waited for ever on the parent's copied waits).
  std::vector<std::future<int>> warm;
  for (int i = 0; i < 4; ++i) warm.push_back(*run_blocking([i] { return i; }));
  for (auto& w : warm) ASSERT_EQ(w.wait_for(kv::test::patience(20s)), std::future_status::ready);
  ASSERT_TRUE(wait_blocking_idle(kv::test::patience(20s)));

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 3; ++i) answers.push_back(*run_blocking([i] { return i + 1; }));
    int sum = 0;
    for (auto& a : answers) {
      if (a.wait_for(kv::test::patience(20s)) != std::future_status::ready) ::_exit(2);
      sum += a.get();
    }
    ::_exit(sum == 6 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child's jobs never ran";
}

// A job that lasts as long as the process (the telemetry shipper's loop, a wait on a child) is not
// waited for at the end of the process, whose wait counts the jobs as `wait_blocking_idle` does;
// one started as usual is.
TEST(Blocking, AJobLeftAtExitIsNotWaitedFor) {
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::latch left(1), waited(1);
  ASSERT_TRUE(start_blocking(
      [&left, open] {
        left.count_down();
        open.wait();
      },
      AtExit::Leave));
  left.wait();
  EXPECT_TRUE(wait_blocking_idle(0ms));
  ASSERT_TRUE(start_blocking([&waited, open] {
    waited.count_down();
    open.wait();
  }));
  waited.wait();
  EXPECT_FALSE(wait_blocking_idle(0ms));
  gate.set_value();
  EXPECT_TRUE(wait_blocking_idle(kv::test::patience(20s)));
}
