// The update client against a loopback HTTPS feed: which release is offered (only a newer one,
// only with a package for this platform), feed and download failures, the download handed on
// only after its signature verified and named the offered version and file, and feeds and
// packages bounded by what they can be.
#include <gtest/gtest.h>

#include "net/net_fixture.h"
#include "support/backend_stand_in.h"
#include "support/plain_http_stand_in.h"
#include "update/feed.h"
#include "update/updater.h"
#include "update_fixture.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// What a refused package's text goes on to say: it may not come from the publisher, or the
// server offers another release's package; nothing was installed, and what to do.
const std::string kNotThePublishers =
    ". This package is not signed with the publisher's key, so it may not come from the publisher; nothing was "
    "installed and "
    "the app is unchanged. Do not install it by other means: tell your IT team, and get updates only from the "
    "publisher's "
    "official download page.";
const std::string kAnotherRelease =
    ". The update server offers a package that was signed for another release, so nothing was installed and the app is "
    "unchanged. Tell your IT team, who can check the update server.";

class UpdaterTest : public test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    network.settings().replace({std::nullopt, std::nullopt, backend.ca_file()}, std::nullopt);
    fs::create_directories(app);
    test::write_file(app / "tabulo", "#!/bin/sh\nexit 0\n");
    release = test::make_release(keys, app, "2.26.0", dir.path() / "release");
    package = release.bytes;
    backend.route("/latest.json", [this](const test::StandInRequest&) {
      return test::StandInResponse{feed_status, feed, "application/json", {}};
    });
    backend.route("/" + release.file_name, [this](const test::StandInRequest&) {
      return test::StandInResponse{package_status, package, "application/octet-stream", {}};
    });
  }

  std::string feed_for(const std::string& version, const std::string& signature, std::string url = "") {
    if (url.empty()) url = backend.base_url() + "/" + release.file_name;
    return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-01-01T00:00:00Z","platforms":{")" +
           std::string(update::platform_key()) + R"(":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
  }

  update::AppUpdater updater(const std::string& running = "2.25.0", std::string feed_url = "") {
    if (feed_url.empty()) feed_url = backend.base_url() + "/latest.json";
    auto u = update::AppUpdater::build({feed_url, keys.pubkey_setting()}, running, http());
    EXPECT_TRUE(u) << u.error();
    return std::move(*u);
  }

  // The package downloaded into the test folder (the unnamed file leaves nothing there), as text;
  // a refused package's failure begins "refused: ". The progress it reported ends at the whole.
  std::expected<std::string, std::string> download(update::AppUpdater& u, const update::AvailableUpdate& offered,
                                                   std::uint64_t limit = 512 * kMiB) {
    std::uint64_t received = 0, total = 0;
    auto file = u.download(offered, downloads.path(), limit, [&](std::uint64_t r, std::uint64_t t) {
      EXPECT_GE(r, received);
      received = r;
      total = t;
    });
    EXPECT_TRUE(fs::is_empty(downloads.path()));
    if (!file) return std::unexpected((file.error().refused ? "refused: " : "") + file.error().text);
    EXPECT_EQ(received, file->size());
    EXPECT_EQ(total, file->size()) << "the stand-in announces the package's length";
    auto bytes = file->bytes();
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(*bytes);
  }

  test::BackendStandIn backend;
  test::TempDir dir, downloads;
  fs::path app = dir.path() / "app";
  test::MinisignPair keys{dir.path() / "keys"};
  test::Release release;
  int feed_status = 200, package_status = 200;
  std::string feed, package;
};

}  // namespace

TEST_F(UpdaterTest, OffersOnlyANewerReleaseForThisPlatform) {
  const std::string sig = release.signature;
  const std::string plain = "The update package address must start with https:// (plain http only to this machine): ";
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
      {feed_for("2.26.0", sig, "http://updates.example.com/pkg.tar.gz"),
       plain + "http://updates.example.com/pkg.tar.gz"},
      {feed_for("2.26.0", sig, "updates.example.com/pkg.tar.gz"), plain + "updates.example.com/pkg.tar.gz"},
      {feed_for("2.26.0", sig, "http://127.0.0.1:1/pkg.tar.gz"), "2.26.0"},  // this machine may serve it plainly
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
  feed = feed_for("2.26.0", release.signature);
  auto u = updater();
  auto offered = u.check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(download(u, **offered), release.bytes);

  // The server now hands out other bytes than were signed: this download was damaged, and the
  // offer is not refused (the next download may be whole).
  package[package.size() / 2] ^= 1;
  EXPECT_EQ(download(u, **offered).error(), std::string(update::kDamagedDownload));
  package[package.size() / 2] ^= 1;
  EXPECT_EQ(download(u, **offered), release.bytes);
  // A signature made with another key refuses the offer itself.
  test::MinisignPair other(dir.path() / "other");
  const auto foreign = download(u, {"2.26.0", (*offered)->url, other.sign(release.bytes)});
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().starts_with("refused: The update package was signed with another key (key id "))
      << foreign.error();
  EXPECT_TRUE(foreign.error().ends_with(kNotThePublishers)) << foreign.error();
  package_status = 404;
  EXPECT_EQ(download(u, **offered).error(), "Download request failed with status: 404 Not Found");
  // The running version is never replaced by itself or an older one.
  EXPECT_EQ(download(u, {"2.25.0", backend.base_url() + "/" + release.file_name, release.signature}).error(),
            "Refusing to install version 2.25.0: it is not newer than the running version");
}

