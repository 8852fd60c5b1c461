// The update feed document "latest.json": the current release's version, notes and publication
// date, and per platform the address of its signed package with the package's signature. Also the
// feed's platform key of this build. Pure functions; any thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::update {

struct PackageRef {
  std::string url;        // https address of the gzip-compressed tar package
  std::string signature;  // Base64 of the package's minisign signature file
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PackageRef> platforms;  // only well-formed entries
};

// {"version": text, "notes": text?, "pub_date": text?, "platforms": {key: {"url", "signature"}}}.
// Members not named here are ignored; a platform entry that is not an object with the two texts
// is left out (it may be meant for a newer program).
std::expected<Release, std::string> parse_release_feed(std::string_view body);

// The feed's platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string_view platform_key();

}  // namespace kv::update
