/*
 * Feeds bytes through one OpenSSL digest context, initialised at construction and again after each
 * digest, so one object can hash several streams in turn.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <array>

#include "crypto/encoding.h"

namespace kv::crypto {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : p_(std::make_unique<Impl>()) { EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(p_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex_digest() {
  std::array<std::uint8_t, 32> out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(p_->ctx, out.data(), &n);
  // Finalising ends the context's run; the next update needs it initialised again.
  EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr);
  std::string text;
  hex_lower(text, out);
  return text;
}

}  // namespace kv::crypto
