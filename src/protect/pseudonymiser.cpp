/*
 * Turns one column value at a time into a keyed hash, a placeholder or a blank, and counts the
 * outcome. pseudonymise_value finds the column's Entry, cleans the text, runs the extract steps,
 * tests for placeholders and only then hashes what is left. An Entry is built when its column key
 * is first met and is found again through a small per-thread memory; identifier_report later sums
 * its counters. set_pseudonymiser_placeholders must run before the first value, because the value
 * path reads the lists without the lock.
 */
#include "protect/pseudonymiser.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/text.h"
#include "core/text_map.h"
#include "crypto/encoding.h"
#include "crypto/keyed_hash.h"
#include "protect/identifier_text.h"
#include "protect/placeholders.h"
#include "protect/strip_pattern.h"
#include "protect/text_rules.h"
#include "records/identifier_placeholders.h"

namespace kv::protect {

using records::AnonPattern;
using records::ColumnConfig;

namespace {

// One column's entry: its counters, its own placeholders and its compiled strip steps.
struct Entry {
  std::string column;
  std::string pattern;
  std::vector<std::string> own;                                // nhs_number / patient_id: normalised nullPlaceholders
  std::optional<std::vector<std::string>> generic;             // other patterns: nullPlaceholders, squeezed
  std::vector<std::shared_ptr<const StripExpression>> strips;  // per extract step; null for others
  std::optional<std::string> strip_error;
  // The outcomes, counted in stripes of their own cache line: threads of one export counting
  // values of one column would otherwise all wait on the same line.
  enum Outcome { Valid, Invalid, Placeholder, Blank };
  struct alignas(64) Stripe {
    // Indexed by Outcome, so its size must follow the enumerators.
    std::atomic<std::uint64_t> n[4] = {};
  };
  static constexpr std::size_t kStripes = 16;
  Stripe stripes[kStripes];
  // A thread takes its stripe number once and uses it in every Entry. The seventeenth thread gets
  // 16 % 16 = 0 and shares stripe 0 with the first, which the atomic add keeps correct. Relaxed
  // order is enough, since the counts guard no other data.
  void count(Outcome o) {
    static std::atomic<std::size_t> next_stripe{0};
    thread_local const std::size_t mine = next_stripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
    stripes[mine].n[o].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t total(Outcome o) const {
    std::uint64_t sum = 0;
    for (const auto& s : stripes) sum += s.n[o].load(std::memory_order_relaxed);
    return sum;
  }
};

std::string_view pattern_label(const std::optional<AnonPattern>& p) {
  if (!p) return "token";
  switch (*p) {
    case AnonPattern::Token:
      return "token";
    case AnonPattern::Date:
      return "date";
    case AnonPattern::Postcode:
      return "postcode";
    case AnonPattern::Generic:
      return "generic";
    case AnonPattern::NhsNumber:
      return "nhs_number";
    case AnonPattern::PatientId:
      return "patient_id";
  }
  return "token";
}

// Columns with the same key share one Entry, and the first one met decides its label, placeholders
// and strips. The reference points into c.
const std::string& entry_key(const ColumnConfig& c) { return c.output_name ? *c.output_name : c.name; }

// Cuts by character; in ASCII text bytes serve as characters. On ABCDEF, start 2 and length 3 give
// CDE, and a start at or past the end gives an empty text. If start + length wraps round, the end
// becomes the maximum and is then clamped to the text's length.
std::string apply_range(const std::string& v, std::uint64_t start, std::optional<std::uint64_t> length) {
  if (text::is_ascii(v)) {
    if (start >= v.size()) return {};
    std::uint64_t end = length ? (start + *length < start ? UINT64_MAX : start + *length) : v.size();
    if (end > v.size()) end = v.size();
    return v.substr(start, end - start);
  }
  auto off = char_offsets(v);
  std::uint64_t n = off.size() - 1;
  if (start >= n) return {};
  std::uint64_t end = length ? (start + *length < start ? UINT64_MAX : start + *length) : n;
  if (end > n) end = n;
  return v.substr(off[start], off[end] - off[start]);
}

// Drops skip characters from the end, then keeps the last length characters of the rest, or all of
// it without a length. On ABCDEFGH, skip 2 and length 3 give end 6, start 3 and DEF. A skip beyond
// the text gives an empty result; a length beyond the rest keeps the whole rest.
std::string apply_tail(const std::string& v, std::uint64_t skip, std::optional<std::uint64_t> length) {
  const bool ascii = text::is_ascii(v);
  std::vector<std::size_t> off;
  if (!ascii) off = char_offsets(v);
  std::uint64_t n = ascii ? v.size() : off.size() - 1;
  std::uint64_t end = skip > n ? 0 : n - skip;
  std::uint64_t start = length ? (*length > end ? 0 : end - *length) : 0;
  if (ascii) return v.substr(start, end - start);
  return v.substr(off[start], off[end] - off[start]);
}

// min_chars must be at least 1, as off[1] exists only when there is a first character. An
// exact_chars of 0 sets no exact length.
bool all_same_char(std::string_view v, std::size_t min_chars, std::size_t exact_chars = 0) {
  auto off = char_offsets(v);
  std::size_t n = off.size() - 1;
  if (n < min_chars || (exact_chars && n != exact_chars)) return false;
  std::string_view first = v.substr(0, off[1]);
  for (std::size_t i = 1; i < n; ++i)
    if (v.substr(off[i], off[i + 1] - off[i]) != first) return false;
  return true;
}

bool contains(const std::vector<std::string>& list, std::string_view v) {
  for (const auto& s : list)
    if (s == v) return true;
  return false;
}

}  // namespace

namespace {
// Serials tell pseudonymisers apart in the per-thread entry memory; never reused.
std::atomic<std::uint64_t> next_serial{1};
}  // namespace

struct Pseudonymiser::Impl {
  std::optional<crypto::KeyedHash> pseudonymisation_key;
  std::optional<crypto::KeyedHash> anonymise_key;
  records::CompiledIdentifierPlaceholders placeholders;
  mutable std::shared_mutex mu;
  std::vector<std::shared_ptr<Entry>> entries;
  TextMap<std::size_t> by_column;

