// The two key service commands: a new data key for a data set (answered in its wrapped form only)
// and the diagnostic encryption test. Each call blocks on the key service; run it in a task.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "protect/key_setup.h"

namespace kv::protect {

// Standard base64 of the wrapped key; the plain key never leaves this call.
std::expected<std::string, std::string> generate_dataset_key(const std::string& id_token,
                                                             const std::optional<std::string>& client_id,
                                                             const ConfigLoader& load_config);

// Has no credentials to use, so its key request is always refused.
std::expected<std::string, std::string> test_kms_encryption();

}  // namespace kv::protect
