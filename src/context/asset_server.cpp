/*
 * Turns a request path into a complete response, with serve driving the other functions. The path
 * is resolved to an asset name, which selects the entry, its body and its content type. HTML pages
 * alone go on to have their locale and nonce placeholders filled in. The nonces put into a page
 * are collected on the way, because the policy built at the end must list the same values.
 */
#include "context/asset_server.h"

#include <sys/random.h>

#include <array>
#include <cstdlib>

#include "core/base64.h"
#include "core/text.h"

namespace kv::context {

namespace {

bool has_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading or trailing dot does not count: ".env" and "name." have no extension. Dots in parent
  // directories are ignored.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

// Which element kind a nonce attribute at `pos` belongs to: the tag opened last before it.
std::string_view element_kind(std::string_view html, std::size_t pos) {
  auto open = html.rfind('<', pos);
  if (open == std::string_view::npos) return {};
  auto tag = html.substr(open + 1, 6);
  if (tag.starts_with("script")) return "script-src";
  if (tag.starts_with("style")) return "style-src";
  return {};
}

bool lower_letters(std::string_view s) {
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool upper_letters(std::string_view s) {
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

std::string locale_tag(const char* lc_all, const char* lc_time, const char* lang) {
  std::string_view name;
  // The first non-empty variable decides, even if it is unusable: LC_ALL=C with LANG=de_DE gives
  // "en-GB".
  for (const char* v : {lc_all, lc_time, lang})
    if (v && *v) {
      name = v;
      break;
    }
  name = name.substr(0, name.find_first_of(".@"));
  const auto bar = name.find('_');
  const auto language = name.substr(0, bar);
  const auto territory = bar == std::string_view::npos ? std::string_view{} : name.substr(bar + 1);
  // "de_DE.UTF-8" passes as "de" and "DE" and becomes "de-DE". "C" is too short, "POSIX" too long,
  // and "de_" fails because a separator requires two territory letters.
  const bool ok = language.size() >= 2 && language.size() <= 3 && lower_letters(language) &&
                  (bar == std::string_view::npos || (territory.size() == 2 && upper_letters(territory)));
  if (!ok) return "en-GB";  // also C and POSIX: day first
  return territory.empty() ? std::string(language) : std::string(language) + "-" + std::string(territory);
}

std::string process_locale_tag() {
  return locale_tag(std::getenv("LC_ALL"), std::getenv("LC_TIME"), std::getenv("LANG"));
}

std::string random_nonce() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so only positive counts
  // advance and the rest is requested again.
  while (got < b.size()) {
    auto r = getrandom(b.data() + got, b.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
  }
  return base64::encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string resolve_asset_path(const AssetSet& set, std::string_view request_path) {
  // The query is cut off before decoding, so an encoded %3F stays part of the path instead of
  // starting a query.
  auto cut = request_path.find_first_of("?#");
  const text::PercentDecoded decoded = text::percent_decode(request_path.substr(0, cut));
  std::string p = decoded.text.empty()            ? std::string("/index.html")
                  : decoded.text.starts_with('/') ? decoded.text
                                                  : "/" + decoded.text;
  // An exact match wins: "/docs" tries "/docs", then "/docs.html", then "/docs/index.html".
  for (const std::string& candidate : {p, p + ".html", p + "/index.html"})
    if (set.find(candidate)) return candidate;
  // A missing file (a script, a style sheet, an image) is not answered with the root page.
  if (has_extension(p)) return {};
  // An unknown path without an extension gets the root page, or an empty result if the set has
  // none.
  return set.find("/index.html") ? "/index.html" : "";
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"}, {".txt", "text/plain"},        {".png", "image/png"},
      {".woff2", "font/woff2"}, {".map", "application/json"},  {".wasm", "application/wasm"},
  };
  for (auto [ext, type] : types)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

AssetResponse AssetServer::serve(std::string_view request_path) const {
  AssetResponse r;
  auto path = resolve_asset_path(set_, request_path);
  const AssetEntry* e = path.empty() ? nullptr : set_.find(path);
  std::optional<std::string> body;
  // A replacement applies only where the embedded set has an entry too, since the page hashes
  // below still come from that entry.
  if (auto replaced = replaced_.find(path); e && replaced != replaced_.end())
    body = replaced->second;
  else if (e)
    body = decompress(*e);
  // No entry means 404; an entry whose decompression yields nothing means 500.
  if (!body) {
    r.status = e ? 500 : 404;
    r.content_type = "text/plain";
    r.body = e ? "Damaged asset" : "Not found";
    return r;
  }
  r.content_type = content_type_for(path);
  r.body = std::move(*body);
  if (r.content_type != "text/html") return r;

  for (auto pos = r.body.find(kLocalePlaceholder); pos != std::string::npos;
       pos = r.body.find(kLocalePlaceholder, pos)) {
    r.body.replace(pos, kLocalePlaceholder.size(), locale_);
    // Continuing after the inserted text keeps the search from matching inside it.
    pos += locale_.size();
  }

  // Complete the policy for this page: fresh nonces for the placeholders, then the hash lists.
  std::vector<std::pair<std::string_view, std::string>> added;
  for (auto pos = r.body.find(kNoncePlaceholder); pos != std::string::npos; pos = r.body.find(kNoncePlaceholder, pos)) {
    // The kind views a string literal, not the body, so it stays valid when the replacement below
    // moves the body's storage.
    auto kind = element_kind(r.body, pos);
    auto nonce = nonce_();
    r.body.replace(pos, kNoncePlaceholder.size(), nonce);
    pos += nonce.size();
    // Each placeholder gets its own nonce. Outside script and style tags it is still replaced, but
    // the policy does not list it.
    if (!kind.empty()) added.emplace_back(kind, "'nonce-" + nonce + "'");
  }
  for (auto h : set_.global_hashes()) added.emplace_back("script-src", "'" + std::string(h) + "'");
  for (auto h : e->page_hashes) added.emplace_back("script-src", "'" + std::string(h) + "'");

  // Additions join only directives that the configured policy already names: without a style-src
  // entry, style nonces are left out. A script-src with sources 'self' becomes "script-src 'self'
  // 'nonce-...'", followed by the hashes.
  r.csp = text::join(policy_, "; ", [&](const CspDirective& d) {
    std::string directive = d.name;
    if (!d.sources.empty()) directive += " " + d.sources;
    for (const auto& [kind, source] : added)
      if (kind == d.name) directive += " " + source;
    return directive;
  });
  return r;
}

}  // namespace kv::context
