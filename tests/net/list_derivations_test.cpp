#include "net/list_derivations.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>

#include "support/joined.h"

using namespace kv;
using namespace kv::net;
using kv::test::joined;

TEST(NetListDerivations, FailedChecksAddressesAndUtf16) {
  std::vector<records::EndpointCheck> ends(2);
  ends[0].name = "dns-failed-https-ok";
  ends[0].https.ok = true;
  ends[1].name = "https-failed";
  auto failed = failed_endpoint_results(ends);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]->name, "https-failed");

  sockaddr_in a{}, b{};
  a.sin_family = b.sin_family = AF_INET;
  a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(0x7F000001);
  a.sin_port = htons(80);
  b.sin_port = htons(443);
  addrinfo second{};
  second.ai_family = AF_INET;
  second.ai_addr = reinterpret_cast<sockaddr*>(&b);
  addrinfo head{};
  head.ai_family = AF_INET;
  head.ai_addr = reinterpret_cast<sockaddr*>(&a);
  head.ai_next = &second;
  EXPECT_EQ(joined(collect_resolved_addresses(&head)), "127.0.0.1|127.0.0.1|");

  EXPECT_EQ(encode_utf16(""), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(encode_utf16("€"), (std::vector<std::uint16_t>{0x20AC, 0}));
  EXPECT_EQ(encode_utf16("\U0001F600"), (std::vector<std::uint16_t>{0xD83D, 0xDE00, 0}));
}
