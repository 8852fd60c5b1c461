// A package refused for what its offer says stays refused: "refused-update.json" in the local
// application-data folder keeps the version and the signature text the feed offered it with, and
// the refusal as the user was told it, until the feed offers another package (another version, or
// the same version signed anew). Only refusals that depend on the offer itself are kept (the
// signature's key, its trusted comment); a download that arrived damaged is not. Read back, the
// record is checked before it is used. Any thread; the file is not locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env/env.h"
#include "records/update_records.h"
#include "update/updater.h"

namespace kv::update {

inline constexpr std::string_view kRefusedPackageName = "refused-update.json";

// Keeps the refusal of `update`'s package; a failure to write it is logged and otherwise ignored.
void keep_refusal(env::Env& env, const std::filesystem::path& local_data, const AvailableUpdate& update,
                  const std::string& reason);

// The kept refusal; none when there is none, or when the record does not read as one (a version
// text, a signature and a reason of bounded lengths) or keeps what earlier versions kept for a
// damaged download, which is then removed.
std::optional<records::RefusedPackage> kept_refusal(env::Env& env, const std::filesystem::path& local_data);

// Whether `refusal` is of the package the feed offers as `offered`: the same version and the same
// signature text.
bool refuses(const records::RefusedPackage& refusal, const AvailableUpdate& offered);

// The feed offers `offered` now (none: nothing newer than the running version): a kept refusal
// of any other package is removed.
void forget_other_refusals(env::Env& env, const std::filesystem::path& local_data,
                           const std::optional<AvailableUpdate>& offered);

}  // namespace kv::update
