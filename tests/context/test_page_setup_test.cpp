// The test-run page settings: which user-pool addresses a test configuration may name, and the
// policy that lets the page reach them.
#include "context/test_page_setup.h"

#include <gtest/gtest.h>

#include "context/context.h"

using namespace kv::context;

namespace {

// The endpoint is pasted in as raw JSON, so a caller brings its own quotes. That also lets a test
// pass a bare number such as 42.
std::string config_with_endpoint(const std::string& endpoint_json) {
  return R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"eu-west-2_T","userPoolClientId":"c","userPoolEndpoint":)" +
         endpoint_json + "}}}";
}

}  // namespace

TEST(TestPageSetup, LoopbackEndpointsAreAllowedInConnectSrc) {
  for (auto [endpoint, origin] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"("http://127.0.0.1:41234")", "http://127.0.0.1:41234"},
           {R"("http://127.0.0.1:41234/")", "http://127.0.0.1:41234"},
           {R"("http://localhost:9")", "http://localhost:9"},
           {R"("http://[::1]:8080")", "http://[::1]:8080"},
       }) {
    auto setup = parse_test_page_setup(config_with_endpoint(endpoint));
    ASSERT_TRUE(setup.has_value()) << endpoint << ": " << setup.error();
    EXPECT_EQ(setup->connect_sources, std::vector<std::string>{origin});
    EXPECT_EQ(setup->user_pool_origin, origin);
    // The page receives the configuration text unchanged, so a trailing slash that is gone from
    // the origin is still present here.
    EXPECT_EQ(setup->web_config, config_with_endpoint(endpoint));
  }
}

TEST(TestPageSetup, OtherEndpointsAreRefused) {
  for (const char* endpoint : {R"("https://cognito-idp.eu-west-2.amazonaws.com")", R"("http://10.0.0.5:8080")",
                               R"("http://127.0.0.1")", R"("http://127.0.0.1:0")", R"("http://127.0.0.1:99999")",
                               R"("http://127.0.0.1:80/path")", R"("http://127.0.0.1.evil.example:80")", "42"}) {
    auto setup = parse_test_page_setup(config_with_endpoint(endpoint));
    ASSERT_FALSE(setup.has_value()) << endpoint;
    EXPECT_EQ(setup.error(), "the test user-pool endpoint must be a plain-HTTP loopback address with a port");
  }
  // Valid JSON that isn't an object is refused, as is text that ends early.
  EXPECT_FALSE(parse_test_page_setup("[1,2]").has_value());
  EXPECT_FALSE(parse_test_page_setup("{").has_value());
}

TEST(TestPageSetup, NoEndpointAddsNothing) {
  // The endpoint is optional, and so is the whole "cognito" object: a configuration without them
  // parses and leaves the policy nothing to add.
  auto setup = parse_test_page_setup(R"({"aws":{"region":"eu-west-2"}})");
  ASSERT_TRUE(setup.has_value());
  EXPECT_TRUE(setup->connect_sources.empty());
}

TEST(TestPageSetup, ConnectSourcesJoinOnlyConnectSrc) {
  std::vector<CspDirective> policy = {{"default-src", "'self'"}, {"connect-src", "'self' ipc:"}};
  // The new source goes after the existing ones, parted by a blank. The other directive keeps its
  // text, so the page may connect to the address but gains nothing else.
  auto out = with_connect_sources(policy, {"http://127.0.0.1:5"});
  EXPECT_EQ(out[0].sources, "'self'");
  EXPECT_EQ(out[1].sources, "'self' ipc: http://127.0.0.1:5");
  // The shipped policy names no loopback address.
  for (const auto& d : base_policy()) EXPECT_EQ(d.sources.find("127.0.0.1"), std::string::npos) << d.name;
}
