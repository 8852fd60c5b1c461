// The five self-update commands through the headless harness, installed as a copy in a folder of
// its own and updating from a loopback HTTPS feed whose packages are signed by minisign at test
// time: a newer version installs and the program restarts as that version; refused attempts
// (same version, tampered signature, another key, IT-managed, unready machine) leave the
// installation as it was and no attempt marker behind; a damaged download is tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/json.h"
#include "support/backend_stand_in.h"
#include "support/invoke_session.h"
#include "update/feed.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "update_fixture.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = test::harness_in(app_dir());
    test::write_file(config_dir() / "network.json", R"({"caBundlePath":")" + backend.ca_file() + "\"}");
    test::install_copy(test::restarted_app(), t.path() / "new", "invoke");
    release = test::make_release(keys, t.path() / "new", "2.26.0", t.path() / "release");
    package = release.bytes;
    serve(package, release.signature, "2.26.0");
    backend.route("/latest.json", [this](const test::StandInRequest&) {
      std::unique_lock lock(feed_mu);
      feed_asked = true;
      feed_cv.notify_all();
      feed_cv.wait_for(lock, test::patience(std::chrono::seconds(60)), [this] { return !hold_feed; });
      return test::StandInResponse{200, feed, "application/json", {}};
    });
  }

  fs::path app_dir() const {
    fs::create_directories(t.path() / "app");
    return t.path() / "app";
  }
  fs::path config_dir() const {
    fs::create_directories(t.path() / "config" / "com.kestrowvantel.tabulo");
    return t.path() / "config" / "com.kestrowvantel.tabulo";
  }
  fs::path data_dir() const { return t.path() / "data" / "com.kestrowvantel.tabulo"; }
  fs::path marker() const { return data_dir() / "update-attempt.json"; }
  std::string app_log() const { return test::read_file(data_dir() / "logs" / "app.log"); }

  // Offers `version` in the feed, with `bytes` served under the file name `file` (the release's).
  void serve(const std::string& bytes, const std::string& signature, const std::string& version,
             std::string file = "") {
    if (file.empty()) file = release.file_name;
    served = bytes;
    backend.route("/packages/" + file, [this](const test::StandInRequest&) {
      ++package_requests;
      return test::StandInResponse{200, served, "application/octet-stream", {}};
    });
    feed = R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-01-01T00:00:00Z","platforms":{")" +
           std::string(update::platform_key()) + R"(":{"url":")" + backend.base_url() + "/packages/" + file +
           R"(","signature":")" + signature + R"("}}})";
  }

  std::vector<std::string> env() const {
    auto env = test::xdg_env(t.path());
    env.push_back(R"(KV_TEST_PLUGIN_SETTINGS={"updater":{"endpoints":[")" + backend.base_url() +
                  R"(/latest.json"],"pubkey":")" + keys.pubkey_setting() + "\"}}");
    env.push_back("KV_RESTART_REPORT=" + (t.path() / "report").string());
    return env;
  }
  test::InvokeRun run(const std::vector<std::string>& requests) {
    return test::run_invoke(harness, requests, env(), t.path());
  }

  std::string install_answer() { return run({test::request_line("i", "download_and_install_update")}).by_id["i"]; }

  // The check at start, then (once it has answered, as the page asks) the package not offered for
  // installing: the two answer lines of one process.
  std::pair<std::string, std::string> check_then_refused() {
    test::InvokeSession session(harness, env());
    session.send(test::request_line("check", "check_for_update"));
    auto checked = session.answer("check");
    session.send(test::request_line("refused", "get_refused_update"));
    auto refused = session.answer("refused");
    session.finish();
    return {checked.value_or("no answer"), refused.value_or("no answer")};
  }

  // The "update-progress" events of a run, by their status, in order ("downloading" once however
  // many pieces came, as the page shows one bar).
  static std::string statuses(const test::InvokeRun& r) {
    std::string out;
    for (const auto& line : r.lines) {
      if (!line.starts_with(R"({"event":"update-progress","payload":{"status":")")) continue;
      const auto at = line.find(":\"", line.find("status")) + 2;
      const std::string status = line.substr(at, line.find('"', at) - at);
      if (!out.ends_with(status)) out += (out.empty() ? "" : ",") + status;
    }
    return out;
  }

  // Still the harness that was installed, nothing beside it, no marker.
  void expect_untouched() {
    EXPECT_TRUE(fs::equivalent(harness, test::build_dir() / "invoke"));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(t.path()))
      if (e.path().filename().string().starts_with(".app.update-")) beside.push_back(e.path().string());
    EXPECT_EQ(beside, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(marker()));
  }

  test::BackendStandIn backend;
  test::TempDir t;
  test::MinisignPair keys{t.path() / "keys"};
  fs::path harness;
  test::Release release;
  std::string package, feed, served;
  // While `hold_feed` is set, the feed answers only once it is cleared (`feed_asked` tells that it was asked).
  std::mutex feed_mu;
  std::condition_variable feed_cv;
  bool hold_feed = false, feed_asked = false;
  std::atomic<int> package_requests{0};
};

}  // namespace

