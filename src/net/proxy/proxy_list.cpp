// Proxy list texts as system settings and configuration scripts give them.
#include <string>
#include <vector>

#include "core/text.h"
#include "net/proxy/system_proxy.h"

namespace kv::net::proxy {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The views point into `s`, which must outlive them. Runs of white space yield no empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_proxy_list(std::string_view list) {
  for (std::string_view piece : text::split(list, ';')) {
    const std::string_view entry = text::trim(piece);
    if (entry.empty()) continue;

    auto w = words(entry);
    const std::string key = text::ascii_lower(w[0]);
    std::string_view address;
    if (key == "proxy" || key == "http" || key == "https" || key == "socks" || key == "socks4" || key == "socks5") {
      // A keyword without an address names no proxy, so the search goes on.
      if (w.size() < 2) continue;
      address = w[1];
    } else if (key == "direct") {
      continue;
    } else {
      address = w[0];
    }
    // Drops a per-scheme prefix: "http=a:80" becomes "a:80". This comes before the "DIRECT" test
    // so that "http=DIRECT" is skipped too.
    if (auto eq = address.find('='); eq != std::string_view::npos) address = address.substr(eq + 1);
    address = text::trim(address);
    if (address.empty() || text::ascii_iequals(address, "DIRECT")) continue;
    // An address that brings its own scheme keeps it.
    if (address.find("://") != std::string_view::npos) return std::string(address);
    return "http://" + std::string(address);
  }
  return std::nullopt;
}

}  // namespace kv::net::proxy
