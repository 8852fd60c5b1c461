// The per-export pseudonymiser: identifier values turned into keyed HMAC-SHA-256 pseudonyms, or
// recognised as placeholders or blanks, NHS numbers checked with the modulus-11 rule, and the
// outcomes counted per column. One pseudonymiser per export; every operation is safe from several
// threads at once (a lock only when a thread first meets a column; counters are atomic).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/column_config.h"
#include "records/identifier_placeholders.h"

namespace kv::protect {

enum class Validity { Valid, Invalid, NotApplicable };

struct ProtectedValue {
  enum Kind { Hash, Placeholder, Blank } kind = Blank;
  std::string hash;  // 64 lower-case hex digits when kind is Hash
  Validity validity = Validity::NotApplicable;
};

class Pseudonymiser {
 public:
  Pseudonymiser(std::optional<std::span<const std::uint8_t>> pseudonymisation_key,
                std::optional<std::span<const std::uint8_t>> anonymise_key);
  ~Pseudonymiser();
  Pseudonymiser(Pseudonymiser&&) noexcept;
  Pseudonymiser& operator=(Pseudonymiser&&) noexcept;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Keys as given (either may be absent); default placeholder lists; no counters yet.
Pseudonymiser build_pseudonymiser(std::optional<std::span<const std::uint8_t>> pseudonymisation_key,
                                  std::optional<std::span<const std::uint8_t>> anonymise_key);
// Replaces the placeholder lists; called once before the first value.
void set_pseudonymiser_placeholders(Pseudonymiser& p, records::CompiledIdentifierPlaceholders placeholders);

// One value of the column into `out`, whose hash text keeps its buffer from value to value.
std::expected<void, std::string> pseudonymise_value(const records::ColumnConfig& column, std::string_view text,
                                                    const Pseudonymiser& p, ProtectedValue& out);
records::IdentifierReport identifier_report(const Pseudonymiser& p);

// First ten hex digits of a hash as a Crockford base-32 token "XXXX-XXXX", written over `out`,
// which keeps its buffer.
void pseudonym_token(std::string_view hash, std::string& out);

// Compiles every strip step of the columns, so that a pattern the expression engine rejects is
// reported when the request is read rather than skipped for every value.
std::expected<void, std::string> check_strip_patterns(std::span<const records::ColumnConfig> columns);

}  // namespace kv::protect
