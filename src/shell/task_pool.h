// Runs asynchronous commands as tasks on the process's one pool of waiting threads
// (`parallel::start_blocking`): no limit on how many run at once, each task gets a thread, idle
// ones are reused, and tasks still running when the process ends are waited for there. This object
// only counts its own tasks, so that a headless host can drain them (`wait_idle`). Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace kv::shell {

class TaskPool {
 public:
  TaskPool() = default;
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

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::size_t running_ = 0;
};

}  // namespace kv::shell
