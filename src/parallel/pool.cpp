#include "parallel/pool.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <new>
#include <utility>

#include "parallel/cpu_budget.h"
#include "parallel/thread_start.h"

namespace kv::parallel {

namespace {

// How many threads may be at work at once on one kind of work of one pool: its shared count, or
// the count a run asked for of its own. A thread takes a place before it works and gives it back
// after; one that finds none free sleeps until one is given back.
class Budget {
 public:
  Budget(unsigned places, CpuPool::Threads& pool) : pool(pool), free_(places) {}
  void take() {
    std::unique_lock lk(mu_);
    freed_.wait(lk, [&] { return free_ > 0; });
    --free_;
  }
  void give() {
    {
      std::lock_guard lk(mu_);
      ++free_;
    }
    freed_.notify_one();
  }

  // The threads the work of these places runs on.
  CpuPool::Threads& pool;

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  unsigned free_;
};

// The places the calling thread holds one of while it works (none outside the pool's work), and
// whether it is the caller of a run that took that place itself.
thread_local std::shared_ptr<Budget> held_budget;

struct Job {
  std::shared_ptr<Budget> budget;
  std::function<void()> run;
};

}  // namespace

// A pool's threads: started as jobs wait with no thread free to take them, then kept, each
// sleeping on the condition while there is no job. A job runs once its thread has a place in the
// job's budget; a thread waiting for a place holds none, so the threads at work never outnumber
// the places, and a job that holds a place never waits for another.
// A thread the starter refuses leaves the pool with the threads it has: the job waits for one of
// them, and only when there is none is it handed back (`post` answers false).
class CpuPool::Threads {
 public:
  Threads(const ThreadStarter& starter, CpuPool& owner)
      : owner(owner), shared(std::make_shared<Budget>(cpu_threads(), *this)), starter_(starter) {}

  // Once no work runs on the pool: its threads leave.
  ~Threads() {
    std::unique_lock lk(mu_);
    closing_ = true;
    ready_.notify_all();
    left_.wait(lk, [&] { return started_ == 0; });
  }

  // The threads the calling thread's work runs on.
  static Threads& current() { return held_budget ? held_budget->pool : *process().threads_; }

  bool post(Job job) {
    std::unique_lock lk(mu_);
    try {
      jobs_.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
      return false;  // memory refused as a thread is: the work goes on without this job's thread
    }
    if (jobs_.size() > idle_ && started_ < most_) {
      ++started_;
      if (starter_.start([this] { loop(); }, kPoolThreadStack)) return true;
      --started_;
      if (started_ == 0) {
        jobs_.pop_back();
        return false;
      }
    }
    lk.unlock();
    ready_.notify_one();
    return true;
  }

  CpuPool& owner;
  // The places work started on the pool shares.
  const std::shared_ptr<Budget> shared;

 private:
  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lk(mu_);
        ++idle_;
        ready_.wait(lk, [&] { return !jobs_.empty() || closing_; });
        --idle_;
        if (jobs_.empty()) {
          if (--started_ == 0) left_.notify_all();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.budget->take();
      held_budget = job.budget;
      job.run();
      held_budget.reset();
      job.budget->give();
    }
  }

  const ThreadStarter& starter_;
  std::mutex mu_;
  std::condition_variable ready_, left_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  unsigned started_ = 0;
  bool closing_ = false;  // destroyed: idle threads leave
  // Enough for the shared places, runs of their own beside them and threads waiting for places.
  const unsigned most_ = 2 * cpu_threads() + 16;
};

CpuPool::CpuPool(const ThreadStarter& starter) : threads_(std::make_unique<Threads>(starter, *this)) {}

CpuPool::~CpuPool() = default;

CpuPool& CpuPool::process() {
  static auto* pool = new CpuPool(system_threads());
  return *pool;
}

void CpuPool::run(unsigned threads, const std::function<void()>& f) {
  const unsigned n = threads_for(threads);
  std::shared_ptr<Budget> budget = n == cpu_threads() ? threads_->shared : std::make_shared<Budget>(n, *threads_);
  if (held_budget == budget) {  // already at work on the shared places: no second place
    f();
    return;
  }
  // The place is given back and the thread's budget restored however `f` ends.
  struct Held {
    std::shared_ptr<Budget> outer;
    ~Held() {
      held_budget->give();
      held_budget = std::move(outer);
    }
  };
  budget->take();
  const Held held{std::exchange(held_budget, budget)};
  f();
}

namespace {

// The budget of work started on this thread: the one it holds a place in, else the process's
// shared one.
std::shared_ptr<Budget> current_budget() { return held_budget ? held_budget : CpuPool::Threads::current().shared; }

}  // namespace

unsigned threads_for(unsigned wanted) { return wanted ? wanted : cpu_threads(); }

void run_on_pool(unsigned threads, const std::function<void()>& f) {
  CpuPool::Threads::current().owner.run(threads, f);
}

void for_each_index(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& f) {
  const std::size_t workers = std::min<std::size_t>(threads_for(threads), n);
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  run_on_pool(threads, [&] {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) f(i);
    };
    HelperGroup group;
    // The caller takes indices too: a helper the pool cannot give leaves its share to it.
    for (std::size_t k = 1; k < workers && group.run(work); ++k) {
    }
    work();
    group.close();
  });
}

struct HelperGroup::Share {
  std::mutex mu;
  std::condition_variable ended;
  std::size_t running = 0;
  bool closed = false;
};

HelperGroup::HelperGroup() : share_(std::make_shared<Share>()) {}

HelperGroup::~HelperGroup() { close(); }

bool HelperGroup::run(std::function<void()> job) {
  auto budget = current_budget();
  auto& pool = budget->pool;
  return pool.post({std::move(budget), [share = share_, job = std::move(job)] {
                      {
                        std::lock_guard lk(share->mu);
                        if (share->closed) return;
                        ++share->running;
                      }
                      job();
                      std::lock_guard lk(share->mu);
                      if (--share->running == 0) share->ended.notify_all();
                    }});
}

void HelperGroup::close() {
  std::unique_lock lk(share_->mu);
  share_->closed = true;
  share_->ended.wait(lk, [&] { return share_->running == 0; });
}

JobGroup::~JobGroup() { wait(); }

void JobGroup::run(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  auto finish = [this] {
    std::lock_guard lk(mu_);
    if (--pending_ == 0) idle_.notify_all();
  };
  // The job is kept out here so that one the pool hands back still runs, on this thread.
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  if (auto& pool = *pool_.threads_; pool.post({pool.shared, [shared, finish] {
                                                 (*shared)();
                                                 finish();
                                               }}))
    return;
  (*shared)();
  finish();
}

void JobGroup::wait() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return pending_ == 0; });
}

}  // namespace kv::parallel
