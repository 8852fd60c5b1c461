// The client of the backend's key service: a fresh data key (plain and wrapped), the unwrap of a
// data set's wrapped key, and the client's pseudonymisation key. Each call takes a new HTTP client
// from its factory (the program's own unless a test gives a fake), sends one request (never
// retried) and blocks until the answer; nothing is cached.
// Any thread; calls share no state apart from the log sink and the network settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/cell_cipher.h"
#include "net/http_client.h"

namespace kv::net {

// What every key request needs: the identity token (sent as the bearer token), the key-service
// base address (the request paths are appended to it unchanged) and the optional client id.
struct KmsCredentials {
  std::string id_token;
  std::string endpoint;
  std::optional<std::string> client_id;
};

// How a failed unwrap is classified; callers decide on it (rotate, ask to sign in, retry).
enum class KmsErrorKind { InvalidKey, Auth, Transient, Unreachable, Protocol };
std::string_view kms_error_kind_name(KmsErrorKind kind);

struct KmsError {
  std::string message;
  KmsErrorKind kind = KmsErrorKind::Transient;
};

struct GeneratedDataKey {
  crypto::SecretBytes data_key;
  crypto::Bytes wrapped_key;
  std::string key_id;
};

// Each request is sent on a client from `http`.
std::expected<GeneratedDataKey, std::string> kms_generate_data_key(const std::optional<KmsCredentials>& credentials,
                                                                   const HttpClientFactory& http);
std::expected<crypto::SecretBytes, KmsError> kms_decrypt_data_key(std::string_view wrapped_key_text,
                                                                  const std::optional<KmsCredentials>& credentials,
                                                                  const HttpClientFactory& http);
// Exactly 32 bytes on success.
std::expected<crypto::SecretBytes, std::string> kms_pseudonymisation_key(
    const std::optional<KmsCredentials>& credentials, const HttpClientFactory& http);

// The `key` member of the pseudonymisation key reply, trimmed, as 32 bytes.
std::expected<crypto::SecretBytes, std::string> decode_pseudonymisation_key(std::string_view text);

// The client id carried in the token's groups ("acme-users" → "acme", "NorthUsers" → "North").
// The token is not verified; only its payload is read. Never fails.
std::optional<std::string> client_id_from_id_token(std::string_view id_token);

// The user's text for a key service that could not be reached.
std::string kms_unreachable_message(std::string_view endpoint, std::string_view failure);
// The user's text for a key service that was reached but whose reply did not come whole: it did
// not come within `timeout` (`timed_out`), or the connection broke before it was complete.
std::string kms_reply_lost_message(std::string_view endpoint, std::string_view failure, bool timed_out,
                                   std::chrono::milliseconds timeout);

// "500 Internal Server Error"; "<code> <unknown status code>" for a code without a reason phrase.
std::string http_status_text(long status);

// The key service is only spoken to over https; plain http is accepted for loopback addresses
// (local stand-ins). Any other address is refused with the reason.
std::expected<void, std::string> check_kms_endpoint(std::string_view endpoint);

}  // namespace kv::net
