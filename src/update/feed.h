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

// What a package's signature says it was made for, in its trusted comment (signed with the
// package): tab-separated "key:value" fields in minisign's own style, among them "version:" with
// the release's version and "file:" with the package's file name, as the release script writes
// it ("version:2.26.0\tfile:tabulo-2.26.0-linux-x86_64.tar.gz"). Other fields are ignored.
struct SignedRelease {
  std::string version;
  std::string file;
};
// None when the comment does not name exactly one version and one file.
std::optional<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// The last path step of a package address, without query or fragment: its file name.
std::string package_file_name(std::string_view url);

// The feed's platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string_view platform_key();

}  // namespace kv::update
