// Runs asynchronous commands as tasks on blocking threads (`parallel::BlockingThreads`): no limit
// on how many run at once, each task gets a thread, idle ones are reused. On the system's starter
// the tasks run on the process's blocking threads, whose jobs the end of the process waits for;
// on another (a test's) they run on blocking threads of this object's own, started through it.
// This object counts its own tasks, so that a headless host can drain them (`wait_idle`). Any
// thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "parallel/blocking.h"
#include "parallel/thread_start.h"

namespace kv::shell {

class TaskPool {
 public:
  explicit TaskPool(const parallel::ThreadStarter& starter = parallel::system_threads());
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Waits for the tasks spawned through this object.
  ~TaskPool();

  // A task that throws ends there: the thread, and the process, go on. When the system refuses
  // the task a thread, it is not run and the error is the refusal's text.
  [[nodiscard]] std::expected<void, std::string> spawn(std::function<void()> task);
  // Blocks until every task spawned through this object has finished.
  void wait_idle();

 private:
  void done();

  std::unique_ptr<parallel::BlockingThreads> own_;  // none on the system's starter
  parallel::BlockingThreads& threads_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::size_t running_ = 0;
};

}  // namespace kv::shell
