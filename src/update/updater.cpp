#include "update/updater.h"

#include <cctype>

#include "core/json.h"
#include "net/kms_client.h"
#include "update/feed.h"

namespace kv::update {

namespace {

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme(url.substr(0, 8));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://" && url.size() > 8;
}

std::expected<std::string, std::string> fetch(net::HttpClient& client, const std::string& url, std::chrono::milliseconds limit,
                                              std::string_view accept, std::string_view what) {
  net::HttpRequest req;
  req.url = url;
  req.headers.push_back({"Accept", std::string(accept)});
  req.timeout = limit;
  auto res = client.send(req);
  if (!res) return std::unexpected(std::string(what) + " request failed: " + res.error().message);
  if (res->status != 200) return std::unexpected(std::string(what) + " request failed with status: " + net::http_status_text(res->status));
  return std::move(res->body);
}

}  // namespace

std::expected<UpdaterSettings, std::string> updater_settings_from(std::string_view plugin_settings_json) {
  auto bad = [](std::string why) { return std::unexpected("The updater settings are not valid: " + why); };
  auto root = json::parse(plugin_settings_json);
  if (!root) return bad(root.error());
  const auto* updater = root->find("updater");
  if (!updater || !updater->is_object()) return bad("no `updater` entry");
  const auto* endpoints = updater->find("endpoints");
  if (!endpoints || !endpoints->is_array() || endpoints->as_array().size() != 1 || !endpoints->as_array()[0].is_string())
    return bad("`endpoints` must list one address");
  const auto* pubkey = updater->find("pubkey");
  if (!pubkey || !pubkey->is_string()) return bad("`pubkey` must be a text");
  return UpdaterSettings{endpoints->as_array()[0].as_string(), pubkey->as_string()};
}

std::expected<AppUpdater, std::string> AppUpdater::build(const UpdaterSettings& settings, std::string_view running_version) {
  AppUpdater u;
  u.settings_ = settings;
  if (!is_https(settings.endpoint)) return std::unexpected("The update feed address must use https: " + settings.endpoint);
  auto key = parse_minisign_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  u.key_ = *key;
  auto running = parse_semver(running_version);
  if (!running) return std::unexpected("The running version " + running.error());
  u.running_ = *running;
  auto client = net::build_http_client(net::kServiceConnectTimeout);
  if (!client) return std::unexpected(client.error());
  u.client_ = std::move(*client);
  return u;
}

std::expected<std::optional<AvailableUpdate>, std::string> AppUpdater::check() {
  auto body = fetch(*client_, settings_.endpoint, kFeedTimeout, "application/json", "Update feed");
  if (!body) return std::unexpected(body.error());
  auto release = parse_release_feed(*body);
  if (!release) return std::unexpected(release.error());
  auto offered = parse_semver(release->version);
  if (!offered) return std::unexpected("The update feed's version " + offered.error());
  // Only a newer release is offered: the same or an older one is never installed over this one.
  if (compare(*offered, running_) <= 0) return std::optional<AvailableUpdate>{};
  auto it = release->platforms.find(std::string(platform_key()));
  if (it == release->platforms.end())
    return std::unexpected("The update feed offers version " + release->version + " but no package for " + std::string(platform_key()));
  if (!is_https(it->second.url)) return std::unexpected("The update package address must use https: " + it->second.url);
  return std::optional<AvailableUpdate>(AvailableUpdate{release->version, it->second.url, it->second.signature});
}

std::expected<std::string, std::string> AppUpdater::download(const AvailableUpdate& update) {
  auto offered = parse_semver(update.version);
  if (!offered || compare(*offered, running_) <= 0)
    return std::unexpected("Refusing to install version " + update.version + ": it is not newer than the running version");
  auto bytes = fetch(*client_, update.url, kDownloadTimeout, "application/octet-stream", "Download");
  if (!bytes) return std::unexpected(bytes.error());
  if (auto v = verify_minisign(*bytes, update.signature, key_); !v) return std::unexpected(v.error());
  return bytes;
}

}  // namespace kv::update
