// "network.json" load and save, the proxy commands' rules and the CA bundle reader.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "net/net_fixture.h"
#include "net/network.h"
#include "net/network_settings.h"
#include "net/proxy_settings.h"
#include "support/mem_env.h"
#include "support/temp_dir.h"
#include "support/tls_stand_in.h"

namespace kv::net {
namespace {

using test::NetTest;
using test::TempDir;

class SettingsFileTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    file = std::filesystem::path(dir.path()) / "cfg" / "network.json";
  }
  void load() { load_network_settings(network.settings(), file.parent_path()); }
  TempDir dir;
  std::filesystem::path file;
};

TEST_F(SettingsFileTest, SaveWritesAllKeysInOrderAndDeletesTheFileWhenEmpty) {
  load();  // missing file: all absent, path still known
  EXPECT_EQ(network.settings().path_text(), file.string());

  // Blanks (a no-break space too) are trimmed; an address without a scheme is stored as typed.
  ASSERT_TRUE(set_proxy_settings(network, "  proxy.corp:3128\u00a0", std::string(" localhost,.corp ")));
  EXPECT_EQ(
      test::read_file(file),
      "{\n  \"proxyUrl\": \"proxy.corp:3128\",\n  \"noProxy\": \"localhost,.corp\",\n  \"caBundlePath\": null\n}");
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::others_read),
            std::filesystem::perms::none);

  // Only a bypass list: the proxy is written as null.
  ASSERT_TRUE(set_proxy_settings(network, std::nullopt, std::string("localhost")));
  EXPECT_EQ(test::read_file(file),
            "{\n  \"proxyUrl\": null,\n  \"noProxy\": \"localhost\",\n  \"caBundlePath\": null\n}");

  // Both blank: the file goes; clearing again finds nothing to delete and still succeeds.
  ASSERT_TRUE(set_proxy_settings(network, std::string("   "), std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(set_proxy_settings(network, std::nullopt, std::nullopt));
  EXPECT_TRUE(network.settings().snapshot().empty());
}

TEST_F(SettingsFileTest, AFailedSaveKeepsTheEarlierFileWhole) {
  // The file used to be rewritten in place: a full disk could leave it empty or cut short and the
  // user's proxy settings lost. Now it is replaced whole, or not at all.
  env::MemEnv env;
  const std::string earlier = "{\n  \"proxyUrl\": \"http://old:1\",\n  \"noProxy\": null,\n  \"caBundlePath\": null\n}";
  env.put("/cfg/network.json", earlier, 0644);
  network = Network(env, {.discovery = discovery});
  load_network_settings(network.settings(), "/cfg");
  EXPECT_EQ(network.settings().snapshot().proxyUrl, "http://old:1");
  for (auto op : {env::MemEnv::Op::Write, env::MemEnv::Op::Sync, env::MemEnv::Op::Close, env::MemEnv::Op::Rename}) {
    env.fail_nth(op, 1);
    auto r =
        set_proxy_settings(network, std::string("http://new-and-longer-address.corp:8080"), std::string("localhost"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not write /cfg/network.json: No space left on device");
    EXPECT_EQ(env.contents("/cfg/network.json"), earlier);
    EXPECT_EQ(env.files(), std::vector<std::string>{"/cfg/network.json"});
  }
  ASSERT_TRUE(set_proxy_settings(network, std::string("http://new:2"), std::nullopt));
  EXPECT_EQ(env.contents("/cfg/network.json"),
            "{\n  \"proxyUrl\": \"http://new:2\",\n  \"noProxy\": null,\n  \"caBundlePath\": null\n}");
  EXPECT_EQ(env.mode("/cfg/network.json"), 0644u);  // an existing file keeps its permissions...
  ASSERT_TRUE(set_proxy_settings(network, std::string("http://ann:pw@new:2"), std::nullopt));
  EXPECT_EQ(env.mode("/cfg/network.json"), 0600u);  // ...unless it now holds a password
}

TEST_F(SettingsFileTest, ClearingKeepsAStoredCaBundlePath) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"proxyUrl":"http://p:1","caBundlePath":"/etc/corp-ca.pem"})";
  load();
  ASSERT_TRUE(set_proxy_settings(network, std::nullopt, std::nullopt));
  EXPECT_EQ(test::read_file(file),
            "{\n  \"proxyUrl\": null,\n  \"noProxy\": null,\n  \"caBundlePath\": \"/etc/corp-ca.pem\"\n}");
}

