/*
 * Three independent helpers, each of which walks its input once and builds a new vector from it.
 */
#include "net/list_derivations.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "core/utf8.h"

namespace kv::net {

// `https.ok` alone decides. The pointers lead into the caller's array, so they are valid only
// while that array stays in place.
std::vector<const records::EndpointCheck*> failed_endpoint_results(std::span<const records::EndpointCheck> checks) {
  std::vector<const records::EndpointCheck*> out;
  for (const auto& c : checks)
    if (!c.https.ok) out.push_back(&c);
  return out;
}

// A null list gives an empty result; entries of families other than IPv4 and IPv6 are skipped.
std::vector<std::string> collect_resolved_addresses(const addrinfo* list) {
  std::vector<std::string> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
    else
      continue;
    out.emplace_back(buf);
  }
  return out;
}

std::vector<std::uint16_t> encode_utf16(std::string_view text) {
  std::vector<std::uint16_t> out;
  // Enough for every case: a character of one to three bytes becomes one unit, one of four bytes
  // two.
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8::next(text, i);
    if (c <= 0xFFFF) {
      out.push_back(static_cast<std::uint16_t>(c));
    } else {
      // Surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower
      // ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  out.push_back(0);
  return out;
}

}  // namespace kv::net
