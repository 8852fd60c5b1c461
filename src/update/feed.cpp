/*
 * Turns the update feed's JSON into a release, and reads the version and file name out of a
 * signature's trusted comment. The feed parser stops at the first invalid top-level member and
 * reports why, but skips incomplete platform entries. Small helpers give a package address's file
 * name and the platform key chosen at compile time.
 */
#include "update/feed.h"

#include "core/json.h"
#include "core/text.h"

namespace kv::update {

namespace {

// Three outcomes: an absent or null member is a success holding nothing, a text is returned, and
// any other type is an error naming the key.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value& root, std::string_view key) {
  const auto* v = root.find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected("`" + std::string(key) + "` must be a text");
  return std::optional<std::string>(v->as_string());
}

}  // namespace

std::expected<Release, std::string> parse_release_feed(std::string_view body) {
  auto bad = [](std::string why) { return std::unexpected("The update feed is not valid: " + why); };
  auto root = json::parse(body);
  if (!root) return bad(root.error());
  if (!root->is_object()) return bad("expected a JSON object");
  Release r;
  const auto* version = root->find("version");
  if (!version || !version->is_string()) return bad("`version` must be a text");
  r.version = version->as_string();
  auto notes = optional_text(*root, "notes");
  if (!notes) return bad(notes.error());
  r.notes = *notes;
  auto date = optional_text(*root, "pub_date");
  if (!date) return bad(date.error());
  r.pub_date = *date;
  const auto* platforms = root->find("platforms");
  if (!platforms || !platforms->is_object()) return bad("`platforms` must be an object");
  for (const auto& m : platforms->as_object()) {
    const auto* url = m.value.find("url");
    const auto* sig = m.value.find("signature");
    // Both texts must be present, so one unusable platform entry does not reject the whole feed.
    if (url && url->is_string() && sig && sig->is_string()) r.platforms[m.key] = {url->as_string(), sig->as_string()};
  }
  return r;
}

std::optional<SignedRelease> parse_signed_release(std::string_view comment) {
  std::optional<std::string> version, file;
  for (const std::string_view field : text::split(comment, '\t')) {
    const auto colon = field.find(':');
    // Splits at the first colon only, so "file:a:b" gives the value "a:b". Fields without a colon
    // are skipped.
    if (colon != std::string_view::npos) {
      const std::string_view key = field.substr(0, colon);
      std::optional<std::string>* slot = key == "version" ? &version : key == "file" ? &file : nullptr;
      if (slot) {
        if (*slot) return std::nullopt;  // named twice: which one would count?
        *slot = std::string(field.substr(colon + 1));
      }
    }
  }
  // An empty value counts as missing, so "version:" alone cannot satisfy the check.
  if (!version || !file || version->empty() || file->empty()) return std::nullopt;
  return SignedRelease{*version, *file};
}

std::string package_file_name(std::string_view url) {
  // The query goes first because it may hold a slash: "dl/app.tar.gz?from=a/b" must give
  // "app.tar.gz", not "b". An address ending in a slash gives an empty name.
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

}  // namespace kv::update
