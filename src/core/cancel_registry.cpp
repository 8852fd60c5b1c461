/*
 * Hands out cancellation tokens by id and trips them on request. The registry's methods share one
 * mutex, and a cancel that comes before its registration leaves a time-stamped id, which that
 * registration uses up. Ids that finished or were cancelled are remembered as well, so that a late
 * cancel does not hit the next count under the same id.
 */
#include "core/cancel_registry.h"

#include <optional>

namespace kv {

void CancelToken::cancel() const {
  {
    // Set under the mutex, or a waiter could find the flag false and miss the notification just
    // before it sleeps.
    std::lock_guard lock(state_->mu);
    state_->flag.store(true, std::memory_order_release);
  }
  state_->cv.notify_all();
}

void CancelToken::wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->flag.load(std::memory_order_acquire); });
}

CancelToken CancelRegistry::register_count(const std::string& id) {
  CancelToken fresh;
  std::optional<CancelToken> replaced;
  {
    std::lock_guard lock(mu_);
    // Expired ids go first, so a cancel from 11 seconds ago no longer stops this count.
    forget_old(Clock::now());
    if (early_cancels_.erase(id)) fresh.cancel();  // nobody waits on a fresh token yet
    finished_.erase(id);
    auto [it, inserted] = entries_.try_emplace(id, fresh);
    if (!inserted) {
      replaced = it->second;
      it->second = fresh;
    }
  }
  // Cancelled outside the lock: woken tasks never run while the registry is held.
  if (replaced) replaced->cancel();
  return fresh;
}

void CancelRegistry::unregister_count(const std::string& id, const CancelToken& mine) {
  // Declared before the lock, so the token is destroyed after the mutex is released.
  std::optional<CancelToken> dropped;
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.same_as(mine)) {
    dropped = std::move(it->second);
    entries_.erase(it);
    forget_old(Clock::now());
    finished_[id] = Clock::now();
  }
}

void CancelRegistry::forget_old(Clock::time_point now) {
  constexpr std::size_t kMaxRemembered = 4096;
  for (auto* m : {&early_cancels_, &finished_}) {
    std::erase_if(*m, [&](const auto& e) { return now - e.second > kEarlyCancelWindow; });
    if (m->size() > kMaxRemembered) m->clear();
  }
}

void CancelRegistry::cancel(const std::string& id) {
  std::optional<CancelToken> removed;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) {
      const auto now = Clock::now();
      forget_old(now);
      if (!finished_.contains(id)) early_cancels_[id] = now;
      return;
    }
    removed = std::move(it->second);
    entries_.erase(it);
    finished_[id] = Clock::now();  // a second cancel for this count is not one for the next
  }
  removed->cancel();
}

bool CancelRegistry::contains(const std::string& id) {
  std::lock_guard lock(mu_);
  return entries_.count(id) != 0;
}

}  // namespace kv
