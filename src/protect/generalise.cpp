/*
 * Replaces a value with a coarser one according to the column's pattern: a date becomes its year
 * or year and month, a postcode loses its last part, and other text keeps its first characters
 * followed by stars. generalise_value is the entry point; it answers blank input itself and passes
 * the rest to one helper per pattern. A date or postcode that is not recognised comes back empty,
 * so callers see no error. The compiled postcode expression is shared by all threads, while each
 * thread matches with its own scratch data.
 */
#include "protect/generalise.h"

// Must come before pcre2.h, which uses it to map the unsuffixed names to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>

#include "core/text.h"
#include "protect/text_rules.h"
#include "sources/datetime.h"

namespace kv::protect {

using records::AnonPattern;

namespace {

constexpr std::string_view kUkPostcodePattern = "^[A-Z]{1,2}[0-9][A-Z0-9]?[0-9][A-Z]{2}$";

// Built at the first postcode, shared read-only afterwards.
const pcre2_code* uk_postcode_pattern() {
  // The static initialiser runs once even when threads race to it. A failed compile leaves null,
  // which is_uk_postcode treats as no match; the JIT result is ignored because PCRE2 can match
  // without it.
  static const pcre2_code* re = [] {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kUkPostcodePattern.data()), kUkPostcodePattern.size(),
                                  PCRE2_UTF, &err, &off, nullptr);
    if (c) pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }();
  return re;
}

bool is_uk_postcode(const std::string& s) {
  struct Holder {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(md); }
  };
  // Matching writes into the match data, so it cannot be shared like the pattern. One per thread
  // also avoids an allocation per value.
  thread_local Holder h;
  const pcre2_code* re = uk_postcode_pattern();
  if (!re || !h.md) return false;
  return pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, h.md, nullptr) >= 0;
}

std::string generalise_date(std::string_view trimmed, const std::optional<records::AnonOptions>& o,
                            const std::optional<std::string>& date_locale) {
  using sources::ParseKind;
  std::optional<sources::DateTime> d;
  const std::string_view dates[] = {date_format_for_locale(date_locale), "%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y",
                                    "%d.%m.%Y"};
  // The first format that fits wins, so the locale decides ambiguous dates: "03/04/2024" is April
  // by default and March under "mdy".
  for (auto f : dates)
    if ((d = sources::parse_with_format(trimmed, f, ParseKind::Date))) break;
  if (!d) d = sources::parse_with_format(trimmed, "%Y-%m-%dT%H:%M:%S", ParseKind::DateTime);
  if (!d) d = sources::parse_with_format(trimmed, "%Y-%m-%d %H:%M:%S", ParseKind::DateTime);
  if (!d && sources::parse_rfc3339(trimmed)) {
    // The date as written in the text's own offset, not moved to UTC.
    d = sources::DateTime{};
    // The successful parse guarantees the fixed yyyy-mm positions read here.
    // "2024-01-01T00:30:00+02:00" stays in 2024-01, although in UTC it falls in 2023-12.
    d->year = std::stoi(std::string(trimmed.substr(0, 4)));
    d->month = static_cast<unsigned>(std::stoi(std::string(trimmed.substr(5, 2))));
  }
  if (!d) return {};
  const bool month = o && o->date_granularity == "year-month";
  char buf[32];
  if (month)
    std::snprintf(buf, sizeof buf, "%04d-%02u", d->year, d->month);
  else
    std::snprintf(buf, sizeof buf, "%04d", d->year);
  return buf;
}

std::string generalise_postcode(std::string_view value, const std::optional<records::AnonOptions>& o) {
  std::string s = text::to_upper(text::remove_white_space(value));
  if (!is_uk_postcode(s)) return {};
  // The pattern fixes the last three characters as a digit and two letters. "sw1a 1aa" becomes
  // "SW1A1AA", which gives "SW1A 1" for "sector", "SW" for "area" and "SW1A" for any other level
  // or none.
  std::string outward = s.substr(0, s.size() - 3);
  const std::optional<std::string>& level = o ? o->postcode_level : std::nullopt;
  if (level == "sector") return outward + " " + s[s.size() - 3];
  if (level == "area") return std::string(leading_letters(outward));
  return outward;
}

std::string generalise_generic(std::string_view value, const std::optional<records::AnonOptions>& o) {
  const std::uint64_t keep = o && o->keep ? std::uint64_t(*o->keep) : 3;
  if (text::is_ascii(value)) {
    if (value.size() <= keep) return std::string(value);
    std::string out(value.substr(0, keep));
    out.append(value.size() - keep, '*');
    return out;
  }
  // The offsets hold one entry more than there are characters, so off[keep] is the byte where the
  // masked part starts. Cutting there cannot split a character, and there is one star per
  // character, not per byte.
  auto off = char_offsets(value);
  std::size_t n = off.size() - 1;
  if (n <= keep) return std::string(value);
  std::string out(value.substr(0, off[keep]));
  out.append(n - keep, '*');
  return out;
}

}  // namespace

std::string_view date_format_for_locale(const std::optional<std::string>& l) {
  if (!l || *l == "uk" || *l == "dmy") return "%d/%m/%Y";
  if (*l == "mdy" || *l == "us_eastern" || *l == "us_central" || *l == "us_pacific") return "%m/%d/%Y";
  return "%Y-%m-%d";
}

std::string_view leading_letters(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  return s.substr(0, i);
}

std::string generalise_value(const records::ColumnConfig& c, std::string_view value,
                             const std::optional<std::string>& date_locale) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return {};
  if (!c.anon_pattern) return std::string(value);
  switch (*c.anon_pattern) {
    case AnonPattern::Date:
      return generalise_date(trimmed, c.anon_options, date_locale);
    case AnonPattern::Postcode:
      return generalise_postcode(value, c.anon_options);
    case AnonPattern::Generic:
      return generalise_generic(value, c.anon_options);
    default:
      return std::string(value);
  }
}

}  // namespace kv::protect
