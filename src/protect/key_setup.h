// The key set-ups of one export or decryption: the export's cell cipher (a data set's wrapped key
// unwrapped, or a new one generated; optionally combined with the password key; a development key
// only where the environment allows it), the export's pseudonymiser with the keys its columns
// need, and the ordered ciphers of a data set's current and earlier keys for decryption.
// Each call blocks while it waits for the key service; run it inside the command's or export's
// task. Any thread; nothing is cached between calls.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cell_cipher.h"
#include "net/kms_client.h"
#include "protect/placeholders.h"
#include "protect/pseudonymiser.h"
#include "records/app_config.h"
#include "records/task_results.h"

namespace kv::protect {

// How the key set-ups reach the key service: the application configuration in force (for
// `api.kmsEndpoint`), read afresh each time, and the HTTP clients its requests go on.
struct ConfigLoader {
  std::function<std::expected<records::AppConfig, std::string>()> config;
  net::HttpClientFactory http;
};

inline constexpr std::string_view kNoKmsEndpoint = "kmsEndpoint not configured in config.json api section";

// The configured key-service base address, or kNoKmsEndpoint.
std::expected<std::string, std::string> kms_endpoint(const ConfigLoader& load_config);

enum class KeyProvider { AwsKms, LocalDev };

// The key material of one export. `context.cipher` seals every protected cell; the context is
// shared read-only with the row workers.
struct ExportEncryption {
  crypto::EncryptionContext context;
  KeyProvider provider = KeyProvider::AwsKms;
};

struct ExportKeyRequest {
  std::optional<std::string> id_token;
  std::optional<std::string> password_hash;
  std::optional<std::string> encrypted_data_key;
  std::optional<std::string> client_id;
};

// Whether the export needs a cipher: some column is both imported and pseudonymised.
bool needs_export_encryption(std::span<const records::ColumnConfig> columns);

// Call only when `needs_export_encryption` holds. Failure texts go behind
// "Encryption setup failed: " in the export's answer.
std::expected<ExportEncryption, std::string> setup_export_encryption(const ExportKeyRequest& request,
                                                                     const ConfigLoader& load_config);

// The `encryption_key_info` of the export result. The development key is never handed out: its
// wrapped-key text is empty.
records::EncryptionKeyInfo encryption_key_info(const ExportEncryption& encryption);

struct PseudonymiserRequest {
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> anonymise_key;  // 64 hexadecimal digits
  bool needs_pseudonymisation_key = false;   // some pseudonymised column hashes
  bool needs_anonymise_key = false;          // some column is imported and anonymised
  // Some protected column is told its placeholders by the user's identifier placeholder settings:
  // only then does a broken settings file fail the export.
  bool needs_identifier_placeholders = false;
};

// Whether the export's (planned) columns need each key.
bool needs_pseudonymisation_key(std::span<const records::ColumnConfig> columns);
bool needs_anonymise_key(std::span<const records::ColumnConfig> columns);
bool needs_identifier_placeholders(std::span<const records::ColumnConfig> columns);

// The export's pseudonymiser, with the identifier placeholder settings `placeholders` holds now.
// Failure texts go behind "Failed to obtain pseudonymisation key: " in the export's answer. An
// anonymise key that is given but is not 64 hexadecimal digits is refused (a random key would
// silently break the linkage of the data set's sources).
std::expected<Pseudonymiser, std::string> prepare_pseudonymiser(const PseudonymiserRequest& request,
                                                                const ConfigLoader& load_config,
                                                                const IdentifierPlaceholderStore& placeholders);

// The usable ciphers of a data set, current key first, then its earlier keys; never empty.
using DecryptionKeys = std::vector<crypto::CellCipher>;

struct DecryptionKeyRequest {
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::string encrypted_data_key;
  std::vector<std::string> encrypted_data_key_history;
};

// The wrapped keys to try: current first, then the history; empty and repeated texts left out.
std::vector<std::string> decryption_key_candidates(const DecryptionKeyRequest& request);

// Failure texts go behind "Failed to setup decryption: " in the decryption commands' answers.
std::expected<DecryptionKeys, std::string> setup_decryption_keys(const DecryptionKeyRequest& request,
                                                                 const ConfigLoader& load_config);

}  // namespace kv::protect
