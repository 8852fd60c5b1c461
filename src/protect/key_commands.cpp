// Key service commands.
#include "protect/key_commands.h"

#include "core/base64.h"
#include "telemetry/log.h"

namespace kv::protect {
namespace {}  // namespace

// Resolves the endpoint, asks the key service for a new data key and returns its wrapped form as
// text. The steps run in that order, so a missing endpoint ends the call before any request is
// made. The log says whether a token was given, not what it is.
std::expected<std::string, std::string> generate_dataset_key(const std::string& id_token,
                                                             const std::optional<std::string>& client_id,
                                                             const ConfigLoader& load_config) {
  telemetry::debug_log([] { return std::string("\U0001F511 Generating dataset encryption key via KMS proxy"); });
  telemetry::debug_log([&] { return std::string("   Has ID token: ") + (id_token.empty() ? "false" : "true"); });
  auto endpoint = kms_endpoint(load_config);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Without an explicit client id, the one derived from the token is used.
  net::KmsCredentials creds{id_token, *endpoint, client_id ? client_id : net::client_id_from_id_token(id_token)};
  telemetry::debug_log([] { return std::string("\U0001F511 Generating dataset encryption key via KMS proxy"); });
  auto key = net::kms_generate_data_key(creds, load_config.http);
  if (!key) {
    telemetry::log_warning_message("\u274C Dataset key generation failed: " + key.error());
    return std::unexpected(key.error());
  }
  // Only the wrapped bytes are read from the answer; the plain key stays in `key` and goes when
  // the function returns.
  const auto& w = key->wrapped_key;
  std::string text = base64::encode(std::string_view(reinterpret_cast<const char*>(w.data()), w.size()));
  telemetry::debug_log([] { return std::string("\u2705 Generated dataset encryption key"); });
  telemetry::debug_log([] { return std::string("\u2705 Dataset encryption key generated successfully"); });
  return text;
}

// Runs a round trip: fetch a key, build a cipher, seal a fixed text, open it and compare. Each
// stage puts its own prefix before the error, so the message shows how far the test got.
std::expected<std::string, std::string> test_kms_encryption() {
  telemetry::debug_log([] { return std::string("\U0001F510 Testing KMS encryption setup..."); });
  auto key = net::kms_generate_data_key(std::nullopt, {});  // refused before any client is built
  if (!key) return std::unexpected("Failed to generate data key: " + key.error());
  auto cipher = crypto::new_aes256_cipher(key->data_key.view());
  if (!cipher) return std::unexpected("Failed to create AES encryption: " + cipher.error());
  constexpr std::string_view kText = "Hello, World! This is a test encryption.";
  auto sealed = crypto::encrypt_text(*cipher, kText);
  if (!sealed) return std::unexpected("Failed to encrypt test data: " + sealed.error());
  auto opened = crypto::decrypt_text(*cipher, *sealed);
  if (!opened) return std::unexpected("Failed to decrypt test data: " + opened.error());
  // Opening without an error is not enough; the text must also come back unchanged. The length in
  // the success message is that of the sealed text, not of the sample.
  if (*opened != kText) return std::unexpected(std::string("Encryption/decryption test failed: data mismatch"));
  return "\u2705 KMS encryption test successful!\nKey ID: " + key->key_id +
         "\nTest data encrypted and decrypted successfully\nEncrypted data length: " + std::to_string(sealed->size()) +
         " characters";
}

}  // namespace kv::protect
