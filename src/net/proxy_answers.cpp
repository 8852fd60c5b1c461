/*
 * Keeps answers in a map behind one mutex; lookups hand out copies, so a later replacement or
 * clear cannot invalidate what a caller already holds.
 */
#include "net/proxy_answers.h"

namespace kv::net {

std::optional<std::optional<std::string>> ProxyAnswers::cached(const std::string& key) const {
  std::lock_guard lk(mu_);
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  return std::nullopt;
}

void ProxyAnswers::keep(const std::string& key, std::optional<std::string> answer) {
  std::lock_guard lk(mu_);
  answers_[key] = std::move(answer);
}

void ProxyAnswers::clear() {
  std::lock_guard lk(mu_);
  answers_.clear();
}

}  // namespace kv::net
