// The system refusing threads, for tests: while a `RefusedThreads` lives, the process's
// `pthread_create` (defined in front of the C library's by refused_threads.cpp, which the test
// programs that use this link) lets a given number of threads start and refuses the rest with
// EAGAIN, as a process short of address space or at its limit of threads hears it. Every thread
// the program starts, the standard library's included, starts there. One at a time; any thread.
#pragma once

#include <atomic>
#include <string>

namespace kv::test {

class RefusedThreads {
 public:
  // `allowed` threads start before the refusals begin; a negative count lets every one start.
  explicit RefusedThreads(long allowed = 0);
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
  // Lets every thread start again.
  ~RefusedThreads();

  // From now on `count` more threads start (negative: every one).
  void allow(long count);
  // The threads refused since this object was made.
  unsigned refused() const;

  // The text a refused thread's work answers with.
  static std::string refusal();

 private:
  unsigned refused_before_;
};

}  // namespace kv::test
