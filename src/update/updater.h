// The update client: asks the feed whether a newer release than the running one exists, and
// downloads that release's package for this platform, handing it on only after its minisign
// signature verified over exactly the downloaded bytes. Requests go through the program's HTTP
// client (proxy and CA settings apply). One updater serves one thread at a time; build one per task.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "update/minisign.h"
#include "update/package_file.h"
#include "update/version.h"

namespace kv::update {

// The updater entry of the application context's plug-in settings.
struct UpdaterSettings {
  std::string endpoint;  // https address of "latest.json"
  std::string pubkey;    // Base64 of the minisign public-key file
};

// Reads {"updater": {"endpoints": [url], "pubkey": text}} out of the plug-in settings.
std::expected<UpdaterSettings, std::string> updater_settings_from(std::string_view plugin_settings_json);

// A newer release offered for this platform.
struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

// The package the feed offers, checked against what its signature's trusted comment says it was
// made for; refused, with the reason, when they differ.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment, const AvailableUpdate& update);

// Why a download handed on no package. `refused`: the offer itself did not pass the signature's
// checks (another key, a trusted comment that does not verify or names another release), so its
// package stays refused, and the text says so and what to do (it may not come from the
// publisher). A package whose bytes do not match a valid signature is not refused: the download
// was damaged (`kDamagedDownload`) and is made again at the next attempt.
struct DownloadError {
  bool refused = false;
  std::string text;
  bool damaged = false;  // the bytes did not match a valid signature (`kDamagedDownload`)
};

inline constexpr std::string_view kDamagedDownload =
    "The update download was damaged: the package received does not match its signature, so it was changed or cut "
    "on its way here. It was deleted, nothing was installed and the app is unchanged; the next check for updates "
    "downloads it again.";
// How many times one check or installation downloads a package that keeps arriving damaged
// before it gives up until the next check.
inline constexpr int kDownloadAttempts = 3;

// The package of `version` arrived damaged at every attempt.
std::string not_downloaded_intact(std::string_view version);

using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class AppUpdater {
 public:
  // Fails when the settings cannot serve an update: no https feed address, no valid public key, or
  // an HTTP client that `http` cannot build.
  static std::expected<AppUpdater, std::string> build(const UpdaterSettings& settings, std::string_view running_version,
                                                      const net::HttpClientFactory& http);

  // The release the feed offers when it is newer than the running version; none otherwise.
  std::expected<std::optional<AvailableUpdate>, std::string> check();

  // Checks the offered signature (its key, its trusted comment naming the offered version and the
  // package's file name: an old package, validly signed, cannot be passed off as a newer one),
  // then downloads the package into an unnamed file in `folder` (on the disk it is unpacked to),
  // at most `max_bytes` of it (the package limit, or less when the disk has less room), and hands
  // it on only when the signature verifies over exactly those bytes. `progress` is told the bytes received so far
  // and the package's announced size (0 when not announced) as they arrive.
  std::expected<PackageFile, DownloadError> download(const AvailableUpdate& update, const std::filesystem::path& folder,
                                                     std::uint64_t max_bytes, const DownloadProgress& progress = {});

  const SemVer& running() const { return running_; }

 private:
  AppUpdater() = default;
  UpdaterSettings settings_;
  MinisignKey key_;
  SemVer running_;
  std::shared_ptr<net::HttpClient> client_;
};

inline constexpr std::chrono::milliseconds kFeedTimeout{30'000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{30 * 60'000};

}  // namespace kv::update
