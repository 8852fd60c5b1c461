// A thread starter for tests, put in place of the system's while the object lives: it lets a
// given number of threads start (the system's way) and refuses the rest, with the system's own text for a refused
// thread (as a process short of address space or at its limit of threads hears it). Any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <utility>

#include "core/os_error.h"
#include "parallel/thread_start.h"

namespace kv::test {

class RefusedThreads {
 public:
  // `allowed` threads start before the refusals begin; a negative count lets every one start.
  explicit RefusedThreads(long allowed = 0) : allowed_(allowed) {
    replaced_ = parallel::set_thread_starter(
        [this](parallel::ThreadBody body, std::size_t stack_bytes) -> std::expected<void, std::string> {
          for (long left = allowed_.load(); left >= 0;) {
            if (left == 0) {
              ++refused_;
              return std::unexpected(parallel::thread_refused_text(os_error_message(EAGAIN)));
            }
            if (allowed_.compare_exchange_weak(left, left - 1)) break;
          }
          ++started_;
          return parallel::start_system_thread(std::move(body), stack_bytes);
        });
  }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
  // Puts back the starter it replaced.
  ~RefusedThreads() { parallel::set_thread_starter(std::move(replaced_)); }

  // From now on `count` more threads start (negative: every one).
  void allow(long count) { allowed_.store(count); }
  unsigned refused() const { return refused_.load(); }
  unsigned started() const { return started_.load(); }

  // The text a refused thread's work answers with.
  static std::string refusal() { return parallel::thread_refused_text(os_error_message(EAGAIN)); }

 private:
  std::atomic<long> allowed_;
  std::atomic<unsigned> refused_{0}, started_{0};
  parallel::ThreadStarter replaced_;
};

}  // namespace kv::test
