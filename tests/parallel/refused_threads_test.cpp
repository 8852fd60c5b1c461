// Parallel work when threads are refused (the address space short, the limit of threads reached):
// a refused thread is an error its caller answers, never an exception; a blocking job that gets no
// thread is not run; the CPU pool's work runs on with the threads it has, its caller's at the
// least, and comes out the same. The pools here are the tests' own, on a starter that refuses.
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
#include "support/rationed_threads.h"

using namespace kv::parallel;
using kv::test::RationedThreads;
using namespace std::chrono_literals;

namespace {

// A body that says whether it ran, and whether it was dropped.
struct Watched {
  std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
  ThreadBody body() {
    return [ran = ran] { *ran = true; };
  }
};

}  // namespace

// The system's own refusal: a stack larger than the address space can hold cannot be mapped, so
// the thread is refused, with the system's reason, and its body is dropped unrun.
TEST(RefusedThreads, ARefusedThreadIsAnErrorAndItsBodyNeverRuns) {
  Watched w;
  auto r = system_threads().start(w.body(), std::size_t{1} << 50);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the system refused a thread: Resource temporarily unavailable");
  EXPECT_EQ(w.ran.use_count(), 1) << "the refused body is still held";
  EXPECT_FALSE(w.ran->load());
  std::latch done(1);
  ASSERT_TRUE(system_threads().start([&] { done.count_down(); }));
  done.wait();
}

// A thread asked for with a stack of its own size (the start-up's, which builds the application
// context) runs with at least that stack, larger than the system's usual default, so that the
// default would not do.
TEST(RefusedThreads, AThreadWithAStackOfItsOwnSizeStartsAtTheSamePlace) {
  constexpr std::size_t kStack = 16u * 1024 * 1024;
  auto stack = std::make_shared<std::promise<std::size_t>>();
  auto told = stack->get_future();
  ASSERT_TRUE(system_threads().start(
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

// Blocking jobs are started until the threads have no idle one left for the next and the starter
// refuses one: that job is refused and never runs, and those that got threads end as ever. Once
// they have ended their threads, kept idle, take new jobs with no thread to be started.
TEST(RefusedThreads, ABlockingJobRefusedAThreadIsNotRun) {
  constexpr int kAllowed = 3;
  RationedThreads starter(kAllowed);
  std::atomic<int> refused_ran{0};
  {
    BlockingThreads threads(starter);
    std::promise<void> gate;
    const std::shared_future<void> open = gate.get_future().share();
    std::vector<std::future<int>> running;
    std::latch entered(kAllowed);
    for (int i = 0; i < kAllowed; ++i) {
      auto job = std::make_shared<std::packaged_task<int()>>([open, i, &entered] {
        entered.count_down();
        open.wait();
        return i;
      });
      running.push_back(job->get_future());
      ASSERT_TRUE(threads.start([job] { (*job)(); }));
    }
    entered.wait();  // each on a thread of its own, none idle
    auto refused = threads.start([&] { ++refused_ran; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RationedThreads::refusal());
    gate.set_value();
    for (int i = 0; i < kAllowed; ++i) {
      ASSERT_EQ(running[i].wait_for(kv::test::patience(20s)), std::future_status::ready);
      EXPECT_EQ(running[i].get(), i);
    }
    ASSERT_TRUE(threads.wait_idle(kv::test::patience(20s)));

    std::latch reused(kAllowed);
    for (int i = 0; i < kAllowed; ++i) ASSERT_TRUE(threads.start([&] { reused.count_down(); }));
    reused.wait();
    EXPECT_TRUE(threads.wait_idle(kv::test::patience(20s)));
  }
  EXPECT_EQ(refused_ran.load(), 0);
  EXPECT_EQ(starter.refused(), 1u);
}

// The pipeline, the index loop and the job group come out as ever whether no helper can be had or
// a few: the caller's thread does the work the helpers would have shared, with the pool's threads
// that exist.
TEST(RefusedThreads, CpuWorkRunsOnWithTheThreadsItHas) {
  for (long allowed : {0L, 2L}) {
    SCOPED_TRACE(testing::Message() << allowed << " threads allowed");
    RationedThreads starter(allowed);
    CpuPool pool(starter);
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
    std::vector<int> marks(1000, 0);
    pool.run(0, [&] {
      for (unsigned threads : {0u, 4u}) {
        next = 0;
        consumed.clear();
        ASSERT_TRUE(run_block_pipeline(stages, {0, threads}));
        std::vector<int> want(300);
        for (int i = 0; i < 300; ++i) want[static_cast<std::size_t>(i)] = 2 * i;
        EXPECT_EQ(consumed, want) << threads << " threads";
      }
      for_each_index(marks.size(), 8, [&](std::size_t i) { marks[i] = 1; });
    });
    EXPECT_EQ(std::accumulate(marks.begin(), marks.end(), 0), 1000);

    std::atomic<int> jobs{0};
    {
      JobGroup group(pool);
      for (int i = 0; i < 50; ++i) group.run([&] { ++jobs; });
      group.wait();
    }
    EXPECT_EQ(jobs.load(), 50);
    EXPECT_GT(starter.refused(), 0u) << "the pool never asked for more threads than it was allowed";
  }
}
