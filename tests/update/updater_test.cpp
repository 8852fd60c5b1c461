// The update client against a loopback HTTPS feed: which release is offered (only a newer one,
// only with a package for this platform), feed and download failures, and the download handed
// on only after its signature verified.
#include <gtest/gtest.h>

#include "net/net_fixture.h"
#include "support/backend_stand_in.h"
#include "update/feed.h"
#include "update/updater.h"
#include "update_fixture.h"

using namespace kv;

namespace {

class UpdaterTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    net::NetworkSettingsStore::instance().replace({std::nullopt, std::nullopt, backend.ca_file()}, std::nullopt);
    backend.route("/latest.json", [this](const test::StandInRequest&) {
      return test::StandInResponse{feed_status, feed, "application/json", {}};
    });
    backend.route("/pkg.tar.gz", [this](const test::StandInRequest&) {
      return test::StandInResponse{package_status, package, "application/octet-stream", {}};
    });
  }

  std::string feed_for(const std::string& version, const std::string& signature, std::string url = "") {
    if (url.empty()) url = backend.base_url() + "/pkg.tar.gz";
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-01-01T00:00:00Z","platforms":{")" +
           std::string(update::platform_key()) + R"(":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
  }

  update::AppUpdater updater(const std::string& running = "2.25.0") {
    auto u = update::AppUpdater::build({backend.base_url() + "/latest.json", keys.pubkey_setting()}, running);
    EXPECT_TRUE(u) << u.error();
    return std::move(*u);
  }

  test::BackendStandIn backend;
  test::TempDir dir;
  test::MinisignPair keys{dir.path() / "keys"};
  int feed_status = 200, package_status = 200;
  std::string feed, package = "package bytes";
};

}  // namespace

TEST_F(UpdaterTest, OffersOnlyANewerReleaseForThisPlatform) {
  const std::string sig = keys.sign(package);
  const struct {
    std::string feed;
    std::string want;  // offered version, "-" for none, else the error
  } cases[] = {
      {feed_for("2.26.0", sig), "2.26.0"},
      {feed_for("2.25.1-beta.1", sig), "2.25.1-beta.1"},
      {feed_for("2.25.0", sig), "-"},
      {feed_for("2.25.0+build.9", sig), "-"},
      {feed_for("2.24.9", sig), "-"},
      {R"({"version":"2.26.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})",
       "The update feed offers version 2.26.0 but no package for " + std::string(update::platform_key())},
      {feed_for("2.26.0", sig, "http://127.0.0.1:1/pkg.tar.gz"), "The update package address must use https: http://127.0.0.1:1/pkg.tar.gz"},
      {R"({"version":"v2.26.0","platforms":{}})", "The update feed's version `v2.26.0` is not a valid version"},
      {R"({"platforms":{}})", "The update feed is not valid: `version` must be a text"},
      {"<html>", "The update feed is not valid: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    feed = c.feed;
    auto offered = updater().check();
    std::string got = !offered ? offered.error() : *offered ? (*offered)->version : "-";
    EXPECT_EQ(got, c.want) << c.feed;
  }
  feed_status = 404;
  EXPECT_EQ(updater().check().error(), "Update feed request failed with status: 404 Not Found");
}

TEST_F(UpdaterTest, DownloadIsHandedOnOnlyWhenItsSignatureVerifies) {
  feed = feed_for("2.26.0", keys.sign(package));
  auto u = updater();
  auto offered = u.check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(u.download(**offered), package);

  package = "package bytez";  // the server now hands out other bytes than were signed
  EXPECT_EQ(u.download(**offered).error(), "The update package does not match its signature");
  package_status = 404;
  EXPECT_EQ(u.download(**offered).error(), "Download request failed with status: 404 Not Found");
  // The running version is never replaced by itself or an older one.
  EXPECT_EQ(u.download({"2.25.0", backend.base_url() + "/pkg.tar.gz", keys.sign(package)}).error(),
            "Refusing to install version 2.25.0: it is not newer than the running version");
}

TEST_F(UpdaterTest, SettingsThatCannotServeAnUpdate) {
  EXPECT_EQ(update::AppUpdater::build({"http://127.0.0.1/latest.json", keys.pubkey_setting()}, "2.25.0").error(),
            "The update feed address must use https: http://127.0.0.1/latest.json");
  EXPECT_EQ(update::AppUpdater::build({backend.base_url() + "/latest.json", ""}, "2.25.0").error(),
            "The update public key is not a valid minisign public key: the key is empty");
  auto s = update::updater_settings_from(
      R"({"fs":{},"updater":{"endpoints":["https://updates.example/latest.json"],"pubkey":"abc"},"dialog":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->endpoint, "https://updates.example/latest.json");
  EXPECT_EQ(s->pubkey, "abc");
  EXPECT_EQ(update::updater_settings_from(R"({"updater":{"endpoints":[],"pubkey":""}})").error(),
            "The updater settings are not valid: `endpoints` must list one address");
}
