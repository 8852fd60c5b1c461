#include "update/refused_package.h"

#include "env/atomic_write.h"
#include "files/plain_files.h"
#include "telemetry/log.h"
#include "update/version.h"

namespace kv::update {

namespace fs = std::filesystem;

namespace {

// What a record may hold: a minisign signature file is a few hundred bytes, a refusal a few lines.
constexpr std::size_t kSignatureLimit = 16 * 1024;
constexpr std::size_t kReasonLimit = 16 * 1024;
constexpr std::uint64_t kRecordLimit = 64 * 1024;

fs::path record_path(const fs::path& local_data) { return local_data / kRefusedPackageName; }

// How earlier versions worded a refusal of a download whose bytes did not match the signature,
// which they kept as if the offer had been refused: it depended on that one download, not on the
// package offered, so it is not held against the package now.
constexpr std::string_view kRefusedBytes = "The update package does not match its signature";

}  // namespace

void keep_refusal(env::Env& env, const fs::path& local_data, const AvailableUpdate& update, const std::string& reason) {
  if (local_data.empty()) return;
  records::RefusedPackage record{update.version, update.signature, reason.substr(0, kReasonLimit)};
  if (auto made = env.create_directories(local_data); !made) return;
  if (auto written = env::replace_file_contents(record_path(local_data), rec::to_json(record), env); !written)
    telemetry::log_event(telemetry::Level::Warn, "update_refusal_not_kept", {{"error", written.error()}});
}

std::optional<records::RefusedPackage> kept_refusal(env::Env& env, const fs::path& local_data) {
  if (local_data.empty()) return std::nullopt;
  const fs::path path = record_path(local_data);
  auto text = files::read_text_file(path.string(), kRecordLimit, env);
  if (!text) return std::nullopt;
  auto record = records::read_refused_package_json(*text);
  if (!record || !parse_semver(record->version) || record->signature.empty() ||
      record->signature.size() > kSignatureLimit || record->reason.empty() || record->reason.size() > kReasonLimit ||
      record->reason.starts_with(kRefusedBytes)) {
    (void)env.remove(path);
    return std::nullopt;
  }
  return std::move(*record);
}

bool refuses(const records::RefusedPackage& refusal, const AvailableUpdate& offered) {
  return refusal.version == offered.version && refusal.signature == offered.signature;
}

void forget_other_refusals(env::Env& env, const fs::path& local_data, const std::optional<AvailableUpdate>& offered) {
  auto refusal = kept_refusal(env, local_data);
  if (!refusal || (offered && refuses(*refusal, *offered))) return;
  (void)env.remove(record_path(local_data));
}

}  // namespace kv::update
