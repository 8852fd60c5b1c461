// The place for work that waits on a driver, a server or the network (a statement, a connection
// being opened, a count beside the rows, a cancel request, a login): threads of its own, never the
// CPU pool's, so a wait never holds a thread that CPU work could use. Each job gets a thread at
// once (idle ones are kept a while and reused), so one job that waits never holds up another.
// Jobs still running when the process ends are waited for (a while) before static objects and
// libraries are torn down under them: a job that is given up (an abandoned count) must still end
// by itself, which a cancel request brings about. A job that lasts as long as the process (the
// telemetry shipper's loop, the wait for a child that may outlive it) is started as one the end
// does not wait for. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kv::parallel {

// Whether the end of the process (and `wait_blocking_idle`) waits for a job.
enum class AtExit : std::uint8_t { Wait, Leave };

// Runs `job` on a blocking thread. When the system refuses the thread the job needs (or the memory
// to hand it over), it is not run (run here instead, it could wait for work that waits for it):
// the error says why ("the system refused a thread: ...", thread_start.h) and the caller decides
// what becomes of the work. A job must not throw.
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
