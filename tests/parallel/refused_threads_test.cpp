// Parallel work when the system refuses threads (the address space short, the limit of threads
// reached): a refused thread is an error its caller answers, never an exception; a blocking job
// that gets no thread is not run; the CPU pool's work runs on with the threads it has, its caller's
// at the least, and comes out the same.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <numeric>
#include <vector>

#include "parallel/blocking.h"
#include "parallel/ordered_pipeline.h"
#include "parallel/pool.h"
#include "parallel/thread_start.h"
#include "support/patience.h"
#include "support/refused_threads.h"

using namespace kv::parallel;
using kv::test::RefusedThreads;
using namespace std::chrono_literals;

TEST(RefusedThreads, ARefusedThreadIsAnErrorAndItsBodyNeverRuns) {
  RefusedThreads refuse(0);
  std::atomic<bool> ran{false};
  auto r = start_thread([&] { ran = true; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the system refused a thread: Resource temporarily unavailable");
  EXPECT_EQ(refuse.refused(), 1u);
  refuse.allow(1);
  std::latch done(1);
  ASSERT_TRUE(start_thread([&] { done.count_down(); }));
  done.wait();
  EXPECT_FALSE(ran.load());
}

// A thread asked for with a stack of its own size (the start-up's, which builds the application
// context) is started at the same place: it runs with at least that stack (larger than the
// system's usual default, so that the default would not do), and a refusal reaches it too.
TEST(RefusedThreads, AThreadWithAStackOfItsOwnSizeStartsAtTheSamePlace) {
  constexpr std::size_t kStack = 16u * 1024 * 1024;
  {
    RefusedThreads refuse(0);
    std::atomic<bool> ran{false};
    auto r = start_thread([&] { ran = true; }, kStack);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RefusedThreads::refusal());
    EXPECT_EQ(refuse.refused(), 1u);
    EXPECT_FALSE(ran.load());
  }
  auto stack = std::make_shared<std::promise<std::size_t>>();
  auto told = stack->get_future();
  ASSERT_TRUE(start_thread(
      [stack] {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        }
        stack->set_value(size);
      },
      kStack));
  EXPECT_GE(told.get(), kStack);
}

// Blocking jobs are started until the pool has no idle thread left for the next: that one is
// refused and never runs, and those that got threads end as ever.
TEST(RefusedThreads, ABlockingJobRefusedAThreadIsNotRun) {
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::vector<std::future<int>> running;
  std::atomic<int> refused_ran{0};
  {
    RefusedThreads refuse(0);
    for (int i = 0;; ++i) {
      ASSERT_LT(i, 10'000) << "no job was ever refused";
      auto f = run_blocking([open, i] {
        open.wait();
        return i;
      });
      if (!f) {
        EXPECT_EQ(f.error(), RefusedThreads::refusal());
        EXPECT_FALSE(start_blocking([&] { ++refused_ran; }));
        break;
      }
      running.push_back(std::move(*f));
    }
    gate.set_value();
    for (std::size_t i = 0; i < running.size(); ++i) {
      ASSERT_EQ(running[i].wait_for(kv::test::patience(20s)), std::future_status::ready);
      EXPECT_EQ(running[i].get(), static_cast<int>(i));
    }
    EXPECT_TRUE(wait_blocking_idle(kv::test::patience(20s)));
  }
  EXPECT_EQ(refused_ran.load(), 0);
}

// The pipeline, the index loop and the job group come out as ever when no helper can be had: the
// caller's thread does the work the helpers would have shared (or the pool's threads that exist).
TEST(RefusedThreads, CpuWorkRunsOnWithTheThreadsItHas) {
  RefusedThreads refuse(0);
  struct Block {
    int n = 0;
  };
  int next = 0;
  std::vector<int> consumed;
  BlockStages<Block, int> stages;
  stages.produce = [&](Block& b) -> std::expected<bool, std::string> {
    if (next == 300) return false;
    b.n = next++;
    return true;
  };
  stages.convert = [](const Block& b, int& out) -> std::expected<void, std::string> {
    out = b.n * 2;
    return {};
  };
  stages.consume = [&](Block&, int& out) -> std::expected<void, std::string> {
    consumed.push_back(out);
    return {};
  };
  for (unsigned threads : {0u, 4u}) {
    next = 0;
    consumed.clear();
    ASSERT_TRUE(run_block_pipeline(stages, {0, threads}));
    std::vector<int> want(300);
    for (int i = 0; i < 300; ++i) want[static_cast<std::size_t>(i)] = 2 * i;
    EXPECT_EQ(consumed, want) << threads << " threads";
  }

  std::vector<int> marks(1000, 0);
  for_each_index(marks.size(), 8, [&](std::size_t i) { marks[i] = 1; });
  EXPECT_EQ(std::accumulate(marks.begin(), marks.end(), 0), 1000);

  std::atomic<int> jobs{0};
  {
    JobGroup group;
    for (int i = 0; i < 50; ++i) group.run([&] { ++jobs; });
    group.wait();
  }
  EXPECT_EQ(jobs.load(), 50);
}
