// The place for work that waits on a driver, a server or the network (a statement, a connection
// being opened, a count beside the rows, a cancel request, a login): threads of its own, never the
// CPU pool's, so a wait never holds a thread that CPU work could use. Each job gets a thread at
// once (idle ones are kept a while and reused), so one job that waits never holds up another.
// Jobs still running when the process ends are waited for (a while) before static objects and
// libraries are torn down under them: a job that is given up (an abandoned count) must still end
// by itself, which a cancel request brings about. A job that lasts as long as the process (the
// telemetry shipper's loop, the wait for a child that may outlive it) is started as one the end
// does not wait for. The process's blocking threads start theirs through the system's starter;
// a test builds its own on a starter of its own. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "parallel/thread_start.h"

namespace kv::parallel {

// Whether the end of the process (and `wait_blocking_idle`) waits for a job.
enum class AtExit : std::uint8_t { Wait, Leave };

// Threads for jobs that wait, started through one starter: one for each job unless an idle one is
// left for it; an idle one is kept a while for the next job.
class BlockingThreads {
 public:
  // Threads of its own (a test's): the end of the process does not wait for their jobs, and a
  // forked child is not given a fresh set. The destructor waits until every job handed over has
  // ended and every thread has left, so a job left at exit must end by itself first.
  explicit BlockingThreads(const ThreadStarter& starter) : BlockingThreads(starter, false, true) {}
  BlockingThreads(const BlockingThreads&) = delete;
  BlockingThreads& operator=(const BlockingThreads&) = delete;
  ~BlockingThreads();

  // The process's, on the system's starter: never destroyed, waited for at exit, and a forked
  // child's own (below).
  static BlockingThreads& process();

  // As `start_blocking`, on these threads.
  [[nodiscard]] std::expected<void, std::string> start(std::move_only_function<void()> job,
                                                       AtExit at_exit = AtExit::Wait);
  // As `wait_blocking_idle`, for these threads' jobs.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  BlockingThreads(const ThreadStarter& starter, bool waited_at_exit, bool start_tls);
  static void wait_at_exit();
  void work();

  const ThreadStarter& starter_;
  const bool waited_at_exit_;  // the process's: its jobs are waited for when the process ends
  std::mutex mu_;
  std::condition_variable work_, done_;
  struct Job {
    std::move_only_function<void()> run;
    bool waited;  // counted in `running_`
  };
  std::deque<Job> queue_;
  // Jobs waited for that have not ended; threads waiting for a job; threads started and not yet
  // left.
  std::size_t running_ = 0, idle_ = 0, threads_ = 0;
  bool closing_ = false;  // destroyed: idle threads leave at once
  std::optional<std::chrono::steady_clock::time_point> exit_deadline_;
};

// Runs `job` on the process's blocking threads. When the system refuses the thread the job needs
// (or the memory to hand it over), it is not run (run here instead, it could wait for work that
// waits for it): the error says why ("the system refused a thread: ...", thread_start.h) and the
// caller decides what becomes of the work. A job must not throw.
[[nodiscard]] std::expected<void, std::string> start_blocking(std::move_only_function<void()> job,
                                                              AtExit at_exit = AtExit::Wait);

// Runs `f` on a blocking thread; its answer (or exception) comes through the future, which, unlike
// that of std::async, does not wait for the job when dropped. The error is start_blocking's.
template <class F>
auto run_blocking(F&& f) -> std::expected<std::future<std::invoke_result_t<std::decay_t<F>&>>, std::string> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::packaged_task<R()> task(std::forward<F>(f));
  auto answer = task.get_future();
  if (auto started = start_blocking(std::move(task)); !started) return std::unexpected(std::move(started.error()));
  return answer;
}

// Waits until no blocking job runs (save those left at exit), or `limit` has passed; true when none
// runs.
bool wait_blocking_idle(std::chrono::milliseconds limit);

}  // namespace kv::parallel
