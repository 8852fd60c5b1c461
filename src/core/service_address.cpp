/*
 * Splits a URL by hand into scheme, host and port, then admits or refuses the result.
 * parse_service_address works from left to right: scheme, a scan of the whole text for unwanted
 * bytes, authority, host, port, and last the plain-http test, which needs the loopback flag that
 * the host step sets. Each failure returns at once with a message built by one of two lambdas, and
 * both pass the URL through shown() first. same_origin and origin work on the stored fields alone.
 */
#include "core/service_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.h"

namespace kv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The address as a refusal may show it: no query, fragment or user name, printable, not too long.
std::string shown(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string out(url);
  if (auto sep = out.find("://"); sep != std::string::npos) {
    const auto start = sep + 3;
    const auto end = std::min(out.find('/', start), out.size());
    if (auto at = out.rfind('@', end == 0 ? 0 : end - 1); at != std::string::npos && at >= start)
      out.erase(start, at + 1 - start);
  }
  // Runs before the length cut: with each non-ASCII byte already replaced by '?', cutting at 200
  // bytes cannot split a character.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  if (out.size() > 200) out = out.substr(0, 200) + "...";
  return out;
}

// "a.b.c.d" with four decimal parts of 0-255 and no leading zeros; the first part, or none.
std::optional<int> canonical_ipv4(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t n = 0;
  while (true) {
    auto dot = host.find('.');
    auto part = host.substr(0, dot);
    // The n == 4 test comes before the write below, so a fifth part, or the empty one after the
    // last dot of "127.0.0.1.", is refused and never stored past the array. The three-digit limit
    // keeps v at 999 or less.
    if (n == 4 || part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        !std::ranges::all_of(part, is_digit))
      return std::nullopt;
    int v = 0;
    for (char c : part) v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
    parts[n++] = v;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (n != 4) return std::nullopt;
  return parts[0];
}

}  // namespace

bool ServiceAddress::same_origin(const ServiceAddress& o) const {
  return https == o.https && host == o.host && port == o.port;
}

std::string ServiceAddress::origin() const {
  return std::string(https ? "https://" : "http://") + host + ":" + std::to_string(port);
}

std::expected<ServiceAddress, std::string> parse_service_address(std::string_view url, std::string_view what) {
  auto not_https = [&] {
    return std::unexpected(std::string(what) +
                           " must start with https:// (plain http only to this machine): " + shown(url));
  };
  auto invalid = [&](std::string_view why) {
    return std::unexpected(std::string(what) + " is not a valid address: " + shown(url) + " (" + std::string(why) +
                           ")");
  };

  // The scheme: letters first, then letters, digits, "+", "-" or "."; anything else is no scheme.
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(url[0])) return not_https();
  std::string scheme;
  for (char c : url.substr(0, sep)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return not_https();
    scheme += text::ascii_lower(c);
  }
  if (scheme != "https" && scheme != "http") return not_https();

  // Covers the path and query as well as the host. It also rules out a zero byte, which would end
  // the c_str() given to inet_pton too early.
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f || c == '\\')
      return invalid("it holds a blank, a control character, a backslash or a character outside ASCII");
  }

  ServiceAddress a;
  a.https = scheme == "https";
  a.port = a.https ? 443 : 80;
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return invalid("it carries a user name");
  if (authority.empty()) return invalid("it has no host");

  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("the IPv6 address is not closed");
    const std::string inner(authority.substr(1, close - 1));
    unsigned char bytes[16];
    char text[INET6_ADDRSTRLEN];
    if (inner.empty() || inet_pton(AF_INET6, inner.c_str(), bytes) != 1 ||
        !inet_ntop(AF_INET6, bytes, text, sizeof text))
      return invalid("the host is not a valid IPv6 address");
    // Writing the text back from the 16 bytes gives one spelling per address: "[0:0:0:0:0:0:0:1]"
    // is stored as "[::1]", so same_origin can compare strings.
    a.host = "[" + std::string(text) + "]";
    static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    a.loopback = std::equal(bytes, bytes + 16, kLoopback6);
    // Keeps whatever follows the bracket, colon included, so that "[::1]x" fails the colon test
    // below.
    port_text = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon);
    if (name.empty()) return invalid("it has no host");
    for (char c : name) {
      if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-' && c != '_')
        return invalid("the host name holds characters a host name cannot");
      a.host += text::ascii_lower(c);
    }
    // A host whose last label is a number is an IPv4 address: only its plain dotted form is taken,
    // so that no other spelling (octal, hexadecimal, fewer parts) can name another machine.
    std::string_view last = a.host;
    if (last.ends_with('.')) last.remove_suffix(1);
    last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
    // The host is already in lower case, so "0X7F" is caught too. "127.1" counts as numeric and
    // then fails canonical_ipv4, while "1.example" ends in a word and stays a name.
    const bool numeric = !last.empty() && (std::ranges::all_of(last, is_digit) || last.starts_with("0x"));
    if (numeric) {
      auto first = canonical_ipv4(a.host);
      if (!first) return invalid("the host is not a valid IPv4 address");
      a.loopback = *first == 127;
    } else {
      a.loopback = a.host == "localhost";
    }
  }

  if (!port_text.empty()) {
    const auto digits = port_text.substr(1);
    // Five digits at most keep v within 99999, so it cannot overflow before the range test.
    // "host:" is refused for its empty digits; ":00080" gives 80.
    if (port_text.front() != ':' || digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, is_digit))
      return invalid("the port is not a number from 1 to 65535");
    unsigned v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v == 0 || v > 65535) return invalid("the port is not a number from 1 to 65535");
    a.port = static_cast<std::uint16_t>(v);
  }

  if (!a.https && !a.loopback) return not_https();
  return a;
}

}  // namespace kv
