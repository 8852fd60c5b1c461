// Every thread the process starts of its own (the CPU pool's and the blocking threads, which the
// telemetry shipper and a child's watcher run on too, and the start-up's thread that builds the
// application context) is started through a `ThreadStarter`, so that one the system refuses (the
// address space or memory short, the limit of threads reached) is a failure its caller answers,
// never an exception that ends the process. The program's starter is the system's; tests hand
// their own to what they build. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv::parallel {

using ThreadBody = std::move_only_function<void()>;

class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  // Starts `body` on a new thread of its own (detached), with a stack of `stack_bytes` (0: the
  // system's default size). When the thread is refused the error is `thread_refused_text` of its
  // reason, and `body` is dropped without being run.
  virtual std::expected<void, std::string> start(ThreadBody body, std::size_t stack_bytes = 0) const = 0;
};

// The system's threads: what the process's own pools and `main` start theirs through.
const ThreadStarter& system_threads();

// "the system refused a thread: {reason}"
std::string thread_refused_text(std::string_view reason);

}  // namespace kv::parallel
