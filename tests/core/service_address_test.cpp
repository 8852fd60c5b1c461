#include "core/service_address.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(ServiceAddress, HttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  const struct {
    const char* url;
    const char* origin;
    bool loopback;
  } taken[] = {
      {"https://api.example.com", "https://api.example.com:443", false},
      {"HTTPS://API.Example.COM:8443/path?x=1#f", "https://api.example.com:8443", false},
      {"https://10.1.2.3/", "https://10.1.2.3:443", false},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080", true},
      {"http://127.45.0.9", "http://127.45.0.9:80", true},
      {"http://localhost:1/", "http://localhost:1", true},
      {"http://LocalHost", "http://localhost:80", true},
      {"http://[::1]:9000/x", "http://[::1]:9000", true},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]:80", true},
      {"https://[2001:db8::1]/", "https://[2001:db8::1]:443", false},
  };
  for (const auto& c : taken) {
    auto a = parse_service_address(c.url, "The address");
    ASSERT_TRUE(a) << c.url << ": " << a.error();
    EXPECT_EQ(a->origin(), c.origin) << c.url;
    EXPECT_EQ(a->loopback, c.loopback) << c.url;
  }
}

TEST(ServiceAddress, RefusesWhatIsNotHttpsOffThisMachineOrCannotBeReadOneWay) {
  const std::string plain = "The telemetry endpoint must start with https:// (plain http only to this machine): ";
  const std::string invalid = "The telemetry endpoint is not a valid address: ";
  const struct {
    std::string url;
    std::string want;
  } refused[] = {
      // No scheme: never guessed (a client would send it as plain http).
      {"api.example.com", plain + "api.example.com"},
      {"api.example.com/api?token=secret", plain + "api.example.com/api"},
      {"localhost:8080/api", plain + "localhost:8080/api"},
      {"//api.example.com", plain + "//api.example.com"},
      {"ftp://127.0.0.1/", plain + "ftp://127.0.0.1/"},
      {"http:/127.0.0.1/", plain + "http:/127.0.0.1/"},
      // Plain http to another machine, also when it looks local.
      {"http://api.example.com", plain + "http://api.example.com"},
      {"http://10.0.0.5:8080/x", plain + "http://10.0.0.5:8080/x"},
      {"http://localhost.example.com/", plain + "http://localhost.example.com/"},
      {"http://128.0.0.1/", plain + "http://128.0.0.1/"},
      {"http://[::2]/", plain + "http://[::2]/"},
      {"http://[::ffff:127.0.0.1]/", plain + "http://[::ffff:127.0.0.1]/"},
      // Addresses that parsers read differently are not read at all.
      {"http://localhost@evil.example/", invalid + "http://evil.example/ (it carries a user name)"},
      {"https://ann:pw@api.example.com/", invalid + "https://api.example.com/ (it carries a user name)"},
      {"http://0177.0.0.1/", invalid + "http://0177.0.0.1/ (the host is not a valid IPv4 address)"},
      {"http://0x7f.0.0.1/", invalid + "http://0x7f.0.0.1/ (the host is not a valid IPv4 address)"},
      {"http://127.1/", invalid + "http://127.1/ (the host is not a valid IPv4 address)"},
      {"https://2130706433/", invalid + "https://2130706433/ (the host is not a valid IPv4 address)"},
      {"http://127.0.0.1\\@evil.example/",
       invalid +
           "http://evil.example/ (it holds a blank, a control character, a backslash or a character outside ASCII)"},
      {"https://api.example.com /x", invalid + "https://api.example.com /x (it holds a blank, a control character, a "
                                               "backslash or a character outside ASCII)"},
      {"https://api.example.com\r\nX: y", invalid + "https://api.example.com??X: y (it holds a blank, a control "
                                                    "character, a backslash or a character outside ASCII)"},
      {"https://bücher.example/", invalid + "https://b??cher.example/ (it holds a blank, a control character, a "
                                            "backslash or a character outside ASCII)"},
      {"https://", invalid + "https:// (it has no host)"},
      {"https://:443/", invalid + "https://:443/ (it has no host)"},
      {"https://api.example.com:/", invalid + "https://api.example.com:/ (the port is not a number from 1 to 65535)"},
      {"https://api.example.com:65536/",
       invalid + "https://api.example.com:65536/ (the port is not a number from 1 to 65535)"},
      {"https://api.example.com:0/", invalid + "https://api.example.com:0/ (the port is not a number from 1 to 65535)"},
      {"http://[::1/", invalid + "http://[::1/ (the IPv6 address is not closed)"},
      {"http://[::1%25lo]/", invalid + "http://[::1%25lo]/ (the host is not a valid IPv6 address)"},
      {"https://api.exa%6dple.com/",
       invalid + "https://api.exa%6dple.com/ (the host name holds characters a host name cannot)"},
  };
  for (const auto& c : refused) {
    auto a = parse_service_address(c.url, "The telemetry endpoint");
    ASSERT_FALSE(a) << c.url;
    EXPECT_EQ(a.error(), c.want) << c.url;
  }
}

TEST(ServiceAddress, SameOriginComparesSchemeHostAndPort) {
  auto at = [](const char* url) { return *parse_service_address(url, "x"); };
  EXPECT_TRUE(at("https://API.example.com/a").same_origin(at("https://api.example.com:443/b?c")));
  EXPECT_FALSE(at("https://api.example.com/").same_origin(at("https://store.example.com/")));
  EXPECT_FALSE(at("https://api.example.com/").same_origin(at("https://api.example.com:8443/")));
  EXPECT_FALSE(at("http://127.0.0.1:443/").same_origin(at("https://127.0.0.1:443/")));
  EXPECT_FALSE(at("http://127.0.0.1:80/").same_origin(at("http://localhost:80/")));
}
