// Running work by the identifier the page chose, so that it can be stopped: each piece of work
// holds a cancellation token and a registry keeps a copy under its identifier. The row counts
// (CSV and database) share one registry of the process's services, the database previews and
// table lists another. Any thread (the work on workers, the cancel command on the main thread).
#pragma once

#include <chrono>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv {

// A shared "cancelled" flag with waiters. Copies share the flag; cancelling is for good.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}
  void cancel() const;
  bool cancelled() const { return state_->flag.load(std::memory_order_acquire); }
  // Blocks until cancelled.
  void wait() const;
  bool same_as(const CancelToken& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::atomic<bool> flag{false};
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<State> state_;
};

class CancelRegistry {
 public:
  // A fresh token stored under `id`; an older count under the same id is cancelled. A cancel
  // that arrived for `id` shortly before (the count's task had not started yet) is not lost:
  // the token comes back already cancelled.
  CancelToken register_count(const std::string& id);
  // Removes the entry of `id` only while it still holds `mine`, so a finished count never
  // removes a later count's entry.
  void unregister_count(const std::string& id, const CancelToken& mine);
  // Removes the entry of `id` and cancels its token. With no entry, the id is remembered for
  // kEarlyCancelWindow so that its count, about to start, starts cancelled; unless a count under
  // that id has just finished (the cancel came too late for it).
  void cancel(const std::string& id);
  bool contains(const std::string& id);

  static constexpr std::chrono::seconds kEarlyCancelWindow{10};

 private:
  using Clock = std::chrono::steady_clock;
  // Forgets remembered ids older than the window; keeps both maps small.
  void forget_old(Clock::time_point now);
  std::mutex mu_;
  std::map<std::string, CancelToken> entries_;
  std::map<std::string, Clock::time_point> early_cancels_, finished_;
};

}  // namespace kv
