// Version order of the update feed, how an attempt is judged (up to "+"), and the attempt marker
// written before an installation and read back once at the next start.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/attempt_marker.h"
#include "update/version.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Both texts must parse, since the results are dereferenced unchecked. The ordering is folded to
// -1, 0 or 1 so that the table below can hold plain ints.
int order(std::string_view a, std::string_view b) {
  auto c = update::compare(*update::parse_semver(a), *update::parse_semver(b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

TEST(UpdateVersions, ParseAndOrder) {
  // Each spelling breaks the grammar in one place: too few or too many numbers, a "v", a leading
  // zero (also in a numeric pre-release part, "-01"), nothing after "-" or "+", a letter for a
  // number, a blank in front, no text.
  for (auto bad :
       {"2.25", "2.25.0.1", "v2.25.0", "02.25.0", "2.25.0-", "2.25.0-01", "2.25.0+", "2.25.x", " 2.25.0", ""})
    EXPECT_FALSE(update::parse_semver(bad)) << bad;
  EXPECT_EQ(update::parse_semver("v1.0.0").error(), "`v1.0.0` is not a valid version");

  // Number parts compare as numbers: 2.25.10 comes after 2.25.9 and beta.2 before beta.10, where
  // text order would say the reverse. A pre-release sorts below its release, a numeric part below
  // a word, and what follows "+" counts for nothing.
  const struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"2.26.0", "2.25.0", 1},
      {"2.25.0", "2.25.0", 0},
      {"2.24.9", "2.25.0", -1},
      {"2.25.10", "2.25.9", 1},
      {"10.0.0", "9.99.99", 1},
      {"2.26.0-beta.1", "2.25.0", 1},
      {"2.26.0-beta.1", "2.26.0", -1},
      {"2.26.0-beta.2", "2.26.0-beta.10", -1},
      {"2.26.0-alpha", "2.26.0-beta", -1},
      {"2.26.0-1", "2.26.0-alpha", -1},
      {"2.26.0-beta", "2.26.0-beta.1", -1},
      {"2.25.0+build.7", "2.25.0", 0},
      {"2.25.0+a", "2.25.0+b", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The two versions are compared as text once "+" and what follows it is cut from either side.
// Nothing is parsed or tidied, so "2.26", a trailing blank, a "v" or another letter case makes the
// attempt a failed one.
TEST(UpdateVersions, AttemptJudgedUpToPlus) {
  const struct {
    const char *attempted, *running, *want;
  } cases[] = {
      {"2.26.0+build.5", "2.26.0", "success"},
      {"2.26.0", "2.26.0+ci.1", "success"},
      {"2.26.0", "2.26.0", "success"},
      {"2.26.0", "2.25.0", "failed"},
      {"v2.26.0", "2.26.0", "failed"},
      {"2.26.0-RC", "2.26.0-rc", "failed"},
      {"2.26", "2.26.0", "failed"},
      {"2.26.0 ", "2.26.0", "failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::attempt_status(c.attempted, c.running), c.want) << c.attempted;
}

TEST(UpdateMarker, RoundTripIsReportedOnce) {
  test::TempDir t;
  const fs::path data = t.path() / "data" / "app";  // created on demand
  update::write_update_marker(env::Env::posix(), data, "2.26.0+build.5");
  const auto text = test::read_file(data / "update-attempt.json");
  EXPECT_TRUE(text.starts_with(R"({"target_version":"2.26.0+build.5","started_at_ms":)")) << text;
  EXPECT_FALSE(text.ends_with("\n"));

  // The build text does not stop the attempt from being a success, yet the result reports the
  // target as it was written. Taking the result removes the marker, so the same call below answers
  // "none".
  auto first = update::take_last_update_result(env::Env::posix(), data, "2.26.0");
  EXPECT_EQ(rec::to_json(first),
            R"({"status":"success","attempted_version":"2.26.0+build.5","current_version":"2.26.0"})");
  EXPECT_FALSE(fs::exists(data / "update-attempt.json"));
  EXPECT_EQ(rec::to_json(update::take_last_update_result(env::Env::posix(), data, "2.26.0")),
            R"({"status":"none","attempted_version":null,"current_version":null})");

  update::write_update_marker(env::Env::posix(), data, "2.26.0");
  EXPECT_EQ(update::take_last_update_result(env::Env::posix(), data, "2.25.0").status, "failed");

  update::write_update_marker(env::Env::posix(), data, "2.26.0");
  update::delete_update_marker(env::Env::posix(), data);
  EXPECT_EQ(update::take_last_update_result(env::Env::posix(), data, "2.26.0").status, "none");
}

TEST(UpdateMarker, BadMarkersReadAsNone) {
  test::TempDir t;
  const fs::path data = t.path();
  const fs::path marker = data / "update-attempt.json";
  // `kept` says whether the file is still there afterwards. An unknown field is ignored and a
  // plain array is read by position, but a missing start time makes the marker unusable, and it is
  // removed all the same.
  const struct {
    std::string text;
    const char* status;
    bool kept;
  } cases[] = {
      {"{not json", "none", false},
      {R"({"target_version":"2.26.0"})", "none", false},
      {R"({"target_version":"2.26.0","started_at_ms":1,"note":"x"})", "success", false},
      {R"(["2.26.0",1700000000000])", "success", false},
      {"{\"target_version\":\"2.26.0\xff\",\"started_at_ms\":1}", "none", true},  // not UTF-8: stays
  };
  for (const auto& c : cases) {
    test::write_file(marker, c.text);
    EXPECT_EQ(update::take_last_update_result(env::Env::posix(), data, "2.26.0").status, c.status) << c.text;
    EXPECT_EQ(fs::exists(marker), c.kept) << c.text;
  }
  // Without a data folder nothing is written and nothing is reported.
  update::write_update_marker(env::Env::posix(), {}, "2.26.0");
  EXPECT_EQ(update::take_last_update_result(env::Env::posix(), {}, "2.26.0").status, "none");
}
