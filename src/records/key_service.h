// Replies of the backend's key endpoints. They hold key material: keep them only as long as the
// operation that read them, and never write them anywhere. Readers keep no state; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/record.h"

namespace kv::records {

struct GenerateKeyResponse {
  std::string key_id;
  std::string plaintext_key;  // base64
  std::string encrypted_key;  // base64, the form the decrypt endpoint takes back
};

struct DecryptKeyResponse {
  std::string plaintext_key;  // base64
};

struct PseudonymisationKeyResponse {
  std::string key;  // base64
};

// Body text → reply, or the reader's message with its position.
rec::Decoded<GenerateKeyResponse> read_generate_key_response(std::string_view body);
rec::Decoded<DecryptKeyResponse> read_decrypt_key_response(std::string_view body);
rec::Decoded<PseudonymisationKeyResponse> read_pseudonymisation_key_response(std::string_view body);

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::GenerateKeyResponse> {
  using R = kv::records::GenerateKeyResponse;
  static constexpr std::string_view name = "GenerateKeyResponse";
  static constexpr auto fields = std::make_tuple(req("keyId", &R::key_id), req("plaintextKey", &R::plaintext_key),
                                                 req("encryptedKey", &R::encrypted_key));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptKeyResponse> {
  static constexpr std::string_view name = "DecryptKeyResponse";
  static constexpr auto fields = std::make_tuple(req("plaintextKey", &kv::records::DecryptKeyResponse::plaintext_key));
};
template <>
struct kv::rec::RecordTraits<kv::records::PseudonymisationKeyResponse> {
  static constexpr std::string_view name = "PseudonymisationKeyResponse";
  static constexpr auto fields = std::make_tuple(req("key", &kv::records::PseudonymisationKeyResponse::key));
};