TEST_F(UpdateCommands, InformationCommands) {
  fs::create_directories(data_dir());
  test::write_file(marker(), R"({"target_version":"2.26.0","started_at_ms":1700000000000})");
  auto r = run({test::request_line("kind", "get_install_kind"), test::request_line("check", "check_for_update"),
                test::request_line("ready", "check_update_preflight"),
                test::request_line("last", "get_last_update_result")});
  EXPECT_EQ(r.by_id["kind"], R"(ok:{"managed":false,"install_dir":")" + app_dir().string() +
                                 R"(","reason":"installed for the current user"})");
  EXPECT_EQ(r.by_id["check"], R"(ok:"2.26.0")");
  EXPECT_TRUE(r.by_id["ready"].starts_with(
      R"(ok:{"ok":true,"checks":[{"id":"disk_space","name":"Enough free disk space","passed":true,)"))
      << r.by_id["ready"];
  EXPECT_EQ(r.by_id["last"], R"(ok:{"status":"failed","attempted_version":"2.26.0","current_version":"2.25.0"})");
  EXPECT_NE(app_log().find("[WARN] update_result session="), std::string::npos) << app_log();

  // Reported once; a feed without a newer version answers null; an unready folder is reported.
  serve(package, release.signature, "2.25.0");
  fs::create_directory(app_dir() / ".update-write-probe.tmp");
  r = run({test::request_line("last", "get_last_update_result"), test::request_line("check", "check_for_update"),
           test::request_line("ready", "check_update_preflight")});
  EXPECT_EQ(r.by_id["last"], R"(ok:{"status":"none","attempted_version":null,"current_version":null})");
  EXPECT_EQ(r.by_id["check"], "ok:null");
  EXPECT_NE(r.by_id["ready"].find(R"("ok":false)"), std::string::npos) << r.by_id["ready"];
  EXPECT_NE(app_log().find("update_preflight session="), std::string::npos);
  EXPECT_NE(app_log().find("failed=install_dir_writable ok=false"), std::string::npos) << app_log();
}

TEST_F(UpdateCommands, NewerVersionInstallsAndRestartsAsTheNewVersion) {
  test::write_file(app_dir() / "config.json", "{}");
  auto r = run({test::request_line("i", "download_and_install_update")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(statuses(r), "downloading,installing");
  const std::string whole = std::to_string(package.size());
  EXPECT_TRUE(std::ranges::any_of(r.lines, [&](const std::string& l) {
    return l.find(R"("status":"downloading","version":"2.26.0","received_bytes":)" + whole + R"(,"total_bytes":)" +
                  whole) != std::string::npos;
  })) << "the download's progress reaches the whole package";
  EXPECT_EQ(r.by_id.count("i"), 0u) << r.by_id["i"];  // the process went on as the new version
  EXPECT_EQ(test::read_file(t.path() / "report"),
            "version=2.26.0\nexe=" + (app_dir() / "invoke").string() + "\nargs=1\n");
  EXPECT_EQ(test::read_file(app_dir() / "invoke"), test::read_file(test::restarted_app()));
  EXPECT_TRUE(fs::exists(app_dir() / "config.json"));
  // The new version removed the previous installation when it started.
  for (const auto& e : fs::directory_iterator(t.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".app.update-"));
  EXPECT_TRUE(test::read_file(marker()).starts_with(R"({"target_version":"2.26.0",)"));
  const std::string log = app_log();
  EXPECT_NE(log.find("update_preflight session="), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] update_install_start session="), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] update_install_done session="), std::string::npos) << log;
}

