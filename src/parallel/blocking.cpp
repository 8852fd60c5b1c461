#include "parallel/blocking.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "core/os_error.h"

namespace kv::parallel {

namespace {

// How long the end of the process waits in all for jobs still running, and how long an idle thread
// is kept for the next job.
constexpr auto kWaitAtExit = std::chrono::seconds(10);
constexpr auto kIdleKept = std::chrono::seconds(30);

// The process's blocking threads (a forked child's own, in the child).
BlockingThreads* g_process = nullptr;

}  // namespace

// The process's is never destroyed: its threads may be ending while the process ends. A child
// forked from the process has none of its threads, only a copy of its counts and of waits under
// way: the child starts with blocking threads of its own (the copy is left as it is), and the fork
// waits until no thread is inside their lock, so that the copy is never taken half-way through a
// change.
BlockingThreads& BlockingThreads::process() {
  static const bool made = [] {
    g_process = new BlockingThreads(system_threads(), true, true);
    ::pthread_atfork([] { g_process->mu_.lock(); }, [] { g_process->mu_.unlock(); },
                     [] { g_process = new BlockingThreads(system_threads(), true, false); });
    return true;
  }();
  (void)made;
  return *g_process;
}

// The TLS library that the database clients and the HTTP client share registers its own clean-up
// for the end of the process the first time it is used, and for a job that first use may come
// after the wait below was registered, so that its clean-up would run first, under the job. It is
// started here, before any job, without that clean-up (the end of the process frees its memory as
// it does everything else); when it was started already, its clean-up was registered before the
// wait and so runs after it. (A forked child's threads skip this: the library was started in the
// parent.)
BlockingThreads::BlockingThreads(const ThreadStarter& starter, bool waited_at_exit, bool start_tls)
    : starter_(starter), waited_at_exit_(waited_at_exit) {
  if (start_tls) (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

BlockingThreads::~BlockingThreads() {
  std::unique_lock lk(mu_);
  closing_ = true;
  work_.notify_all();
  done_.wait(lk, [&] { return threads_ == 0; });
}

std::expected<void, std::string> BlockingThreads::start(std::move_only_function<void()> job, AtExit at_exit) {
  std::unique_lock lk(mu_);
  // A thread for every job: one is started unless an idle one is left for this job. A job the
  // system refuses a thread for is not run: it may wait on others, which may wait on it.
  if (queue_.size() >= idle_) {
    if (auto started = starter_.start([this] { work(); }, kPoolThreadStack); !started) return started;
    ++threads_;  // under the lock the new thread takes first
  }
  // Each time work starts after a quiet spell, the wait at exit is registered again, so that it
  // runs before the teardown of whatever was set up before this work (the handlers of exit run
  // last registered first). The waits share one deadline, set by the first of them to run.
  const bool waited = at_exit == AtExit::Wait;
  try {
    queue_.push_back({std::move(job), waited});
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_error_message(ENOMEM));  // a thread started for it waits for the next job
  }
  if (waited) {
    if (running_ == 0 && waited_at_exit_) std::atexit(wait_at_exit);
    ++running_;
  }
  work_.notify_one();
  return {};
}

bool BlockingThreads::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return done_.wait_for(lk, limit, [&] { return running_ == 0; });
}

void BlockingThreads::wait_at_exit() {
  auto& pool = process();
  std::unique_lock lk(pool.mu_);
  if (!pool.exit_deadline_) pool.exit_deadline_ = std::chrono::steady_clock::now() + kWaitAtExit;
  (void)pool.done_.wait_until(lk, *pool.exit_deadline_, [&] { return pool.running_ == 0; });
}

void BlockingThreads::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woke = work_.wait_for(lk, kIdleKept, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (!woke || queue_.empty()) break;
    }
    auto [job, waited] = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    job();
    job = nullptr;  // what the job holds goes before it counts as done
    lk.lock();
    if (waited && --running_ == 0) done_.notify_all();
  }
  if (--threads_ == 0 && closing_) done_.notify_all();
}

std::expected<void, std::string> start_blocking(std::move_only_function<void()> job, AtExit at_exit) {
  return BlockingThreads::process().start(std::move(job), at_exit);
}

bool wait_blocking_idle(std::chrono::milliseconds limit) { return BlockingThreads::process().wait_idle(limit); }

}  // namespace kv::parallel
