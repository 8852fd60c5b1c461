// The CPU pool: work handed over from several threads at once, and work started from inside the
// pool's own work, all ends with every item done once; the threads at work never outnumber the
// threads the process may use; a helper that finds no thread free never holds up the work that
// asked for it; and the pool's threads use no processor time once the work has ended.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "parallel/cpu_budget.h"
#include "parallel/ordered_pipeline.h"
#include "parallel/pool.h"

using namespace kv::parallel;

namespace {

// The most threads seen inside `f` at once.
struct BusyCount {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    for (int m = most.load(); n > m && !most.compare_exchange_weak(m, n);) {
    }
  }
  void leave() { --now; }
};

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace

// Several callers at once, each also starting work from inside its items (as a pipeline's step
// may scan a range on the pool): every item of every level runs exactly once, and no more threads
// than the process may use are ever at work together.
TEST(CpuPool, CallersAtOnceAndWorkInsideWorkShareThePool) {
  constexpr int kCallers = 4, kOuter = 12, kInner = 8;
  std::vector<std::atomic<int>> done(kCallers * kOuter * kInner);
  BusyCount busy;
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for_each_index(kOuter, 0, [&](std::size_t o) {
        for_each_index(kInner, 0, [&](std::size_t i) {
          busy.enter();
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          ++done[(c * kOuter + o) * kInner + i];
          busy.leave();
        });
      });
    });
  for (auto& t : callers) t.join();
  for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), 1) << "item " << i;
  EXPECT_LE(busy.most.load(), static_cast<int>(cpu_threads()));
}

// Pipelines on the shared pool and on threads of their own, run from several threads at once,
// each consume all their blocks in order.
TEST(CpuPool, PipelinesAtOnceEachEndInOrder) {
  std::vector<std::thread> runs;
  std::vector<std::vector<int>> consumed(6);
  for (int r = 0; r < 6; ++r)
    runs.emplace_back([&, r] {
      int next = 0;
      BlockStages<int, int> s;
      s.produce = [&](int& b) -> std::expected<bool, std::string> {
        if (next == 60) return false;
        b = next++;
        return true;
      };
      s.convert = [](const int& b, int& out) -> std::expected<void, std::string> {
        std::this_thread::sleep_for(std::chrono::microseconds((b % 5) * 100));
        out = b * 2;
        return {};
      };
      s.consume = [&](int& b, int& out) -> std::expected<void, std::string> {
        if (out != b * 2) return std::unexpected("block " + std::to_string(b) + " not converted");
        consumed[r].push_back(b);
        return {};
      };
      auto ran = run_block_pipeline(s, BlockPipelineOptions{.threads = r % 3 == 0 ? 3u : 0u});
      EXPECT_TRUE(ran) << (ran ? "" : ran.error());
    });
  for (auto& t : runs) t.join();
  std::vector<int> all(60);
  for (int i = 0; i < 60; ++i) all[i] = i;
  for (const auto& c : consumed) EXPECT_EQ(c, all);
}

// With every place of its run taken by the caller itself, a helper cannot start: closing the group
// drops it rather than waiting for it, and it never runs later either.
TEST(CpuPool, HelperThatFindsNoThreadFreeIsDropped) {
  std::atomic<bool> ran{false};
  run_on_pool(1, [&] {
    HelperGroup group;
    EXPECT_TRUE(group.run([&] { ran = true; }));
    group.close();
  });
  // The pool thread that held the helper gets the place now and must find the group closed.
  for_each_index(64, 0, [](std::size_t) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran.load());
}

// Once parallel work has ended the pool's threads sleep: the process uses (next to) no processor
// time while it waits, however many threads the work used.
TEST(CpuPool, IdleThreadsDoNotSpin) {
  std::atomic<std::uint64_t> sum{0};
  for (int round = 0; round < 3; ++round)
    for_each_index(256, 0, [&](std::size_t i) {
      std::uint64_t x = i;
      for (int k = 0; k < 20000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      sum += x;
    });
  const double before = process_cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double idle = process_cpu_seconds() - before;
  EXPECT_LT(idle, 0.03) << "processor time used while no work was running (checksum " << sum.load() << ")";
}
