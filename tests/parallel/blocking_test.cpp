// The place for blocking waits: every job gets a thread of its own at once, also when idle threads
// are left from earlier jobs, so that a job that waits never holds up another.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <vector>

#include "parallel/blocking.h"

using namespace kv::parallel;
using namespace std::chrono_literals;

TEST(Blocking, EveryJobGetsAThreadAtOnce) {
  // Each job waits until all of its round have started: jobs that shared a thread would never end.
  for (int jobs : {1, 6, 3}) {
    std::latch all(jobs);
    std::vector<std::future<int>> answers;
    for (int i = 0; i < jobs; ++i)
      answers.push_back(run_blocking([&all, i] {
        all.arrive_and_wait();
        return i;
      }));
    for (int i = 0; i < jobs; ++i) {
      ASSERT_EQ(answers[static_cast<std::size_t>(i)].wait_for(20s), std::future_status::ready) << jobs << " jobs";
      EXPECT_EQ(answers[static_cast<std::size_t>(i)].get(), i);
    }
  }
  EXPECT_TRUE(wait_blocking_idle(20s));
}
