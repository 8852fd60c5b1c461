// The probe's reading of a resolver answer: address texts, endpoints with their ports, the socket
// address bytes, and the families it cannot connect to left out.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

#include "net/system_probe.h"

using namespace kv::net;

TEST(ResolvedAddresses, FamiliesPortsAndOrder) {
  sockaddr_in a{}, b{};
  a.sin_family = b.sin_family = AF_INET;
  a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(0x7F000001);
  a.sin_port = htons(80);
  b.sin_port = htons(443);
  sockaddr_in6 c{};
  c.sin6_family = AF_INET6;
  c.sin6_addr = in6addr_loopback;
  c.sin6_port = htons(8443);
  sockaddr_un u{};
  u.sun_family = AF_UNIX;

  addrinfo entries[4]{};
  const std::pair<int, sockaddr*> given[] = {{AF_INET, reinterpret_cast<sockaddr*>(&a)},
                                             {AF_UNIX, reinterpret_cast<sockaddr*>(&u)},
                                             {AF_INET6, reinterpret_cast<sockaddr*>(&c)},
                                             {AF_INET, reinterpret_cast<sockaddr*>(&b)}};
  const socklen_t lengths[] = {sizeof a, sizeof u, sizeof c, sizeof b};
  for (int i = 0; i < 4; ++i) {
    entries[i].ai_family = given[i].first;
    entries[i].ai_addr = given[i].second;
    entries[i].ai_addrlen = lengths[i];
    entries[i].ai_next = i < 3 ? &entries[i + 1] : nullptr;
  }

  auto got = resolved_addresses(entries);
  ASSERT_EQ(got.size(), 3u);
  const std::pair<const char*, const char*> want[] = {
      {"127.0.0.1", "127.0.0.1:80"}, {"::1", "[::1]:8443"}, {"127.0.0.1", "127.0.0.1:443"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].ip, want[i].first) << i;
    EXPECT_EQ(got[i].endpoint, want[i].second) << i;
  }
  EXPECT_EQ(got[1].sockaddr.size(), sizeof c);
  EXPECT_EQ(std::memcmp(got[1].sockaddr.data(), &c, sizeof c), 0);
  EXPECT_TRUE(resolved_addresses(nullptr).empty());
}
