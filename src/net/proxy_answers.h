// The automatic proxy configuration's answers, cached per scheme and host (auto_proxy.h asks the
// system and keeps its answers here); a change of the proxy settings clears them. Any thread; one
// lock, never held while the system is asked.
#pragma once

#include <optional>
#include <string>

namespace kv::net {

// The kept answer for "scheme://host": none when there is none; a kept "connect directly" is an
// empty inner optional.
std::optional<std::optional<std::string>> cached_proxy_answer(const std::string& key);
void keep_proxy_answer(const std::string& key, std::optional<std::string> answer);
void clear_auto_proxy_cache();

}  // namespace kv::net
