/*
 * Parses versions strictly and ranks them by semantic-version precedence. `compare` relies on the
 * parser having refused leading zeros, because it ranks numeric identifiers by their length first.
 * `attempt_status` parses nothing and works on the raw texts.
 */
#include "update/version.h"

#include <charconv>

#include "core/text.h"

namespace kv::update {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto invalid = [&] { return std::unexpected("`" + std::string(text) + "` is not a valid version"); };
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may hold a `-` itself: in `1.2.3+a-b` the search
  // for a pre-release would otherwise find that dash.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    for (auto id : kv::text::split(v.build, '.'))
      if (!identifier_chars(id)) return invalid();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : kv::text::split(core.substr(dash + 1), '.')) {
      // `0` and `0a` pass, `01` does not: a leading zero is refused only in identifiers made of
      // digits alone.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return invalid();
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  auto numbers = kv::text::split(core, '.');
  if (numbers.size() != 3) return invalid();
  std::uint64_t* out[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = numbers[i];
    if (!all_digits(n) || (n.size() > 1 && n[0] == '0')) return invalid();
    // Digits alone can still overflow: 18446744073709551616 does not fit 64 bits, so `ec` is set
    // and the version is refused.
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), *out[i]);
    if (ec != std::errc() || end != n.data() + n.size()) return invalid();
  }
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Compared as text, so numbers of any length work without overflow: `9` is shorter than `10`
      // and therefore lower.
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A number ranks below a word: `rc.1` comes before `rc.beta`.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list wins: `rc` is below `rc.1`.
  return a.pre.size() <=> b.pre.size();
}

std::string_view attempt_status(std::string_view attempted, std::string_view running) {
  // Without a `+`, `find` gives npos and the whole text stays. `1.2.0+7` and `1.2.0` therefore
  // count as success.
  auto cut = [](std::string_view s) { return s.substr(0, s.find('+')); };
  return cut(attempted) == cut(running) ? "success" : "failed";
}

}  // namespace kv::update
