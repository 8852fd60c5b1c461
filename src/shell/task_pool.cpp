#include "shell/task_pool.h"

#include "parallel/blocking.h"

namespace kv::shell {

TaskPool::~TaskPool() { wait_idle(); }

std::expected<void, std::string> TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    ++running_;
  }
  auto started = parallel::start_blocking([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // what the task holds goes before it counts as done
    done();
  });
  if (!started) done();
  return started;
}

void TaskPool::done() {
  std::lock_guard lk(mu_);
  if (--running_ == 0) idle_cv_.notify_all();
}

void TaskPool::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return running_ == 0; });
}

}  // namespace kv::shell