TEST_F(UpdateCommands, RefusedAttemptsLeaveTheProgramAsItWas) {
  test::MinisignPair other(t.path() / "other");
  std::string comment_changed = *base64::decode(keys.sign(package, false, "release 2.26.0"));
  comment_changed.replace(comment_changed.find("release 2.26.0"), 14, "release 3.00.0");
  const std::string ids = "key id " + update::key_id_text(update::parse_minisign_key(other.pubkey_setting())->key_id) +
                          ", expected " +
                          update::key_id_text(update::parse_minisign_key(keys.pubkey_setting())->key_id);
  // The program itself, validly signed as an old release and offered as a much newer one.
  const auto old = test::make_release(keys, t.path() / "new", "0.0.1", t.path() / "old");
  // A refused package says why, that it may not come from the publisher and what to do.
  const std::string not_the_publishers =
      ". This package is not signed with the publisher's key, so it may not come from the publisher";
  const std::string another_release = ". The update server offers a package that was signed for another release";
  const struct {
    std::string bytes, signature, version, want, file;
  } cases[] = {
      {package, release.signature, "2.25.0", "ok:null"},
      {package, release.signature, "2.25.0+build.2", "ok:null"},
      {package, base64::encode(comment_changed), "2.26.0",
       "The update signature's trusted comment does not match its signature" + not_the_publishers},
      {package, other.sign(package), "2.26.0",
       "The update package was signed with another key (" + ids + ")" + not_the_publishers},
      {old.bytes, old.signature, "99.0.0",
       "The update package is signed as version 0.0.1 (" + old.file_name + "), but the feed offers version 99.0.0 (" +
           old.file_name + ")" + another_release,
       old.file_name},
  };
  for (const auto& c : cases) {
    serve(c.bytes, c.signature, c.version, c.file);
    const auto r = run({test::request_line("i", "download_and_install_update")});
    const std::string& answer = r.by_id.at("i");
    expect_untouched();
    if (c.want == "ok:null") {
      EXPECT_EQ(answer, c.want);
      continue;
    }
    EXPECT_TRUE(answer.starts_with(c.want)) << answer;
    EXPECT_NE(answer.find("nothing was installed and the app is unchanged"), std::string::npos) << answer;
    EXPECT_NE(answer.find("your IT team"), std::string::npos) << answer;
    EXPECT_EQ(statuses(r), "downloading,refused");
    EXPECT_NE(app_log().find("error=" + c.want), std::string::npos) << app_log();
  }
}

