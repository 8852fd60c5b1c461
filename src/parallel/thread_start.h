// Every thread the process starts of its own (the CPU pool's and the blocking threads, which the
// telemetry shipper and a child's watcher run on too, and the start-up's thread that builds the
// application context) is started here, so that one the system refuses (the address space or
// memory short, the limit of threads reached) is a failure its caller answers, never an exception
// that ends the process. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv::parallel {

using ThreadBody = std::move_only_function<void()>;

// Starts `body` on a new thread of its own (detached), with a stack of `stack_bytes` (0: the
// system's default size). When the system refuses the thread the error is `thread_refused_text`
// of its reason, and `body` is dropped without being run.
std::expected<void, std::string> start_thread(ThreadBody body, std::size_t stack_bytes = 0);

// "the system refused a thread: {reason}"
std::string thread_refused_text(std::string_view reason);

}  // namespace kv::parallel
