// Proxy lists, the system proxy view and the per-host cache of automatic configuration answers.
#include "net/auto_proxy.h"
#include "net/net_fixture.h"
#include "net/network_settings.h"
#include "net/proxy/system_proxy.h"
#include "net/proxy_settings.h"

namespace kv::net {
namespace {

using net::proxy::AutoProxyResult;
using net::proxy::SystemProxyConfig;
using test::NetTest;

TEST(ProxyList, FirstUsableEntryWins) {
  struct Case {
    const char* list;
    std::optional<std::string> proxy;
  } cases[] = {
      {"PROXY proxy.corp:8080; DIRECT", "http://proxy.corp:8080"},
      {"DIRECT", std::nullopt},
      {"https=secure.corp:443;http=plain.corp:80", "http://secure.corp:443"},
      {"SOCKS5 socks.corp:1080", "http://socks.corp:1080"},
      {"proxy ; PROXY b:2", "http://b:2"},
      {" ;  ; PROXY", std::nullopt},
      {"http=direct;c:3", "http://c:3"},
      {"https://tls.corp:3129", "https://tls.corp:3129"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::proxy::parse_proxy_list(c.list), c.proxy) << c.list;
}

TEST(DesktopProxySettings, ReadFromGsettingsOutput) {
  const std::string common =
      "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', '::1']\n"
      "org.gnome.system.proxy.http host 'plain.corp'\n"
      "org.gnome.system.proxy.http port 8080\n"
      "org.gnome.system.proxy.https host 'secure.corp'\n"
      "org.gnome.system.proxy.https port 3129\n"
      "org.gnome.system.proxy.socks host ''\n"
      "org.gnome.system.proxy.socks port 0\n";
  auto with = [&](const std::string& mode, const std::string& url) {
    return net::proxy::desktop_proxy_config(common + "org.gnome.system.proxy mode '" + mode +
                                            "'\norg.gnome.system.proxy autoconfig-url '" + url + "'\n");
  };
  auto manual = with("manual", "");
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->proxy, "https=secure.corp:3129;http=plain.corp:8080");
  EXPECT_EQ(manual->proxyBypass, "localhost,127.0.0.0/8,::1");
  EXPECT_FALSE(manual->autoDetect);
  EXPECT_EQ(net::proxy::parse_proxy_list(*manual->proxy), "http://secure.corp:3129");

  auto pac = net::proxy::desktop_proxy_config(common +
                                              "org.gnome.system.proxy mode 'auto'\n"
                                              "org.gnome.system.proxy autoconfig-url \"http://wpad.corp/it's.pac\"\n");
  ASSERT_TRUE(pac);
  EXPECT_EQ(pac->autoConfigUrl, "http://wpad.corp/it's.pac");
  EXPECT_FALSE(pac->autoDetect);
  EXPECT_FALSE(pac->proxy);

  auto wpad = with("auto", "  ");
  ASSERT_TRUE(wpad);
  EXPECT_FALSE(wpad->autoConfigUrl);
  EXPECT_TRUE(wpad->autoDetect);

  EXPECT_FALSE(with("none", ""));
  EXPECT_FALSE(net::proxy::desktop_proxy_config("No such schema \u201corg.gnome.system.proxy\u201d\n"));
}

TEST_F(NetTest, DetectedProxyFollowsTheSystemConfiguration) {
  struct Case {
    std::optional<SystemProxyConfig> cfg;
    AutoProxyResult answer;
    const char* source;
    std::optional<std::string> proxy;
  } cases[] = {
      {std::nullopt, AutoProxyResult::direct(), "none", std::nullopt},
      {SystemProxyConfig{}, AutoProxyResult::direct(), "none", std::nullopt},
      {SystemProxyConfig{"http://wpad/pac.js", std::nullopt, std::nullopt, true},
       AutoProxyResult::proxy("PROXY pac.corp:8080"), "pac", "http://pac.corp:8080"},
      {SystemProxyConfig{std::nullopt, std::nullopt, std::nullopt, true}, AutoProxyResult::failed("no"), "wpad",
       std::nullopt},
      {SystemProxyConfig{std::nullopt, std::nullopt, std::nullopt, true}, AutoProxyResult::proxy("DIRECT"), "wpad",
       std::nullopt},
      {SystemProxyConfig{std::nullopt, "https=u:pw@static.corp:3128", std::nullopt, false}, AutoProxyResult::direct(),
       "static", "http://u:***@static.corp:3128"},
  };
  for (const auto& c : cases) {
    discovery->cfg = c.cfg;
    discovery->answer = c.answer;
    auto view = get_proxy_settings(network);
    EXPECT_EQ(view.detectedSource, c.source);
    EXPECT_EQ(view.detectedProxy, c.proxy);
  }
}

TEST_F(NetTest, EnvironmentProxyPrefersUpperCaseAndKeepsEmptyValues) {
  setenv("https_proxy", "", 1);
  EXPECT_EQ(get_proxy_settings(network).envProxy, "");
  setenv("HTTPS_PROXY", " http://env:1 ", 1);
  EXPECT_EQ(get_proxy_settings(network).envProxy, " http://env:1 ");
  EXPECT_EQ(
      rec::to_json(get_proxy_settings(network)),
      R"({"proxyUrl":null,"noProxy":null,"settingsPath":null,"detectedProxy":null,"detectedSource":"none","envProxy":" http://env:1 "})");
}

TEST_F(NetTest, AutomaticAnswersAreCachedPerSchemeAndHost) {
  discovery->cfg = SystemProxyConfig{std::nullopt, std::nullopt, std::nullopt, true};
  discovery->answer = AutoProxyResult::proxy("PROXY p.corp:8080");
  EXPECT_EQ(proxy_for_request(network, "https://svc.corp:8443/a"), "http://p.corp:8080");
  EXPECT_EQ(proxy_for_request(network, "https://SVC.corp/b?x"), "http://p.corp:8080");
  EXPECT_EQ(discovery->asked.size(), 1u);
  EXPECT_EQ(proxy_for_request(network, "http://svc.corp/"), "http://p.corp:8080");
  EXPECT_EQ(discovery->asked.size(), 2u);

  // Saving settings empties the cache.
  ASSERT_FALSE(set_proxy_settings(network, std::nullopt, std::nullopt));  // no settings path, still applied
  discovery->answer = AutoProxyResult::direct();
  EXPECT_EQ(proxy_for_request(network, "https://svc.corp/"), std::nullopt);
  EXPECT_EQ(discovery->asked.size(), 3u);
  EXPECT_EQ(proxy_for_request(network, "not a url"), std::nullopt);
  EXPECT_EQ(discovery->asked.size(), 3u);
}

TEST_F(NetTest, FailedAutomaticConfigurationFallsBackToTheStaticProxy) {
  discovery->cfg = SystemProxyConfig{std::nullopt, "static.corp:3128", std::nullopt, true};
  discovery->answer = AutoProxyResult::failed(std::string(net::proxy::kReasonWpadNotFound));
  EXPECT_EQ(proxy_for_request(network, "https://svc.corp/"), "http://static.corp:3128");
  discovery->cfg->proxy.reset();
  network.proxy_answers().clear();
  EXPECT_EQ(proxy_for_request(network, "https://svc.corp/"), std::nullopt);
}

TEST_F(NetTest, ProxyDecisionTable) {
  using M = ProxyDecision::Mode;
  // A configured proxy wins, with its bypass list; an unusable one falls back to the defaults.
  network.settings().replace({"proxy.corp:3128", "localhost,.corp", std::nullopt}, std::nullopt);
  discovery->cfg = SystemProxyConfig{std::nullopt, std::nullopt, std::nullopt, true};
  auto d = apply_proxy_settings(network);
  EXPECT_EQ(d.mode, M::Fixed);
  EXPECT_EQ(d.proxy, "http://proxy.corp:3128");
  EXPECT_EQ(d.no_proxy, "localhost,.corp");

  network.settings().replace({"http://bad host", std::nullopt, std::nullopt}, std::nullopt);
  discovery->cfg = SystemProxyConfig{std::nullopt, "desk.corp:8080", "localhost", false};
  d = apply_proxy_settings(network);
  EXPECT_EQ(d.mode, M::Fixed);
  EXPECT_EQ(d.proxy, "http://desk.corp:8080");
  EXPECT_EQ(d.no_proxy, "localhost");

  // The environment's variables take over from the desktop's static proxy.
  setenv("https_proxy", "http://env:1", 1);
  EXPECT_EQ(apply_proxy_settings(network).mode, M::Defaults);
  unsetenv("https_proxy");

  network.settings().replace({}, std::nullopt);
  discovery->cfg = SystemProxyConfig{"http://pac/p.js", std::nullopt, std::nullopt, false};
  EXPECT_EQ(apply_proxy_settings(network).mode, M::PerRequest);
  discovery->cfg = std::nullopt;
  EXPECT_EQ(apply_proxy_settings(network).mode, M::Defaults);
}

}  // namespace
}  // namespace kv::net
