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

// The stack of each thread of the process's own pools (the CPU pool's and the blocking threads):
// 2 MiB, what the C library gives a thread where the stack has no limit, rather than the 8 MiB
// of a common limit: a thread's stack is address space reserved for as long as it lives, and a
// session running many commands at once keeps many threads. Nothing they run nests deeper than a
// few hundred levels (JSON 128, a query's parentheses 200, a parse tree 2,000).
inline constexpr std::size_t kPoolThreadStack = std::size_t{2} << 20;

// Lets the memory allocator keep one arena for each thread that may be at work at once (the CPU
// budget's count) beside the main one, where it would keep up to eight for each processor: each
// arena reserves 64 MiB of address space for the life of the process, so that many threads once
// at work (fifty exports at once) would reserve gigabytes, and a process under an address-space
// limit be refused threads and memory. Threads beyond that count share the arenas. Called once
// the CPU budget reads its files (cpu_budget.h), before the commands run; any thread.
void share_allocator_arenas();

// "the system refused a thread: {reason}"
std::string thread_refused_text(std::string_view reason);

}  // namespace kv::parallel