TEST_F(UpdaterTest, ASignedPackageIsInstalledOnlyAsTheVersionAndFileItWasSignedFor) {
  // An old release, validly signed by the same key, offered as a newer one.
  const auto old = test::make_release(keys, app, "0.0.1", dir.path() / "old");
  backend.route("/" + old.file_name, [&](const test::StandInRequest&) {
    return test::StandInResponse{200, old.bytes, "application/octet-stream", {}};
  });
  backend.route("/renamed.tar.gz", [&](const test::StandInRequest&) {
    return test::StandInResponse{200, release.bytes, "application/octet-stream", {}};
  });
  const std::string old_url = backend.base_url() + "/" + old.file_name;
  const std::string renamed_url = backend.base_url() + "/renamed.tar.gz";
  const struct {
    std::string version, url, signature, want;
  } cases[] = {
      {"99.0.0", old_url, old.signature,
       "refused: The update package is signed as version 0.0.1 (" + old.file_name +
           "), but the feed offers version 99.0.0 (" + old.file_name + ")" + kAnotherRelease},
      {"2.26.1", backend.base_url() + "/" + release.file_name, release.signature,
       "refused: The update package is signed as version 2.26.0 (" + release.file_name +
           "), but the feed offers version 2.26.1 (" + release.file_name + ")" + kAnotherRelease},
      {"2.26.0", renamed_url, release.signature,
       "refused: The update package is signed as version 2.26.0 (" + release.file_name +
           "), but the feed offers version 2.26.0 (renamed.tar.gz)" + kAnotherRelease},
      {"2.26.0", backend.base_url() + "/" + release.file_name, keys.sign(release.bytes, false, "tabulo update"),
       "refused: The update signature does not name the version and package it was made for (trusted comment: tabulo "
       "update)" +
           kAnotherRelease},
      {"2.26.0", backend.base_url() + "/" + release.file_name,
       keys.sign(release.bytes, false, "version:2.26.0\tversion:0.0.1\tfile:" + release.file_name),
       "refused: The update signature does not name the version and package it was made for (trusted comment: "
       "version:2.26.0\tversion:0.0.1\tfile:" +
           release.file_name + ")" + kAnotherRelease},
  };
  for (const auto& c : cases) {
    feed = feed_for(c.version, c.signature, c.url);
    auto u = updater();
    auto offered = u.check();
    ASSERT_TRUE(offered && *offered) << c.want;
    EXPECT_EQ(download(u, **offered).error(), c.want);
  }
  EXPECT_EQ(release.comment, "version:2.26.0\tfile:" + release.file_name);
}

TEST_F(UpdaterTest, FeedAndPackageAreBoundedByWhatTheyCanBe) {
  const std::string chunk(65536, 'z');
  test::PlainHttpStandIn server([&](const test::StandInRequest& r, test::ReplyWriter& w) {
    if (r.path == "/latest.json") {
      if (w.head(200)) w.endless(chunk);
    } else if (r.path == "/announced/" + release.file_name) {
      if (w.head(200, {}, 600 * kMiB)) w.endless(chunk);
    } else {
      if (w.head(200)) w.endless(chunk);
    }
  });
  auto endless_feed = updater("2.25.0", server.url("/latest.json"));
  EXPECT_EQ(endless_feed.check().error(),
            "Update feed request failed: the reply is larger than 1 MiB, the most this request accepts");

  auto u = updater();
  const std::string limit_text =
      ", more than this installation can take (at most 512 MiB, and no more than the free space on its disk)";
  const struct {
    std::string path;
    std::uint64_t limit;
  } cases[] = {{"/" + release.file_name, 2 * kMiB}, {"/announced/" + release.file_name, 512 * kMiB}};
  for (const auto& c : cases) {
    EXPECT_EQ(download(u, {"2.26.0", server.url(c.path), release.signature}, c.limit).error(),
              "The update package is more than " + std::to_string(c.limit / kMiB) + " MiB" + limit_text);
  }
  // What fits is taken.
  feed = feed_for("2.26.0", release.signature);
  auto offered = u.check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(download(u, **offered, release.bytes.size()), release.bytes);
  EXPECT_EQ(download(u, **offered, release.bytes.size() - 1).error(),
            "The update package is more than " + std::to_string(release.bytes.size() - 1) + " bytes" + limit_text);
}

TEST_F(UpdaterTest, SettingsThatCannotServeAnUpdate) {
  const std::string plain = "The update feed address must start with https:// (plain http only to this machine): ";
  for (const std::string feed_url : {"http://updates.example.com/latest.json", "updates.example.com/latest.json"})
    EXPECT_EQ(update::AppUpdater::build({feed_url, keys.pubkey_setting()}, "2.25.0", http()).error(), plain + feed_url);
  EXPECT_EQ(update::AppUpdater::build({backend.base_url() + "/latest.json", ""}, "2.25.0", http()).error(),
            "The update public key is not a valid minisign public key: the key is empty");
  auto s = update::updater_settings_from(
      R"({"fs":{},"updater":{"endpoints":["https://updates.example/latest.json"],"pubkey":"abc"},"dialog":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->endpoint, "https://updates.example/latest.json");
  EXPECT_EQ(s->pubkey, "abc");
  EXPECT_EQ(update::updater_settings_from(R"({"updater":{"endpoints":[],"pubkey":""}})").error(),
            "The updater settings are not valid: `endpoints` must list one address");
}
