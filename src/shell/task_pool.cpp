#include "shell/task_pool.h"

#include <thread>

namespace kv::shell {

TaskPool& TaskPool::shared() {
  static TaskPool* pool = new TaskPool();  // lives until the process ends; tasks may outlive main
  return *pool;
}

TaskPool::~TaskPool() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  idle_cv_.wait(lk, [&] { return workers_ == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(task));
  ++running_;
  // Each queued task needs an idle worker of its own: workers woken for earlier tasks still count
  // as idle until they run, so a burst of tasks beyond them gets new workers.
  if (queue_.size() <= idle_workers_) {
    work_cv_.notify_one();
    return;
  }
  ++workers_;
  std::thread(&TaskPool::worker, this).detach();
}

void TaskPool::worker() {
  std::unique_lock lk(mu_);
  while (true) {
    while (queue_.empty() && !stopping_) {
      ++idle_workers_;
      // Workers that stay idle for a while go away; the next burst starts new ones.
      bool woke = work_cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
      --idle_workers_;
      if (!woke) break;
    }
    if (queue_.empty()) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    // A task's failure is its own: the worker, and the process, go on.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lk.lock();
    if (--running_ == 0) idle_cv_.notify_all();
  }
  --workers_;
  idle_cv_.notify_all();
}

void TaskPool::wait_idle() {
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return running_ == 0; });
}

}  // namespace kv::shell
