/*
 * Turns the updater settings into a client that asks the feed for a newer release and fetches its
 * package. `build` parses the key and the running version and checks the feed address, so `check`
 * and `download` start from valid values. The offer `check` returns is handed to `download`, which
 * judges it again, first by version and address, then by signature, before it requests any bytes.
 * Failures are texts to show; those of `download` also tell a refused offer from a transfer that
 * was merely damaged.
 */
#include "update/updater.h"

#include "core/json.h"
#include "core/service_address.h"
#include "core/utf8.h"
#include "net/kms_client.h"
#include "update/feed.h"
#include "update/package.h"

namespace kv::update {

namespace {

// GET of a feed or package: no credentials go with it, so a redirect may lead to another host
// (a mirror), as long as every address on the way passes the address rule.
std::expected<net::HttpResponse, std::string> fetch(net::HttpClient& client, net::HttpRequest req,
                                                    std::string_view accept, std::string_view what) {
  req.headers.push_back({"Accept", std::string(accept)});
  req.redirects = net::HttpRequest::Redirects::AnyHost;
  auto res = client.send(req);
  if (!res) return std::unexpected(std::string(what) + " request failed: " + res.error().message);
  // Only a 200 counts as an answer: a 204 without a body is reported as a failure here and never
  // reaches the parser as an empty text.
  if (res->status != 200)
    return std::unexpected(std::string(what) + " request failed with status: " + net::http_status_text(res->status));
  return std::move(*res);
}

// A package that arrived but did not pass its signature checks, with what to do about it.
DownloadError refused_package(const std::string& why, bool signed_by_publisher) {
  // Both answers set `refused`; the flag only picks the advice. It is true when the signature was
  // accepted under the key but names another release, and false when the signature itself was not
  // accepted.
  if (signed_by_publisher)
    return {true,
            why +
                ". The update server offers a package that was signed for another release, so nothing was installed "
                "and the app is unchanged. Tell your IT team, who can check the update server."};
  return {true,
          why +
              ". This package is not signed with the publisher's key, so it may not come from the publisher; "
              "nothing was installed and the app is unchanged. Do not install it by other means: tell your IT team, "
              "and get updates only from the publisher's official download page."};
}

}  // namespace

// Binds the offer to what was signed: the feed's version and the file name taken from its address
// must both equal those in the trusted comment. The versions are compared as texts, so a package
// signed for `1.2.0` does not match an offer of `1.2.0+5`, although `compare` ranks the two equal.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const AvailableUpdate& update) {
  const std::string file = package_file_name(update.url);
  auto signed_for = parse_signed_release(trusted_comment);
  if (!signed_for)
    return std::unexpected(
        "The update signature does not name the version and package it was made for (trusted comment: " +
        utf8::lossy(trusted_comment) + ")");
  if (signed_for->version != update.version || signed_for->file != file)
    return std::unexpected("The update package is signed as version " + utf8::lossy(signed_for->version) + " (" +
                           utf8::lossy(signed_for->file) + "), but the feed offers version " + update.version + " (" +
                           file + ")");
  return {};
}

// The count in the text is `kDownloadAttempts`, so call this only after that many damaged
// downloads; with the value 3 it reads "in 3 downloads".
std::string not_downloaded_intact(std::string_view version) {
  return "Version " + std::string(version) + " could not be downloaded intact: in " +
         std::to_string(kDownloadAttempts) +
         " downloads the package received did not match its signature, so it is changed or cut on its way here. "
         "Nothing was installed and the app is unchanged; the update will be tried again later, at the next check "
         "for updates (the next start of the app).";
}

// Checks only the shape of the entry. Whether the address and the key are usable is decided in
// `AppUpdater::build`.
std::expected<UpdaterSettings, std::string> updater_settings_from(std::string_view plugin_settings_json) {
  auto bad = [](std::string why) { return std::unexpected("The updater settings are not valid: " + why); };
  auto root = json::parse(plugin_settings_json);
  if (!root) return bad(root.error());
  const auto* updater = root->find("updater");
  if (!updater || !updater->is_object()) return bad("no `updater` entry");
  const auto* endpoints = updater->find("endpoints");
  // The conditions run from left to right, so element 0 is touched only once the list is known to
  // hold exactly one. An empty list and a second address are both errors, since the settings have
  // room for one.
  if (!endpoints || !endpoints->is_array() || endpoints->as_array().size() != 1 ||
      !endpoints->as_array()[0].is_string())
    return bad("`endpoints` must list one address");
  const auto* pubkey = updater->find("pubkey");
  if (!pubkey || !pubkey->is_string()) return bad("`pubkey` must be a text");
  return UpdaterSettings{endpoints->as_array()[0].as_string(), pubkey->as_string()};
}

std::expected<AppUpdater, std::string> AppUpdater::build(const UpdaterSettings& settings,
                                                         std::string_view running_version,
                                                         const net::HttpClientFactory& http) {
  AppUpdater u;
  u.settings_ = settings;
  // The result is needed only for its error: the endpoint is kept as text in `settings_` and used
  // in that form by `check`.
  if (auto feed = parse_service_address(settings.endpoint, "The update feed address"); !feed)
    return std::unexpected(feed.error());
  auto key = parse_minisign_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  u.key_ = *key;
  auto running = parse_semver(running_version);
  // The parser's error starts with the quoted version, so the joined text reads "The running
  // version `1.2` is not a valid version".
  if (!running) return std::unexpected("The running version " + running.error());
  u.running_ = *running;
  // Built last, so settings that are not valid fail before a client is asked for.
  auto client = http();
  if (!client) return std::unexpected(client.error());
  u.client_ = std::move(*client);
  return u;
}

