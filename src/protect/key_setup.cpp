// Export encryption, pseudonymiser and decryption key set-ups.
#include "protect/key_setup.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base64.h"
#include "protect/placeholders.h"
#include "telemetry/log.h"

namespace kv::protect {
namespace {

// Exclusive or of the data key with the password key, over the shorter length.
crypto::SecretBytes combine(std::span<const std::uint8_t> data_key, std::span<const std::uint8_t> pw) {
  // Exclusive or gives the same result every time for the same two inputs, so export and
  // decryption reach the same key from the same data key and password: 0x5A with 0x0F is 0x55 on
  // both sides. The shorter input sets the length of the result.
  std::size_t n = std::min(data_key.size(), pw.size());
  crypto::SecretBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out.data()[i] = data_key[i] ^ pw[i];
  return out;
}

net::KmsCredentials credentials(const std::string& token, std::string endpoint,
                                const std::optional<std::string>& client_id) {
  return net::KmsCredentials{token, std::move(endpoint), client_id ? client_id : net::client_id_from_id_token(token)};
}

// The key service stage of the export set-up; the reason text on failure.
std::expected<ExportEncryption, std::string> export_key_from_service(const ExportKeyRequest& r,
                                                                     const ConfigLoader& load) {
  if (!r.id_token) return std::unexpected(std::string("KMS id_token required for encryption but not provided"));
  auto endpoint = kms_endpoint(load);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto creds = credentials(*r.id_token, *endpoint, r.client_id);

  crypto::SecretBytes data_key;
  crypto::Bytes wrapped;
  std::string key_id;
  // Sets the plain key, the wrapped key and the key id from one answer, so the three belong
  // together. On failure it leaves them untouched.
  auto generate = [&]() -> std::expected<void, std::string> {
    auto g = net::kms_generate_data_key(creds, load.http);
    if (!g) return std::unexpected(g.error());
    data_key = std::move(g->data_key);
    wrapped = std::move(g->wrapped_key);
    key_id = std::move(g->key_id);
    return {};
  };
  // A key the data set already has is tried first, so that new exports stay readable with it. The
  // outcome has three branches: reuse it, replace it when the service calls it invalid, or stop on
  // any other failure.
  if (r.encrypted_data_key) {
    telemetry::debug_log([] { return std::string("\U0001F511 Attempting to use existing dataset encryption key"); });
    auto unwrapped = net::kms_decrypt_data_key(*r.encrypted_data_key, creds, load.http);
    if (unwrapped) {
      telemetry::debug_log([] { return std::string("\u2705 Successfully decrypted existing dataset encryption key"); });
      // The request carries the wrapped key as base64 while the context holds raw bytes, which
      // encryption_key_info encodes again. The key id stays empty on this path, because only
      // generate() sets it.
      auto bytes = base64::decode(*r.encrypted_data_key);
      if (!bytes) return std::unexpected("Failed to decode encrypted key: " + bytes.error());
      data_key = std::move(*unwrapped);
      wrapped.assign(bytes->begin(), bytes->end());
    } else if (unwrapped.error().kind == net::KmsErrorKind::InvalidKey) {
      // InvalidKey is the one failure that leads to a new key. The old wrapped key is not carried
      // along, so it has to be kept elsewhere for files exported under it.
      telemetry::debug_log([&] {
        return "\u26A0\uFE0F  Existing dataset encryption key is no longer usable: " + unwrapped.error().message;
      });
      telemetry::debug_log(
          [] { return std::string("\U0001F511 Generating a new dataset encryption key with current KMS key..."); });
      telemetry::debug_log(
          [] { return std::string("\u26A0\uFE0F  Files exported under the previous key must be decrypted with it."); });
      if (auto g = generate(); !g) return std::unexpected(g.error());
    } else {
      // An expired session or an unreachable service says nothing about the key itself. Generating
      // a new one here would split the data set over two keys because of a passing fault, so the
      // export stops instead.
      const auto& e = unwrapped.error();
      telemetry::log_warning_message("\u274C Could not verify the dataset encryption key: " + e.message);
      switch (e.kind) {
        case net::KmsErrorKind::Auth:
          return std::unexpected("Could not access the dataset encryption key: " + e.message +
                                 ". Your session may have expired \u2014 sign in again, then retry the export.");
        case net::KmsErrorKind::Unreachable:
          return std::unexpected(e.message);
        default:
          return std::unexpected("Could not access the dataset encryption key: " + e.message +
                                 ". The existing key has been left unchanged \u2014 retry the export.");
      }
    }
  } else {
    telemetry::debug_log([] { return std::string("\U0001F511 Generating new dataset encryption key"); });
    if (auto g = generate(); !g) return std::unexpected(g.error());
  }

  crypto::SecretBytes export_key;
  if (!r.password_hash) {
    telemetry::debug_log([] { return std::string("\U0001F511 Using KMS key only for encryption"); });
    // Copied through the view rather than moved, since data_key still has to go into the context
    // below.
    export_key = crypto::SecretBytes(data_key.view());
  } else {
    telemetry::debug_log(
        [] { return std::string("\U0001F511 Combining KMS key with password-derived key for dual-key encryption"); });
    auto pw = crypto::password_key(*r.password_hash);
    if (!pw) return std::unexpected(pw.error());
    export_key = combine(data_key.view(), pw->view());
  }
  auto cipher = crypto::new_aes256_cipher(export_key.view());
  if (!cipher) return std::unexpected(cipher.error());
  telemetry::debug_log([] { return std::string("\u2705 AWS KMS encryption setup complete"); });
  ExportEncryption out;
  // The context keeps the data key as the service gave it, while the cipher uses export_key, which
  // may include the password. These moves must stay after the cipher is built, because data_key is
  // read until then.
  out.context.data_key = std::move(data_key);
  out.context.encrypted_data_key = std::move(wrapped);
  out.context.key_id = std::move(key_id);
  out.context.cipher = std::make_shared<const crypto::CellCipher>(std::move(*cipher));
  out.provider = KeyProvider::AwsKms;
  return out;
}

// A column with no pattern counts as hashing, like the token, NHS number and patient id patterns.
// The remaining patterns do not.
bool is_hashing(const records::ColumnConfig& c) {
  using records::AnonPattern;
  return !c.anon_pattern || *c.anon_pattern == AnonPattern::Token || *c.anon_pattern == AnonPattern::NhsNumber ||
         *c.anon_pattern == AnonPattern::PatientId;
}

}  // namespace

std::expected<std::string, std::string> kms_endpoint(const ConfigLoader& load) {
  // A missing loader, a failed load, an absent section and an empty endpoint all end in the same
  // message; the loader's own error text is dropped. The tests run from the outside in, so nothing
  // absent is dereferenced.
  auto cfg =
      load.config ? load.config() : std::expected<records::AppConfig, std::string>(std::unexpected(std::string()));
  if (!cfg || !cfg->api || !cfg->api->kms_endpoint || cfg->api->kms_endpoint->empty())
    return std::unexpected(std::string(kNoKmsEndpoint));
  return *cfg->api->kms_endpoint;
}

std::expected<ExportEncryption, std::string> setup_export_encryption(const ExportKeyRequest& r,
                                                                     const ConfigLoader& load) {
  telemetry::debug_log([] { return std::string("\U0001F510 Setting up encryption..."); });
  telemetry::debug_log(
      [&] { return std::string("\U0001F511 Password hash provided: ") + (r.password_hash ? "YES" : "NO"); });
  telemetry::debug_log(
      [&] { return std::string("\U0001F511 Encrypted data key provided: ") + (r.encrypted_data_key ? "YES" : "NO"); });
  auto service = export_key_from_service(r, load);
  // Whatever stopped the service stage, a missing token or a bad password hash included, leads to
  // the check of the environment variable below.
  if (service) return service;
  const char* allow = std::getenv("ALLOW_LOCAL_DEV_ENCRYPTION");
  // The value must be exactly "true"; "1" or "TRUE" leave the fallback off, and the caller gets
  // the service's reason.
  if (!allow || std::strcmp(allow, "true") != 0) return std::unexpected(service.error());
  // The development key is in use: say so every time, whatever the logging setting.
  telemetry::log_warning_message("\u26A0\uFE0F AWS KMS unavailable (" + service.error() +
                                 "), falling back to local dev encryption");
  auto local = crypto::local_dev_encryption();
  if (!local) return std::unexpected(local.error());
  telemetry::debug_log(
      [] { return std::string("\u2705 Local dev encryption setup complete (WARNING: for development only!)"); });
  ExportEncryption out;
  out.context = std::move(*local);
  // Wiping comes before clear(), which only sets the size to zero and would leave the bytes in the
  // buffer.
  crypto::wipe_bytes(out.context.encrypted_data_key);  // it holds the plain key: never hand it out
  out.context.encrypted_data_key.clear();
  out.provider = KeyProvider::LocalDev;
  return out;
}

records::EncryptionKeyInfo encryption_key_info(const ExportEncryption& e) {
  records::EncryptionKeyInfo info;
  // For the local key the wrapped form is left unset: setup_export_encryption has emptied it, and
  // there is nothing a key service could unwrap.
  if (e.provider == KeyProvider::AwsKms) {
    const auto& w = e.context.encrypted_data_key;
    info.encrypted_key_base64 = base64::encode(std::string_view(reinterpret_cast<const char*>(w.data()), w.size()));
  }
  info.key_id = e.context.key_id;
  info.encryption_enabled = true;
  info.provider = e.provider == KeyProvider::AwsKms ? "aws-kms" : "local-dev";
  return info;
}

bool needs_pseudonymisation_key(std::span<const records::ColumnConfig> columns) {
  // A column marked for pseudonymising asks for the key only if its pattern hashes; a Date column
  // alone does not.
  return std::ranges::any_of(columns, [](const auto& c) { return c.should_pseudonymize && is_hashing(c); });
}

bool needs_export_encryption(std::span<const records::ColumnConfig> columns) {
  return std::ranges::any_of(columns, [](const auto& c) { return c.should_import && c.should_pseudonymize; });
}

bool needs_anonymise_key(std::span<const records::ColumnConfig> columns) {
  return std::ranges::any_of(columns, [](const auto& c) { return c.should_import && c.should_anonymize; });
}

bool needs_identifier_placeholders(std::span<const records::ColumnConfig> columns) {
  // The lists the pseudonymiser consults (`identifier_placeholder_rule`): a protected NHS number or
  // patient id column that applies its pattern's placeholders.
  return std::ranges::any_of(columns, [](const auto& c) {
    const bool pattern =
        c.anon_pattern == records::AnonPattern::NhsNumber || c.anon_pattern == records::AnonPattern::PatientId;
    // Only an explicit false turns the placeholders off. A column without options counts as
    // applying them.
    const bool applies = !c.anon_options || c.anon_options->apply_pattern_placeholders != false;
    return (c.should_pseudonymize || c.should_anonymize) && pattern && applies;
  });
}

// Collects up to three parts, each behind its own flag: the anonymise key, the pseudonymisation
// key from the key service, and the placeholder lists. The first failure returns before anything
// is built, and a malformed anonymise key is caught before the service is contacted.
std::expected<Pseudonymiser, std::string> prepare_pseudonymiser(
    const PseudonymiserRequest& r, const ConfigLoader& load, const IdentifierPlaceholderStore& placeholder_settings) {
  std::optional<crypto::SecretBytes> anonymise_key;
  if (r.needs_anonymise_key) {
    if (r.anonymise_key) {
      auto decoded = crypto::decode_hex_bytes(*r.anonymise_key);
      // The size is checked as well as the digits: 62 valid digits decode cleanly but give 31
      // bytes. The decoded copy is wiped on the refusal path too, and the message does not repeat
      // the input.
      if (!decoded || decoded->size() != 32) {
        if (decoded) crypto::wipe_bytes(*decoded);
        return std::unexpected(std::string("anonymise_key must be 64 hexadecimal digits (a 32-byte key)"));
      }
      anonymise_key.emplace(*decoded);
      crypto::wipe_bytes(*decoded);
    } else {
      // Without a supplied key a fresh random one is drawn, so two such runs work under different
      // keys.
      anonymise_key.emplace(32);
      // RAND_bytes reports success with 1 alone; on any other result the buffer must not be used
      // as a key.
      if (RAND_bytes(anonymise_key->data(), 32) != 1)
        return std::unexpected(std::string("The secure random source failed to produce an anonymise key"));
    }
  }
  std::optional<crypto::SecretBytes> pseudonymisation_key;
  if (r.needs_pseudonymisation_key) {
    if (!r.id_token) return std::unexpected(std::string("id_token required to fetch the pseudonymisation key"));
    auto endpoint = kms_endpoint(load);
    if (!endpoint) return std::unexpected(endpoint.error());
    auto key = net::kms_pseudonymisation_key(credentials(*r.id_token, *endpoint, r.client_id), load.http);
    if (!key) return std::unexpected(key.error());
    pseudonymisation_key = std::move(*key);
  }
  std::optional<records::CompiledIdentifierPlaceholders> placeholders;
  if (r.needs_identifier_placeholders) {
    auto current = placeholder_settings.current();
    if (!current) return std::unexpected(current.error());
    placeholders = std::move(*current);
  }
  // These spans borrow from the two key objects above, which must stay alive and unmoved during
  // the build. An unset span tells the builder that the key was not asked for.
  std::optional<std::span<const std::uint8_t>> pk, ak;
  if (pseudonymisation_key) pk = pseudonymisation_key->view();
  if (anonymise_key) ak = anonymise_key->view();
  Pseudonymiser p = build_pseudonymiser(pk, ak);
  // An export that consults no list keeps the built-in ones in its report.
  if (placeholders) set_pseudonymiser_placeholders(p, std::move(*placeholders));
  return p;
}

std::vector<std::string> decryption_key_candidates(const DecryptionKeyRequest& r) {
  std::vector<std::string> out;
  // Skips empty texts and repeats while keeping the order, with the current key first: current "B"
  // with history "A", "B", "" gives "B", "A".
  auto add = [&](const std::string& k) {
    if (!k.empty() && std::ranges::find(out, k) == out.end()) out.push_back(k);
  };
  add(r.encrypted_data_key);
  for (const auto& k : r.encrypted_data_key_history) add(k);
  return out;
}

// Tries every candidate and keeps the ciphers that could be built, in candidate order. One usable
// key is enough for success. Failed candidates leave no gap, so a position in the result need not
// match the position in the candidate list.
std::expected<DecryptionKeys, std::string> setup_decryption_keys(const DecryptionKeyRequest& r,
                                                                 const ConfigLoader& load) {
  auto candidates = decryption_key_candidates(r);
  const std::size_t total = candidates.size();
  DecryptionKeys keys;
  std::optional<std::string> first_failure;
  for (std::size_t n = 1; n <= total; ++n) {
    // Wrapped in a lambda so that each early return ends this candidate only and the loop goes on
    // with the next.
    auto one = [&]() -> std::expected<crypto::CellCipher, std::string> {
      telemetry::debug_log([] { return std::string("\U0001F511 Setting up decryption..."); });
      if (!r.id_token) return std::unexpected(std::string("KMS id_token required for decryption"));
      auto endpoint = kms_endpoint(load);
      if (!endpoint) return std::unexpected(endpoint.error());
      telemetry::debug_log([] { return std::string("\U0001F510 Using KMS proxy for decryption"); });
      auto data_key =
          net::kms_decrypt_data_key(candidates[n - 1], credentials(*r.id_token, *endpoint, r.client_id), load.http);
      if (!data_key) return std::unexpected(data_key.error().message);
      crypto::SecretBytes key;
      if (r.password_hash) {
        telemetry::debug_log([] { return std::string("\U0001F511 Applying password to decryption key"); });
        auto pw = crypto::password_key(*r.password_hash);
        if (!pw) return std::unexpected(pw.error());
        // Must mirror the export side: the same combine step with the same password hash, or the
        // key will not match the one the cells were sealed with.
        key = combine(data_key->view(), pw->view());
      } else {
        key = std::move(*data_key);
      }
      telemetry::debug_log([] { return std::string("\u2705 Decryption setup complete"); });
      return crypto::new_aes256_cipher(key.view());
    }();
    if (one) {
      keys.push_back(std::move(*one));
      continue;
    }
    telemetry::debug_log([&] {
      return "\u26A0\uFE0F  Data key " + std::to_string(n) + " of " + std::to_string(total) +
             " could not be unwrapped: " + one.error();
    });
    // The earliest candidate's reason is the one kept for the caller, as the list starts with the
    // current key when there is one. Later reasons go to the debug log.
    if (!first_failure) first_failure = one.error();
  }
  if (!keys.empty()) {
    telemetry::debug_log([&] {
      return "\U0001F511 " + std::to_string(keys.size()) + " of " + std::to_string(total) +
             " data key(s) available for decryption";
    });
    return keys;
  }
  // With no candidates the loop does not run and no failure is recorded, so the fixed text is
  // returned.
  return std::unexpected(first_failure.value_or("No usable decryption key for this dataset"));
}

}  // namespace kv::protect
