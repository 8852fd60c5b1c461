// The automatic proxy configuration's answers, cached per scheme and host (auto_proxy.h asks the
// system and keeps its answers here); a change of the proxy settings clears them. Any thread; one
// lock, never held while the system is asked.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kv::net {

class ProxyAnswers {
 public:
  // The kept answer for "scheme://host": none when there is none; a kept "connect directly" is an
  // empty inner optional.
  std::optional<std::optional<std::string>> cached(const std::string& key) const;
  void keep(const std::string& key, std::optional<std::string> answer);
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::optional<std::string>> answers_;
};

}  // namespace kv::net