TEST_F(SettingsFileTest, RefusedProxyChangesNothing) {
  load();
  ASSERT_TRUE(set_proxy_settings(network, std::string("http://good:8080"), std::nullopt));
  const auto before = test::read_file(file);
  for (const char* bad : {"http://bad host:80", "ftp://files.corp", "http://", "http://h:99999"}) {
    auto r = set_proxy_settings(network, std::string(bad), std::string("x"));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("That proxy address isn't valid: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(". Use the form http://proxy.example.com:8080")) << r.error();
    EXPECT_EQ(test::read_file(file), before);
    EXPECT_EQ(network.settings().snapshot().proxyUrl, "http://good:8080");
    EXPECT_EQ(network.settings().snapshot().noProxy, std::nullopt);
  }
}

TEST_F(SettingsFileTest, WithoutASettingsPathTheValuesApplyInMemoryOnly) {
  auto r = set_proxy_settings(network, std::string("http://p:1"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cannot work out where to save network settings on this machine.");
  EXPECT_EQ(network.settings().snapshot().proxyUrl, "http://p:1");
}

TEST_F(SettingsFileTest, ProxyPasswordIsHiddenInTheViewAndKeptWhenTheHiddenFormComesBack) {
  load();
  ASSERT_TRUE(set_proxy_settings(network, std::string("http://ann:s3cret@proxy.corp:8080"), std::nullopt));
  auto view = get_proxy_settings(network);
  EXPECT_EQ(view.proxyUrl, "http://ann:***@proxy.corp:8080");
  EXPECT_EQ(rec::to_json(view).find("s3cret"), std::string::npos);

  // The settings page saves what it was shown: the stored password stays.
  ASSERT_TRUE(set_proxy_settings(network, view.proxyUrl, std::string("localhost")));
  EXPECT_EQ(network.settings().snapshot().proxyUrl, "http://ann:s3cret@proxy.corp:8080");
  // A new password replaces it.
  ASSERT_TRUE(set_proxy_settings(network, std::string("http://ann:other@proxy.corp:8080"), std::nullopt));
  EXPECT_EQ(network.settings().snapshot().proxyUrl, "http://ann:other@proxy.corp:8080");
}

TEST_F(SettingsFileTest, LoadTakesWhatTheFileHoldsOrNothing) {
  struct Case {
    const char* text;
    NetworkSettings expected;
  } cases[] = {
      {"{}", {}},
      {R"({"proxyUrl":null,"noProxy":null,"caBundlePath":null})", {}},
      {"[", {}},
      {R"({"proxyUrl":8080})", {}},
      {R"({"proxyurl":"http://ignored:1","noProxy":"a"})", {std::nullopt, "a", std::nullopt}},
      {R"(["http://p:1","b"])", {"http://p:1", "b", std::nullopt}},
      {R"({"proxyUrl":"  as typed  "} {})", {}},
  };
  std::filesystem::create_directories(file.parent_path());
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.text;
    network.settings().replace({"stale", "stale", "stale"}, std::nullopt);
    load();
    EXPECT_EQ(network.settings().snapshot(), c.expected) << c.text;
    EXPECT_EQ(network.settings().path_text(), file.string());
  }
}

TEST(NetworkSettingsJson, MessagesCarryThePosition) {
  auto r = records::read_network_settings_json(R"({"proxyUrl":8080})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: integer `8080`, expected a string at line 1 column 16");
  r = records::read_network_settings_json(R"(["a","b","c","d"])");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("trailing characters at line 1 column")) << r.error();
}

TEST_F(SettingsFileTest, CaBundleStatusTable) {
  test::TestCa ca("Bundle CA");
  auto server = ca.issue({"127.0.0.1"});
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: the file does not exist
    std::size_t certificates;
    std::optional<std::string> error;
  } cases[] = {
      {"missing.pem", std::nullopt, 0, "cannot read: No such file or directory"},
      {"one.pem", ca.cert_pem() + server.key, 1, std::nullopt},
      {"two.pem", ca.cert_pem() + server.cert, 2, std::nullopt},
      {"key-only.pem", server.key, 0, "no PEM certificates found"},
      {"empty.pem", "", 0, "no PEM certificates found"},
      {"pipe.pem", std::nullopt, 0, "cannot read: This is a named pipe (FIFO), not a regular file"},
  };
  ASSERT_EQ(::mkfifo((std::filesystem::path(dir.path()) / "pipe.pem").c_str(), 0600), 0);
  for (const auto& c : cases) {
    std::string path = (std::filesystem::path(dir.path()) / c.name).string();
    if (c.text) dir.write(c.name, *c.text);
    network.settings().replace({std::nullopt, std::nullopt, path}, std::nullopt);
    auto st = load_ca_bundle(network.settings());
    EXPECT_EQ(st.certificates.size(), c.certificates) << c.name;
    EXPECT_EQ(st.error, c.error) << c.name;
    std::string detail = c.error ? *c.error : std::to_string(c.certificates) + " certificate(s)";
    EXPECT_EQ(st.summary, path + " (" + detail + ")");
  }

  // A broken section ends the read with no certificates.
  std::string broken = ca.cert_pem() + "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  network.settings().replace({std::nullopt, std::nullopt, dir.write("broken.pem", broken)}, std::nullopt);
  auto st = load_ca_bundle(network.settings());
  EXPECT_TRUE(st.certificates.empty());
  ASSERT_TRUE(st.error);
  EXPECT_TRUE(st.error->starts_with("not valid PEM: ")) << *st.error;

  network.settings().replace({}, std::nullopt);
  EXPECT_EQ(load_ca_bundle(network.settings()).summary, std::nullopt);
}

TEST(ProxyUrl, AcceptanceAndRedaction) {
  struct Case {
    const char* text;
    std::optional<std::string> url;  // none: refused
  } cases[] = {
      {"http://proxy.corp:8080", "http://proxy.corp:8080"},
      {"proxy.corp:8080", "http://proxy.corp:8080"},
      {"10.0.0.1:3128", "http://10.0.0.1:3128"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"HTTPS://Proxy.Corp", "HTTPS://Proxy.Corp"},
      {"http://bad host", std::nullopt},
      {"ftp://files", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_proxy_url(c.text);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.url) << c.text;
  }
  struct Redaction {
    const char* in;
    const char* out;
  } red[] = {
      {"http://u:p@h:1", "http://u:***@h:1"}, {"u:p@h:1", "u:***@h:1"},
      {"http://u@h:1", "http://u@h:1"},       {"http://h:1/a@b", "http://h:1/a@b"},
      {"http://u:p:q@x@h", "http://u:***@h"},
  };
  for (const auto& r : red) EXPECT_EQ(redact_proxy_url(r.in), r.out);
}

}  // namespace
}  // namespace kv::net
