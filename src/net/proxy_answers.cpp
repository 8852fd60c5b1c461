#include "net/proxy_answers.h"

#include <map>
#include <mutex>

namespace kv::net {

namespace {

std::mutex g_cache_mu;
std::map<std::string, std::optional<std::string>>& cache() {
  static std::map<std::string, std::optional<std::string>> m;
  return m;
}

}  // namespace

std::optional<std::optional<std::string>> cached_proxy_answer(const std::string& key) {
  std::lock_guard lk(g_cache_mu);
  if (auto it = cache().find(key); it != cache().end()) return it->second;
  return std::nullopt;
}

void keep_proxy_answer(const std::string& key, std::optional<std::string> answer) {
  std::lock_guard lk(g_cache_mu);
  cache()[key] = std::move(answer);
}

void clear_auto_proxy_cache() {
  std::lock_guard lk(g_cache_mu);
  cache().clear();
}

}  // namespace kv::net
