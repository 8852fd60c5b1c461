// Identifier columns by their values, then by their names.
#include "sources/identifier_columns.h"

// Decides whether a column holds identifiers and whether its numbers must stay text. The trimmed
// samples are run through an ordered table of value tests, and only if none reaches its share is
// the lower-cased name matched against an ordered list of name rules. In both, the first match
// wins. The patterns are function-local statics, built once and then only read. The width macro
// must stand before the PCRE2 header, which needs it to choose its 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace kv::sources {

namespace {

// One pattern, compiled at first use (UTF, Unicode classes) and shared read-only afterwards.
class Pattern {
 public:
  explicit Pattern(std::string_view p, bool caseless = false) {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                          PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0), &err, &off, nullptr);
  }
  // Match data is created for each call, so that threads can share one Pattern. Text that is not
  // valid UTF-8 makes the match return a negative code and counts as no match.
  bool search(std::string_view s) const {
    if (!code_) return false;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
  }

 private:
  // Moving a Pattern copies this pointer, so a destructor that frees it would leave the Patterns
  // in the vectors of name_rules with dangling code.
  pcre2_code* code_ = nullptr;
};

// Decodes whole code points to ask about each, but copies the original bytes of those it keeps.
std::string without(std::string_view s, bool (*drop)(char32_t)) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = utf8::next(s, i);
    if (!drop(c)) out.append(s.substr(start, i - start));
  }
  return out;
}

bool white(char32_t c) { return text::is_white_space(c); }
bool white_or_phone_mark(char32_t c) { return text::is_white_space(c) || c == '(' || c == ')' || c == '-'; }

bool is_email(std::string_view v) {
  static const Pattern p(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return p.search(v);
}
// White space goes first, so "AB 12 34 56 C" is tested as "AB123456C"; either letter case passes.
bool is_ni_number(std::string_view v) {
  static const Pattern p("^[A-CEGHJ-PR-TW-Z]{2}[0-9]{6}[A-D]$", true);
  return p.search(without(v, white));
}
bool is_postcode(std::string_view v) {
  // The middle character and the single space are optional, so both "SW1A 1AA" and "M11AE" fit.
  // Inner white space is not stripped here, so two spaces fail.
  static const Pattern p("^[A-Z]{1,2}[0-9][A-Z0-9]? ?[0-9][A-Z]{2}$", true);
  return p.search(v);
}
bool is_phone(std::string_view v) {
  static const Pattern p(R"(^(\+44|44|0)[0-9]{9,10}$)");
  return p.search(without(v, white_or_phone_mark));
}

// The share is the least fraction of the samples that must pass for the column to get the kind.
struct ValueTest {
  bool (*test)(std::string_view);
  double share;
  IdentifierKind kind;
};

// Order matters: a ten-digit NHS number starting with 0 also has the shape of a phone number, so
// the NHS test has to come first.
constexpr ValueTest kValueTests[] = {
    {is_valid_nhs_number, 0.8, IdentifierKind::Nhs}, {is_valid_nhs_number, 0.3, IdentifierKind::Nhs},
    {is_email, 0.3, IdentifierKind::Email},          {is_ni_number, 0.3, IdentifierKind::Ni},
    {is_postcode, 0.8, IdentifierKind::Postcode},    {is_phone, 0.8, IdentifierKind::Phone},
};

// A phrase standing as a word of the name: no letter a-z directly before or after it.
std::string word(std::string_view body) { return "(?<![a-z])(?:" + std::string(body) + ")(?![a-z])"; }
// At most one separator: "patientid", "patient_id" and "patient id" match, "patient__id" does not.
constexpr std::string_view kSep = R"([_\s-]?)";

std::string sep(std::string_view a, std::string_view b) { return std::string(a) + std::string(kSep) + std::string(b); }

struct NameRule {
  std::vector<Pattern> patterns;
  IdentifierKind kind;
};

// The patterns know only lower-case letters, so the caller lowers the name first. Rule order
// settles names that fit several: "email_address" is Email because that rule precedes Address.
const std::vector<NameRule>& name_rules() {
  static const std::vector<NameRule> rules = [] {
    std::vector<NameRule> r;
    auto any_word = [](std::string_view words) { return Pattern(word(words)); };
    auto one = [](Pattern p) {
      std::vector<Pattern> v;
      v.push_back(std::move(p));
      return v;
    };
    r.push_back({one(any_word("nhs|nhsno|nhsnumber")), IdentifierKind::Nhs});
    r.push_back({one(any_word("dob|birth|dateofbirth|birthdate")), IdentifierKind::Dob});
    r.push_back({one(any_word("postcode|zip|zipcode")), IdentifierKind::Postcode});
    r.push_back({one(any_word("email")), IdentifierKind::Email});
    r.push_back({one(any_word("phone|tel|telephone|mobile")), IdentifierKind::Phone});
    r.push_back({one(any_word("nino|ninumber")), IdentifierKind::Ni});
    std::vector<Pattern> patient;
    patient.emplace_back("^patients?$");
    patient.emplace_back(word("mrn"));
    patient.emplace_back(word(sep("(?:hospital|hosp)", "(?:no|nos|num|number)")));
    patient.emplace_back(word(sep(sep("case", "(?:note|notes)"), "(?:no|num|number|id)")));
    patient.emplace_back(word(sep(sep("local", "patient"), "(?:id|identifier|no|num|number)")));
    patient.emplace_back(word(sep("pas", "(?:id|no|num|number)")));
    patient.emplace_back(word(sep("patient", "(?:id|ids|identifier|no|nos|num|number|mrn|uid|uuid)")));
    r.push_back({std::move(patient), IdentifierKind::PatientId});
    std::vector<Pattern> person;
    // A bare "name" counts only as the whole column name, so "file_name" is not taken for a
    // person's name; other forms need one of the qualifiers below.
    person.emplace_back("^names?$");
    person.emplace_back(word(sep(
        "(?:sur|fore|first|last|full|given|family|middle|maiden|preferred|patient|person|client|customer|mother|father|"
        "spouse|guardian|kin)",
        "names?")));
    r.push_back({std::move(person), IdentifierKind::Name});
    r.push_back({one(any_word("address|addr|street")), IdentifierKind::Address});
    return r;
  }();
  return rules;
}

}  // namespace