  std::uint64_t serial = next_serial.fetch_add(1, std::memory_order_relaxed);

  // The column's entry. Entries live as long as the pseudonymiser, so each thread remembers the
  // last few it found (by pseudonymiser serial and column key): the per-value path then takes no
  // lock shared with other threads.
  Entry* entry_for(const ColumnConfig& c) {
    struct Seen {
      // Serials start at 1, so 0 marks a free slot and its null entry is not followed. Slots left
      // by a destroyed pseudonymiser fail the same serial test before their old pointer is used.
      std::uint64_t serial = 0;
      Entry* entry = nullptr;
    };
    constexpr std::size_t kSeen = 8;
    thread_local Seen seen[kSeen];
    thread_local std::size_t next = 0;
    const std::string& key = entry_key(c);
    for (const auto& s : seen)
      if (s.serial == serial && s.entry->column == key) return s.entry;
    Entry* e = shared_entry_for(c).get();
    seen[next++ % kSeen] = {serial, e};
    return e;
  }

  std::shared_ptr<Entry> shared_entry_for(const ColumnConfig& c) {
    const std::string& key = entry_key(c);
    {
      std::shared_lock lk(mu);
      if (auto it = by_column.find(key); it != by_column.end()) return entries[it->second];
    }
    std::unique_lock lk(mu);
    // Looked up again because another thread may have added the column between the two locks; a
    // second Entry would split its counts.
    if (auto it = by_column.find(key); it != by_column.end()) return entries[it->second];
    auto e = std::make_shared<Entry>();
    e->column = key;
    e->pattern = pattern_label(c.anon_pattern);
    const bool nhs = c.anon_pattern == AnonPattern::NhsNumber, pid = c.anon_pattern == AnonPattern::PatientId;
    if (c.anon_options) {
      const auto& o = *c.anon_options;
      if (o.null_placeholders) {
        if (nhs || pid) {
          for (const auto& p : *o.null_placeholders) {
            std::string n = nhs ? normalise_nhs_number_value(p) : normalise_patient_id(p);
            if (!n.empty()) e->own.push_back(std::move(n));
          }
        } else {
          // Engaged even for an empty list: such a column has no placeholders at all, while one
          // without a list falls back to the two fixed numbers in pseudonymise_value.
          e->generic.emplace();
          for (const auto& p : *o.null_placeholders) e->generic->push_back(squeeze_upper(p));
        }
      }
      // Strip expressions are built here, once per column, under the write lock.
      for (const auto& step : o.extract) {
        std::shared_ptr<const StripExpression> x;
        if (const auto* s = std::get_if<records::ExtractStrip>(&step.step)) {
          auto r = compile_strip_pattern(s->side == records::StripSide::Prefix,
                                         s->pattern_type == records::StripPatternType::Mask, s->pattern);
          if (r)
            x = *r;
          else if (!e->strip_error)
            e->strip_error = "Invalid strip pattern '" + s->pattern + "': " + r.error();
        }
        // Pushed for each step, null or not, so that strips[i] belongs to extract[i].
        e->strips.push_back(std::move(x));
      }
    }
    // The index is taken before push_back, while size() is still the new entry's position.
    by_column.emplace(key, entries.size());
    entries.push_back(e);
    return e;
  }
};

Pseudonymiser::Pseudonymiser(std::optional<std::span<const std::uint8_t>> pk,
                             std::optional<std::span<const std::uint8_t>> ak)
    : impl_(std::make_unique<Impl>()) {
  if (pk) impl_->pseudonymisation_key.emplace(*pk);
  if (ak) impl_->anonymise_key.emplace(*ak);
  impl_->placeholders = default_identifier_placeholders();
}
Pseudonymiser::~Pseudonymiser() = default;
Pseudonymiser::Pseudonymiser(Pseudonymiser&&) noexcept = default;
Pseudonymiser& Pseudonymiser::operator=(Pseudonymiser&&) noexcept = default;

Pseudonymiser build_pseudonymiser(std::optional<std::span<const std::uint8_t>> pk,
                                  std::optional<std::span<const std::uint8_t>> ak) {
  return Pseudonymiser(pk, ak);
}

void set_pseudonymiser_placeholders(Pseudonymiser& p, records::CompiledIdentifierPlaceholders placeholders) {
  std::unique_lock lk(p.impl().mu);
  p.impl().placeholders = std::move(placeholders);
}

// Blanks and placeholders return before a key is looked for, so they succeed without one. On
// failure nothing is counted and out.kind keeps its earlier value, so read out only after success.
std::expected<void, std::string> pseudonymise_value(const ColumnConfig& c, std::string_view text,
                                                    const Pseudonymiser& p, ProtectedValue& out) {
  Pseudonymiser::Impl& im = p.impl();
  Entry* e = im.entry_for(c);
  out.hash.clear();
  out.validity = Validity::NotApplicable;
  auto outcome = [&](ProtectedValue::Kind kind, Entry::Outcome counted) {
    out.kind = kind;
    e->count(counted);
  };

  if (text::trim(text).empty()) {
    outcome(ProtectedValue::Blank, Entry::Blank);
    return {};
  }
  const bool nhs = c.anon_pattern == AnonPattern::NhsNumber, pid = c.anon_pattern == AnonPattern::PatientId;
  // This thread's working text, reused from value to value.
  thread_local std::string v;
  const bool has_steps = c.anon_options && !c.anon_options->extract.empty();
  // Extract steps count positions in the squeezed text, so with steps the NHS number cleaning
  // waits until they are done.
  if (nhs && !has_steps)
    normalise_nhs_number_value_into(v, text);  // the two steps below in one
  else
    squeeze_upper_into(v, text);
  if (has_steps) {
    if (e->strip_error) return std::unexpected(*e->strip_error + " in column '" + c.name + "'");
    const auto& steps = c.anon_options->extract;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& step = steps[i];
      if (const auto* r = std::get_if<records::ExtractRange>(&step.step))
        v = apply_range(v, r->start, r->length);
      else if (const auto* t = std::get_if<records::ExtractTail>(&step.step))
        v = apply_tail(v, t->skip, t->length);
      else if (i < e->strips.size() && e->strips[i])
        e->strips[i]->apply(v);
    }
  }
  if (nhs && has_steps) strip_nhs_number(v);
  // Steps can use up the text, for instance a range that starts past its end; the value then
  // counts as blank.
  if (v.empty()) {
    outcome(ProtectedValue::Blank, Entry::Blank);
    return {};
  }

