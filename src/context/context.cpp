/*
 * Builds the program's fixed description in one pass. The compiled-in version text is parsed
 * first, and a malformed one ends the build with its error before a context exists. Identity, base
 * policy, service settings, a drawn icon and the permission sets are then filled in, while the
 * window keeps the defaults of its type.
 */
#include "context/context.h"

#include <charconv>
#include <cmath>

#ifndef KV_VERSION
#define KV_VERSION "0.0.0"
#endif

namespace kv::context {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Takes exactly three unsigned decimal numbers joined by dots. "1.2.3" passes; "1.2", "v1.2.3",
// "1.2.3-rc" and "1.-2.3" fail, and so does a number too large for unsigned.
std::expected<Version, std::string> parse_version(std::string_view t) {
  Version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = t.data();
  const char* end = t.data() + t.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return std::unexpected("invalid version `" + std::string(t) + "`");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::unexpected("invalid version `" + std::string(t) + "`");
      ++p;
    }
  }
  if (p != end) return std::unexpected("invalid version `" + std::string(t) + "`");
  return v;
}

std::vector<CspDirective> base_policy() {
  return {
      {"default-src", "'self'"},
      {"script-src", "'self' 'unsafe-inline' https://*.amazoncognito.com"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' data: blob: https:"},
      {"font-src", "'self' data:"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost https://*.amazonaws.com https://*.amazoncognito.com "
       "https://*.amplifyapp.com https://*.cloudfront.net https://api.tabulo.kestrowvantel.com"},
      {"frame-src", "'none'"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
  };
}

namespace {

// A round blue badge with a white "T", 16 x 16.
Icon badge_icon() {
  Icon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      auto* px = &icon.rgba[(y * 16 + x) * 4];
      // Measured from the pixel's centre to the badge's centre at (8, 8). Pixel (0, 0) gives -7.5
      // twice, so d is about 10.6 and the pixel keeps its zero bytes, fully transparent.
      double dx = x + 0.5 - 8, dy = y + 0.5 - 8;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d > 8) continue;
      bool letter = (y >= 4 && y <= 5 && x >= 4 && x <= 11) || (y >= 4 && y <= 12 && x >= 7 && x <= 8);
      px[0] = letter ? 255 : 0x3b;
      px[1] = letter ? 255 : 0x82;
      px[2] = letter ? 255 : 0xf6;
      // The outer rim is partly transparent, which softens the edge: pixel (0, 7) has d of about
      // 7.52 and gets alpha 160.
      px[3] = d > 7.3 ? 160 : 255;
    }
  return icon;
}

}  // namespace

std::expected<std::unique_ptr<AppContext>, std::string> generate_context(const AssetSet& assets) {
  auto version = parse_version(KV_VERSION);
  if (!version) return std::unexpected(version.error());
  auto ctx = std::make_unique<AppContext>();
  ctx->product_name = "Kestrow Vantel Tabulo";
  ctx->identifier = "com.kestrowvantel.tabulo";
  ctx->version = *version;
  ctx->csp = base_policy();
  ctx->plugin_settings_json =
      R"({"fs":{"requireLiteralLeadingDot":false},"updater":{"endpoints":["https://updates.tabulo.kestrowvantel.com/latest.json"],"pubkey":""},"dialog":null})";
  ctx->icon = badge_icon();
  ctx->permissions = main_window_permissions();
  // Borrowed, not copied: the asset set must outlive the context.
  ctx->assets = &assets;
  return ctx;
}

}  // namespace kv::context
