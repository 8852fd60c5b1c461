// Release versions of the program and its update feed: semantic versions (major.minor.patch with
// optional pre-release and build parts), their order, and how an update attempt is judged from
// the version it aimed at and the version now running. Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
  std::string build;             // after "+"; ignored by the order
};

// Strict form: no leading zeros in numbers, no leading "v", identifiers of [0-9A-Za-z-].
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence order: numbers, then a pre-release before its release, identifiers compared
// numerically when both are numbers. Build metadata does not take part.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// "success" when both texts agree up to their first "+" (byte for byte), otherwise "failed".
std::string_view attempt_status(std::string_view attempted, std::string_view running);

}  // namespace kv::update
