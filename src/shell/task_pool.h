// Runs asynchronous commands as tasks. No limit on how many run at once: each task gets a worker,
// idle workers are reused. Any thread may spawn; `wait_idle` lets a headless host drain the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kv::shell {

class TaskPool {
 public:
  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void spawn(std::function<void()> task);
  // Blocks until every spawned task has finished.
  void wait_idle();

  static TaskPool& shared();

 private:
  void worker();
  std::mutex mu_;
  std::condition_variable work_cv_, idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0, idle_workers_ = 0, running_ = 0;
  bool stopping_ = false;
};

}  // namespace kv::shell