  bool placeholder = false;
  if (nhs || pid) {
    // An explicit false turns off only the pattern's shared list and rule; the column's own list
    // is still tested.
    bool apply_kind = !(c.anon_options && c.anon_options->apply_pattern_placeholders == false);
    if (apply_kind) {
      const auto& kind = nhs ? im.placeholders.nhs_number : im.placeholders.patient_id;
      placeholder = contains(kind.values, v);
      if (!placeholder && kind.rule) {
        // With the rule on, ten equal digits such as 1111111111 are a placeholder NHS number,
        // while a patient id needs only two or more equal characters, such as XX.
        placeholder =
            nhs ? (v.size() == 10 && v[0] >= '0' && v[0] <= '9' && v.find_first_not_of(v[0]) == std::string::npos)
                : all_same_char(v, 2);
      }
    }
    if (!placeholder) placeholder = contains(e->own, v);
  } else if (e->generic) {
    placeholder = contains(*e->generic, v);
  } else if (!(c.anon_options && c.anon_options->null_placeholders)) {
    placeholder = v == "0000000000" || v == "9999999999";
  }
  if (placeholder) {
    outcome(ProtectedValue::Placeholder, Entry::Placeholder);
    return {};
  }

  const crypto::KeyedHash* key = nullptr;
  // Pseudonymising wins when both flags are set, and a missing key fails instead of falling back
  // to the other one.
  if (c.should_pseudonymize)
    key = im.pseudonymisation_key ? &*im.pseudonymisation_key : nullptr;
  else if (c.should_anonymize)
    key = im.anonymise_key ? &*im.anonymise_key : nullptr;
  if (!key) return std::unexpected("No pseudonymisation key available for column '" + c.name + "'");

