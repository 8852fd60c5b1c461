// The CPU pool: one set of threads for the whole process, `cpu_threads()` of them at work at once,
// on which everything that keeps processors busy runs (the exports' block conversions and writes,
// the archive's compression, the scans of large files). Work that runs at the same time shares it,
// so the process never keeps more threads busy than it may use: a thread that hands work to the
// pool and takes part in it (a pipeline's caller, `for_each_index`) counts as one of them. A pool
// thread with nothing to do sleeps until work is handed over; none spins. Nothing that waits on a
// driver, a server or the network runs here: such waits have threads of their own (blocking.h).
// The process's pool starts its threads through the system's starter; a test builds a pool of its
// own on a starter of its own and runs work on it. Any thread may call; each call blocks until the
// work it handed over has ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "parallel/thread_start.h"

namespace kv::parallel {

// A set of CPU threads started through one starter, `cpu_threads()` of them at work at once. The
// pipelines, `for_each_index` and helper groups started inside work that runs on a pool (a pool
// thread's job, or `run`'s `f`) run on that pool; started anywhere else, on the process's.
class CpuPool {
 public:
  // A pool of its own (a test's). The destructor waits for its threads to leave: no work may still
  // run on it.
  explicit CpuPool(const ThreadStarter& starter);
  CpuPool(const CpuPool&) = delete;
  CpuPool& operator=(const CpuPool&) = delete;
  ~CpuPool();

  // The process's, on the system's starter: made on first use and never destroyed, as work may
  // still run on it while the process ends.
  static CpuPool& process();

  // Runs `f` where the work it starts has `threads` threads of this pool at most: its shared
  // places when `threads` is 0 or the pool's own count, else places of its own, that many at most.
  void run(unsigned threads, const std::function<void()>& f);

  class Threads;

 private:
  friend class JobGroup;
  std::unique_ptr<Threads> threads_;
};

// The threads work gets when it asks for `wanted` (0: as many as the process may use).
unsigned threads_for(unsigned wanted);

// Runs `f` where the work it starts (ordered pipelines, `for_each_index`) has `threads` threads
// at most (one thread against several, as tests and benchmarks compare them): `CpuPool::run` of
// the pool the calling thread works on, else of the process's.
void run_on_pool(unsigned threads, const std::function<void()>& f);

// Calls `f(i)` for every i in [0, n), at most `threads` (0: the pool's count) at once, the caller
// among them; returns once every call has returned. `f` must not throw.
void for_each_index(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& f);

// Helpers handed to the pool by work that takes part itself and waits for them (a pipeline): each
// job runs once on a pool thread, unless the group is closed first. `close` (and the destructor)
// drops the jobs that have not started and waits for those that have, so a job that found no
// thread free never holds up the work that asked for it. `run` answers false when the pool has no
// thread and the system refused one: the job is dropped, and the work goes on without that
// helper. Used inside `run_on_pool`, whose limit the jobs share. Jobs must not throw.
class HelperGroup {
 public:
  HelperGroup();
  HelperGroup(const HelperGroup&) = delete;
  HelperGroup& operator=(const HelperGroup&) = delete;
  ~HelperGroup();
  [[nodiscard]] bool run(std::function<void()> job);
  void close();

  struct Share;

 private:
  std::shared_ptr<Share> share_;
};

// Jobs handed to the shared pool one at a time by a thread that is none of its own and goes on
// meanwhile (the archive's writer, which compresses blocks ahead of itself and writes them in
// order). Each job runs once, on one of the pool's threads at one of its shared places, or on the
// caller's, inside `run`, when the pool has no thread and the system refused one; `wait` (and the
// destructor) returns once every job handed over so far has ended. Jobs must not throw.
class JobGroup {
 public:
  // On `pool`: the process's, unless a test gives its own.
  explicit JobGroup(CpuPool& pool = CpuPool::process()) : pool_(pool) {}
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;
  ~JobGroup();
  void run(std::function<void()> job);
  void wait();

 private:
  CpuPool& pool_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
};

}  // namespace kv::parallel