// Weights the first nine digits 10 down to 2 and compares 11 minus the sum's remainder with the
// tenth. For "1234567881" the sum is 208, 208 mod 11 is 10, and 11 - 10 = 1 equals the last digit.
bool is_valid_nhs_number(std::string_view text) {
  const std::string digits = without(text, white);
  if (digits.size() != 10) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) sum += (digits[i] - '0') * (10 - i);
  int check = 11 - sum % 11;
  // A remainder of 0 gives 11, which is written as 0; a remainder of 1 gives 10, which no single
  // digit can express, so such a number is invalid.
  if (check == 11) check = 0;
  return check != 10 && check == digits[9] - '0';
}

IdentifierKind detect_identifier_column(std::string_view name, std::span<const std::string_view> samples) {
  std::vector<std::string_view> values;
  for (auto s : samples) {
    // Blank samples do not use up the limit of 50.
    if (values.size() == 50) break;
    if (auto t = text::trim(s); !t.empty()) values.push_back(t);
  }
  if (!values.empty()) {
    for (const auto& t : kValueTests) {
      std::size_t hits = 0;
      for (auto v : values) hits += t.test(v);
      // With 50 values, a share of 0.3 needs 15 hits and 0.8 needs 40; with a single value, one
      // hit decides.
      if (static_cast<double>(hits) / static_cast<double>(values.size()) >= t.share) return t.kind;
    }
  }
  const std::string lower = text::to_lower(name);
  for (const auto& rule : name_rules())
    for (const auto& p : rule.patterns)
      if (p.search(lower)) return rule.kind;
  return IdentifierKind::None;
}

bool is_code_column(std::string_view name, std::span<const std::string_view> samples) {
  const IdentifierKind kind = detect_identifier_column(name, samples);
  return kind != IdentifierKind::None && kind != IdentifierKind::Dob;
}

bool has_leading_zero(std::string_view t) {
  // Only one sign is skipped, so "-01.5" is judged as "01.5".
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  return t.size() > 1 && t[0] == '0' && t[1] >= '0' && t[1] <= '9';
}

bool numbers_stay_text(std::string_view name, std::span<const std::string_view> values) {
  // Looks at every value, not just the first 50, because a single "007" anywhere would lose its
  // zeros as a number.
  for (auto v : values)
    if (has_leading_zero(text::trim(v))) return true;
  return is_code_column(name, values);
}

}  // namespace kv::sources