std::expected<std::optional<AvailableUpdate>, std::string> AppUpdater::check() {
  net::HttpRequest req("GET", settings_.endpoint, net::kJsonReplyLimit);
  req.timeout = kFeedTimeout;
  auto reply = fetch(*client_, std::move(req), "application/json", "Update feed");
  if (!reply) return std::unexpected(reply.error());
  auto release = parse_release_feed(reply->body);
  if (!release) return std::unexpected(release.error());
  // Parsed before it is compared, because text order would be wrong: `0.10.0` is newer than
  // `0.9.0` but sorts before it as text.
  auto offered = parse_semver(release->version);
  if (!offered) return std::unexpected("The update feed's version " + offered.error());
  // Only a newer release is offered: the same or an older one is never installed over this one.
  if (compare(*offered, running_) <= 0) return std::optional<AvailableUpdate>{};
  // Looked up only after the version comparison: a feed that lacks this platform is no error as
  // long as it offers nothing newer.
  auto it = release->platforms.find(std::string(platform_key()));
  if (it == release->platforms.end())
    return std::unexpected("The update feed offers version " + release->version + " but no package for " +
                           std::string(platform_key()));
  if (auto package = parse_service_address(it->second.url, "The update package address"); !package)
    return std::unexpected(package.error());
  return std::optional<AvailableUpdate>(AvailableUpdate{release->version, it->second.url, it->second.signature});
}

std::expected<PackageFile, DownloadError> AppUpdater::download(const AvailableUpdate& update,
                                                               const std::filesystem::path& folder,
                                                               std::uint64_t max_bytes,
                                                               const DownloadProgress& progress) {
  // For failures that say nothing against the offer, such as a full disk or a lost connection:
  // `refused` and `damaged` both stay false.
  auto fail = [](std::string why) { return std::unexpected(DownloadError{false, std::move(why)}); };
  // The offer is a plain struct from the caller, so its version is judged again here. With 1.4.0
  // running, 1.4.0, 1.3.9 and 1.4.0-rc.1 are all turned down, and so is a version that does not
  // parse.
  auto offered = parse_semver(update.version);
  if (!offered || compare(*offered, running_) <= 0)
    return fail("Refusing to install version " + update.version + ": it is not newer than the running version");
  if (auto package = parse_service_address(update.url, "The update package address"); !package)
    return fail(package.error());
  // What depends on the offer alone (the signature's form and key, its trusted comment and what
  // that names) is checked before anything is downloaded: a package refused for it stays refused.
  auto signature = read_minisign_signature(update.signature, key_);
  if (!signature) return std::unexpected(refused_package(signature.error(), false));
  // Asked only once the signature was accepted, since before that the trusted comment proves
  // nothing about who wrote it.
  if (auto matches = check_signed_release(signature->trusted_comment, update); !matches)
    return std::unexpected(refused_package(matches.error(), true));
  // Created after the checks of the offer, so a refused one puts nothing on the disk.
  auto file = PackageFile::create(folder);
  if (!file) return fail(file.error());

  // Streamed into the file as it arrives, never held in memory.
  std::optional<std::string> store_error;
  // Set by `reply_length` and read by `reply_sink`; 0 stands for a length the server did not
  // announce, which is how `progress` expects it.
  std::uint64_t announced = 0;
  net::HttpRequest req("GET", update.url, net::ReplyLimit{max_bytes});
  req.timeout = kDownloadTimeout;
  req.headers.push_back({"Accept", "application/octet-stream"});
  req.redirects = net::HttpRequest::Redirects::AnyHost;  // no credentials go with it: a mirror may serve it
  req.reply_length = [&](std::optional<std::uint64_t> length) { announced = length.value_or(0); };
  // A failed append keeps its reason in `store_error` and answers false to end the transfer.
  // Progress reports the file's size so far, not the size of the piece: pieces of 4096 and 1000
  // bytes are told as 4096, then 5096.
  req.reply_sink = [&](std::string_view piece) {
    auto w = file->append(piece);
    if (!w)
      store_error = w.error();
    else if (progress)
      progress(file->size(), announced);
    return w.has_value();
  };
  auto reply = client_->send(req);
  if (!reply && reply.error().kind == net::HttpError::Kind::TooLarge)
    return fail("The update package is " + beyond_limit_text(max_bytes));
  // Stopping from the sink makes `reply` an error too, so the stored reason is asked first;
  // otherwise a disk failure would be told as a failed request.
  if (!reply && store_error) return fail("Could not store the update package: " + *store_error);
  if (!reply) return fail("Download request failed: " + reply.error().message);
  // Tested before the signature is, so that a server's error page is not reported as a damaged
  // package.
  if (reply->status != 200) return fail("Download request failed with status: " + net::http_status_text(reply->status));

  auto bytes = file->bytes();
  if (!bytes) return fail("Could not read the downloaded update package: " + bytes.error());
  // Bytes that do not match a signature the publisher's key made were damaged or changed on their
  // way: this download is refused (the file, which has no name, is gone once dropped), and the next
  // attempt downloads the package again.
  if (!signs_bytes(*signature, *bytes, key_))
    return std::unexpected(DownloadError{false, std::string(kDamagedDownload), true});
  // Hands over the very file whose bytes were verified, so the caller has no need to open or fetch
  // the package again.
  return std::move(*file);
}

}  // namespace kv::update
