// A thread starter for tests that lets a given number of threads start (through the system's
// starter) and refuses the rest as a process short of address space or at its limit of threads
// hears it (EAGAIN). Handed to what a test builds (blocking threads, a CPU pool, the services);
// the process's own pools are left alone. Any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <string>

#include "core/os_error.h"
#include "parallel/thread_start.h"

namespace kv::test {

class RationedThreads final : public parallel::ThreadStarter {
 public:
  // `allowed` threads start before the refusals begin; a negative count lets every one start.
  explicit RationedThreads(long allowed = 0) : allowed_(allowed) {}

  std::expected<void, std::string> start(parallel::ThreadBody body, std::size_t stack_bytes) const override {
    for (long left = allowed_.load(); left >= 0;) {
      if (left == 0) {
        ++refused_;
        return std::unexpected(refusal());
      }
      if (allowed_.compare_exchange_weak(left, left - 1)) break;
    }
    return parallel::system_threads().start(std::move(body), stack_bytes);
  }

  // From now on `count` more threads start (negative: every one).
  void allow(long count) { allowed_.store(count); }
  // The threads refused so far.
  unsigned refused() const { return refused_.load(); }

  // The text a refused thread's work answers with.
  static std::string refusal() { return parallel::thread_refused_text(os_error_message(EAGAIN)); }

 private:
  mutable std::atomic<long> allowed_;
  mutable std::atomic<unsigned> refused_{0};
};

}  // namespace kv::test
