// A bounded channel between pipeline threads: sends wait while it is full, receives wait for the
// next item. It ends for receivers once every sender is released and nothing is queued, and for
// everyone at once when `close` is called (sends then fail, receivers take what is queued).
// Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kv::import {

template <class T>
class Channel {
 public:
  Channel(std::size_t capacity, std::size_t senders) : capacity_(capacity ? capacity : 1), senders_(senders) {}

  // False when the channel is closed; the item is then dropped.
  bool send(T item) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return closed_ || q_.size() < capacity_; });
    if (closed_) return false;
    q_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  std::optional<T> receive() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return !q_.empty() || closed_ || senders_ == 0; });
    if (q_.empty()) return std::nullopt;
    T item = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return item;
  }
  void release_sender() {
    std::lock_guard lk(mu_);
    if (senders_ && --senders_ == 0) not_empty_.notify_all();
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> q_;
  std::size_t capacity_, senders_;
  bool closed_ = false;
};

}  // namespace kv::import