  crypto::hex_lower(out.hash, key->mac(v));
  // An NHS number that fails the check is still hashed; only its validity and counter differ.
  // Other columns keep NotApplicable and count as Valid.
  if (nhs) out.validity = nhs_number_is_valid(v) ? Validity::Valid : Validity::Invalid;
  outcome(ProtectedValue::Hash, out.validity == Validity::Invalid ? Entry::Invalid : Entry::Valid);
  return {};
}

// Columns come in the order their entries were created, and one that met no value is absent. The
// lock keeps the list from growing during the walk but does not stop the counters, so totals
// settle only once the counting threads are done.
records::IdentifierReport identifier_report(const Pseudonymiser& p) {
  records::IdentifierReport r;
  std::shared_lock lk(p.impl().mu);
  for (const auto& e : p.impl().entries)
    r.counts.push_back({e->column, e->pattern, e->total(Entry::Valid), e->total(Entry::Invalid),
                        e->total(Entry::Placeholder), e->total(Entry::Blank)});
  r.placeholders = p.impl().placeholders;
  return r;
}

// Ten hex digits are 40 bits, read as eight groups of five from the top. 0123456789 gives the
// groups 0, 4, 17, 20, 10, 25, 28, 9 and so 04HM-ASW9. An empty hash gives an empty token, but a
// bad digit in the head gives 0000-0000.
void pseudonym_token(std::string_view hash, std::string& token) {
  token.clear();
  if (hash.empty()) return;
  std::string_view head = hash.substr(0, 10);
  // Decoded in place (no allocation per value); a head that is not all hex digits leaves zeros.
  std::uint8_t bytes[5] = {};
  if (head.size() % 2 == 0) {
    // A table rather than range tests: the digits of a hash are random, so branches mispredict.
    static constexpr auto table = [] {
      std::array<signed char, 256> t{};
      for (int c = 0; c < 256; ++c) t[c] = static_cast<signed char>(text::hex_digit_value(static_cast<char>(c)));
      return t;
    }();
    auto digit = [](char c) { return static_cast<int>(table[static_cast<unsigned char>(c)]); };
    // Filled apart from bytes, so a bad digit late in the head does not leave a half-decoded
    // token.
    std::uint8_t decoded[5] = {};
    bool ok = true;
    for (std::size_t i = 0; ok && i < head.size(); i += 2) {
      const int hi = digit(head[i]), lo = digit(head[i + 1]);
      ok = hi >= 0 && lo >= 0;
      if (ok) decoded[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    if (ok) std::copy(decoded, decoded + 5, bytes);
  }
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::uint64_t bits = 0;
  for (auto b : bytes) bits = bits << 8 | b;
  char out[9];
  for (int g = 7, k = 0; g >= 0; --g) {
    out[k++] = alphabet[(bits >> (g * 5)) & 31];
    if (g == 4) out[k++] = '-';
  }
  token.assign(out, sizeof out);
}

// Compiles with the same arguments as Impl::shared_entry_for, so both accept the same patterns;
// keep the two in step. Stops at the first rejected pattern and drops the compiled results.
std::expected<void, std::string> check_strip_patterns(std::span<const ColumnConfig> columns) {
  for (const auto& c : columns) {
    if (!c.anon_options) continue;
    for (const auto& step : c.anon_options->extract)
      if (const auto* s = std::get_if<records::ExtractStrip>(&step.step)) {
        auto r = compile_strip_pattern(s->side == records::StripSide::Prefix,
                                       s->pattern_type == records::StripPatternType::Mask, s->pattern);
        if (!r)
          return std::unexpected("Invalid strip pattern '" + s->pattern + "' in column '" + c.name + "': " + r.error());
      }
  }
  return {};
}

}  // namespace kv::protect