TEST_F(UpdateCommands, ARefusedPackageStaysRefusedUntilTheFeedOffersAnother) {
  const fs::path kept = data_dir() / "refused-update.json";
  // Refused for what the offer itself says: its signature was made with another key.
  test::MinisignPair other(t.path() / "other");
  const std::string foreign = other.sign(package);
  serve(package, foreign, "2.26.0");
  const std::string refusal = install_answer();
  ASSERT_TRUE(refusal.starts_with("The update package was signed with another key")) << refusal;
  EXPECT_EQ(package_requests, 0) << "a refused offer is not downloaded";
  json::Writer reason;
  reason.string(refusal);
  const std::string refused = R"(ok:{"version":"2.26.0","reason":)" + reason.take() + R"(,"retry_later":false})";

  // Later starts: the version is still offered, but known as refused, and installing it again
  // says why at once, without downloading it; the feed serving other bytes under the same
  // signature changes nothing.
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x20;
  serve(tampered, foreign, "2.26.0");
  auto r = run({test::request_line("check", "check_for_update"), test::request_line("refused", "get_refused_update"),
                test::request_line("i", "download_and_install_update")});
  EXPECT_EQ(r.by_id["check"], R"(ok:"2.26.0")");
  EXPECT_EQ(r.by_id["refused"], refused);
  EXPECT_EQ(r.by_id["i"], refusal);
  EXPECT_EQ(statuses(r), "refused");
  EXPECT_EQ(package_requests, 0) << "a refused package is not downloaded";
  expect_untouched();

  // The same version signed anew is another package: offered, downloaded and installed.
  const std::string resigned =
      keys.sign(package, false, "version:2.26.0\tfile:" + release.file_name + "\tsigned:again");
  ASSERT_NE(resigned, release.signature);
  serve(package, resigned, "2.26.0");
  EXPECT_EQ(run({test::request_line("check", "check_for_update")}).by_id["check"], R"(ok:"2.26.0")");
  EXPECT_EQ(run({test::request_line("refused", "get_refused_update")}).by_id["refused"], "ok:null");
  EXPECT_FALSE(fs::exists(kept));

  // A newer version, or none, forgets the refusal too; a record that does not read as one is
  // dropped rather than trusted.
  const auto newer = test::make_release(keys, t.path() / "new", "2.27.0", t.path() / "newer");
  for (const auto& [version, checked] : {std::pair{"2.27.0", R"(ok:"2.27.0")"}, std::pair{"2.25.0", "ok:null"}}) {
    test::write_file(kept, R"({"version":"2.26.0","signature":")" + release.signature + R"(","reason":"Refused."})");
    if (version == std::string("2.27.0"))
      serve(newer.bytes, newer.signature, version, newer.file_name);
    else
      serve(package, release.signature, version);
    EXPECT_EQ(run({test::request_line("check", "check_for_update")}).by_id["check"], checked);
    EXPECT_EQ(run({test::request_line("refused", "get_refused_update")}).by_id["refused"], "ok:null") << version;
    EXPECT_FALSE(fs::exists(kept)) << version;
  }
  for (const char* record : {R"({"version":"2.26.0","signature":"","reason":"Refused."})",
                             R"({"version":"next","signature":"s","reason":"Refused."})",
                             R"({"version":"2.26.0","signature":"s"})", "not a record"}) {
    test::write_file(kept, record);
    EXPECT_EQ(run({test::request_line("refused", "get_refused_update")}).by_id["refused"], "ok:null") << record;
    EXPECT_FALSE(fs::exists(kept)) << record;
  }
}

// A download whose bytes do not match a signature the publisher's key made was damaged (or changed)
// on its way: it is refused that time and deleted, but the offer is not held against the package.
// The check at start downloads the package and checks its signature before the version is called
// ready, making a damaged download again a bounded number of times; when it keeps arriving damaged,
// the version is told as not downloaded intact and tried again at the next check, and installing
// it fails the same way. The genuine package of the same version and signature installs at the
// next attempt. A refusal an earlier version kept for such a download is forgotten too.
TEST_F(UpdateCommands, ADamagedDownloadIsTriedAgainAndTheGenuinePackageInstalls) {
  const fs::path kept = data_dir() / "refused-update.json";
  fs::create_directories(data_dir());
  test::write_file(kept, R"({"version":"2.26.0","signature":")" + release.signature +
                             R"(","reason":"The update package does not match its signature. This package is not )"
                             R"(signed with the publisher's key, so it may not come from the publisher."})");
  EXPECT_EQ(run({test::request_line("refused", "get_refused_update")}).by_id["refused"], "ok:null");
  EXPECT_FALSE(fs::exists(kept));

  std::string damaged = package;
  damaged[damaged.size() / 2] ^= 0x20;
  serve(damaged, release.signature, "2.26.0");
  json::Writer told;
  told.string(update::not_downloaded_intact("2.26.0"));
  auto [checked, refused] = check_then_refused();
  EXPECT_EQ(checked, R"({"id":"check","ok":"2.26.0"})");
  EXPECT_EQ(refused,
            R"({"id":"refused","ok":{"version":"2.26.0","reason":)" + told.take() + R"(,"retry_later":true}})");
  EXPECT_NE(update::not_downloaded_intact("2.26.0").find("will be tried again later"), std::string::npos);
  EXPECT_EQ(package_requests, update::kDownloadAttempts) << "made again, a bounded number of times";
  EXPECT_NE(app_log().find("update_download_damaged session="), std::string::npos) << app_log();
  EXPECT_FALSE(fs::exists(kept)) << "not kept as refused: the next check tries again";
  expect_untouched();

  package_requests = 0;
  auto r = run(
      {test::request_line("i", "download_and_install_update"), test::request_line("refused", "get_refused_update")});
  EXPECT_EQ(r.by_id["i"], update::not_downloaded_intact("2.26.0"));
  EXPECT_EQ(statuses(r), "downloading");
  EXPECT_EQ(r.by_id["refused"], "ok:null");
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_EQ(package_requests, update::kDownloadAttempts);
  expect_untouched();

  // Damaged once, then intact: the same check gets the package and the version is ready.
  package_requests = 0;
  backend.route("/packages/" + release.file_name, [&](const test::StandInRequest&) {
    return test::StandInResponse{200, ++package_requests == 1 ? damaged : package, "application/octet-stream", {}};
  });
  std::tie(checked, refused) = check_then_refused();
  EXPECT_EQ(checked, R"({"id":"check","ok":"2.26.0"})");
  EXPECT_EQ(refused, R"({"id":"refused","ok":null})");
  EXPECT_EQ(package_requests, 2);

  serve(package, release.signature, "2.26.0");
  package_requests = 0;
  r = run({test::request_line("check", "check_for_update"), test::request_line("i", "download_and_install_update")});
  EXPECT_EQ(r.by_id["check"], R"(ok:"2.26.0")");
  EXPECT_EQ(package_requests, 2) << "checked at the check, downloaded again to install";
  EXPECT_EQ(r.by_id.count("i"), 0u) << r.by_id["i"];  // the process went on as the new version
  EXPECT_EQ(test::read_file(t.path() / "report"),
            "version=2.26.0\nexe=" + (app_dir() / "invoke").string() + "\nargs=1\n");
}

