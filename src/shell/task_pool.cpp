#include "shell/task_pool.h"

namespace kv::shell {

TaskPool::TaskPool(const parallel::ThreadStarter& starter)
    : own_(&starter == &parallel::system_threads() ? nullptr : std::make_unique<parallel::BlockingThreads>(starter)),
      threads_(own_ ? *own_ : parallel::BlockingThreads::process()) {}

// Its own threads, if any, go after the tasks have ended.
TaskPool::~TaskPool() { wait_idle(); }

std::expected<void, std::string> TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    ++running_;
  }
  auto started = threads_.start([this, task = std::move(task)]() mutable {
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
