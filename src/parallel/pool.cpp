#include "parallel/pool.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>

#include "parallel/cpu_budget.h"
#include "parallel/handover.h"

namespace kv::parallel {

namespace {

// Made on first use and never destroyed: work may still be running on it while the process ends.
// One of its slots is kept for a thread that joins from outside (the caller of a pipeline), the
// others are the library's worker threads; jobs handed over from outside (JobGroup) run on those
// (with a single slot, on one the library adds for them).
tbb::task_arena& shared_arena() {
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena(static_cast<int>(cpu_threads()), 1);
    a->initialize();
    return a;
  }();
  return *arena;
}

}  // namespace

unsigned threads_for(unsigned wanted) { return wanted ? wanted : cpu_threads(); }

void run_on_pool(unsigned threads, const std::function<void()>& f) {
  const unsigned n = threads_for(threads);
  if (n == cpu_threads()) {
    shared_arena().execute(f);
    return;
  }
  tbb::task_arena own(static_cast<int>(n));
  own.execute(f);
}

void for_each_index(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& f) {
  const std::size_t workers = std::min<std::size_t>(threads_for(threads), n);
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  int started = 0, ended = 0;  // the hand-overs to the pool's threads and back
  auto work = [&] {
    taken_over(&started);
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) f(i);
    handed_over(&ended);
  };
  handed_over(&started);
  run_on_pool(threads, [&] {
    tbb::task_group group;
    for (std::size_t k = 1; k < workers; ++k) group.run(work);
    work();
    group.wait();
  });
  taken_over(&ended);
}

JobGroup::~JobGroup() { wait(); }

void JobGroup::run(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  shared_arena().enqueue([this, job = std::move(job)] {
    job();
    std::lock_guard lk(mu_);
    if (--pending_ == 0) idle_.notify_all();
  });
}

void JobGroup::wait() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return pending_ == 0; });
}

}  // namespace kv::parallel