TEST_F(UpdateCommands, OneInstallationAtATime) {
  serve(package + "x", release.signature, "2.26.0");
  hold_feed = true;
  test::InvokeSession session(harness, env());
  session.send(test::request_line("a", "download_and_install_update"));
  {
    // The first installation is under way once it asks for the feed; the second is asked then.
    std::unique_lock lock(feed_mu);
    ASSERT_TRUE(feed_cv.wait_for(lock, test::patience(std::chrono::seconds(60)), [this] { return feed_asked; }));
  }
  session.send(test::request_line("b", "download_and_install_update"));
  const auto second = session.answer("b");
  {
    std::lock_guard lock(feed_mu);
    hold_feed = false;
  }
  feed_cv.notify_all();
  const auto first = session.answer("a");
  session.finish();
  ASSERT_TRUE(second && first);
  EXPECT_NE(second->find("\"err\":\"An update is already being installed.\""), std::string::npos) << *second;
  EXPECT_NE(first->find("\"err\":\"Version 2.26.0 could not be downloaded intact: "), std::string::npos) << *first;
  expect_untouched();
}

TEST_F(UpdateCommands, ManagedAndUnreadyInstallationsAreRefused) {
  fs::create_directory(app_dir() / ".update-write-probe.tmp");
  fs::create_directory(app_dir() / "update-readiness-probe.exe");
  test::write_file(app_dir() / "managed-deployment.json", "");
  EXPECT_EQ(
      install_answer(),
      "This computer runs an IT-managed installation (packaged for IT-managed deployment (MSI)), so the app cannot "
      "update itself. Ask your IT team to deploy the new version.");
  EXPECT_NE(app_log().find("[WARN] update_blocked_managed_install session="), std::string::npos) << app_log();
  EXPECT_EQ(app_log().find("update_preflight"), std::string::npos);
  expect_untouched();

  fs::remove(app_dir() / "managed-deployment.json");
  EXPECT_EQ(
      install_answer(),
      "This machine isn't ready to install the update (Install folder is writable, Programs can run from the install "
      "folder). The app has been left as-is; IT may need to help.");
  EXPECT_NE(app_log().find("blockers=Install folder is writable,Programs can run from the install folder"),
            std::string::npos)
      << app_log();
  expect_untouched();
}
