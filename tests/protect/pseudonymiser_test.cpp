/*
 * Checks how an identifier becomes a pseudonym: the text is normalised, cut by extract steps,
 * tested for blanks and placeholders, and hashed with a key, while a shared Pseudonymiser counts
 * the outcomes per column. Small helpers build column configurations from JSON and turn functions
 * that write into an argument into ones that return a value. `outcome` folds a result into one
 * short word, so most behaviour can be listed as tables of input and expectation. Because a
 * Pseudonymiser gathers state as values pass through, many tests make a fresh one for each case.
 */
#include "protect/pseudonymiser.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/encoding.h"
#include "protect/identifier_text.h"
#include "protect/placeholders.h"
#include "protect/strip_pattern.h"
#include "protect/text_rules.h"

using namespace kv;
using namespace kv::protect;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A text that parses but does not decode fails the test with the decoder's message and yields a
// default configuration, so the remaining checks still run.
records::ColumnConfig column(const std::string& json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v) << json_text;
  auto c = rec::from_value<records::ColumnConfig>(*v);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? *c : records::ColumnConfig{};
}

// `options` is raw JSON pasted in as the value of `anon_options`, and an empty string leaves that
// key out. Each column built here is named `c`, so several of them used with one Pseudonymiser
// share a name.
records::ColumnConfig col(const std::string& pattern, const std::string& options = "", bool pseudonymise = true) {
  return column(R"({"name":"c","should_import":true,"should_pseudonymize":)" +
                std::string(pseudonymise ? "true" : "false") + R"(,"should_anonymize":true,"anon_pattern":")" +
                pattern + "\"" + (options.empty() ? "" : R"(,"anon_options":)" + options) + "}");
}

// The two keys differ, so a hash shows which of them was used. Each call returns a Pseudonymiser
// with no counts yet.
Pseudonymiser keyed() { return build_pseudonymiser(bytes("pseudo-key"), bytes("anon-key")); }

// The token of a hash, the NHS marker stripped, the letters and digits kept: each as a text of its own.
std::string token_of(std::string_view hash) {
  std::string token;
  pseudonym_token(hash, token);
  return token;
}
std::string stripped(std::string text) {
  strip_nhs_number(text);
  return text;
}
std::string alphanumerics(std::string text) {
  keep_ascii_alphanumerics(text);
  return text;
}

// One value through the pseudonymiser, as a result of its own.
std::expected<ProtectedValue, std::string> pseudonymised(const records::ColumnConfig& c, std::string_view text,
                                                         const Pseudonymiser& p) {
  // `pseudonymise_value` fills a caller's object. Starting from a new one keeps the hash or
  // validity of an earlier value out of this result.
  ProtectedValue out;
  if (auto r = pseudonymise_value(c, text, p, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// "hash:valid", "hash:invalid", "hash:-", "placeholder", "blank" or the failure text.
std::string outcome(const records::ColumnConfig& c, std::string_view text, const Pseudonymiser& p) {
  // Failures come back as their message, so a table can expect an error in the same column as an
  // ordinary outcome.
  auto r = pseudonymised(c, text, p);
  if (!r) return r.error();
  switch (r->kind) {
    case ProtectedValue::Blank:
      return "blank";
    case ProtectedValue::Placeholder:
      return "placeholder";
    case ProtectedValue::Hash:
      break;
  }
  // Reached only for hashes, since blanks and placeholders have returned above: 32 bytes written
  // as 64 hex digits.
  EXPECT_EQ(r->hash.size(), 64u);
  return std::string("hash:") + (r->validity == Validity::Valid     ? "valid"
                                 : r->validity == Validity::Invalid ? "invalid"
                                                                    : "-");
}

}  // namespace

TEST(Identifiers, Normalisers) {
  struct Case {
    const char* in;
    const char* nhs;
    const char* patient;
  };
  // The NHS number form drops punctuation and a leading marker such as `NHSNO` or `NHSNUM`, while
  // the patient form only removes white space and upper-cases, so `NHS-NUMBER:123` keeps its
  // marker, hyphen and colon. White space includes the no-break space, and upper-casing may
  // lengthen the text, as ß becomes SS.
  const Case cases[] = {
      {"nhs no 123 456 7890", "1234567890", "NHSNO1234567890"},
      {"NHS-NUMBER: 123", "123", "NHS-NUMBER:123"},
      {"NHSNO", "", "NHSNO"},
      {"nhsnum\u00a0\t42", "42", "NHSNUM42"},
      {"straße", "STRASSE", "STRASSE"},
      {" 0000 000 000 ", "0000000000", "0000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalise_nhs_number_value(c.in), c.nhs) << c.in;
    EXPECT_EQ(normalise_patient_id(c.in), c.patient) << c.in;
  }
  // The marker is matched in upper case only, so text must be upper-cased before this step or the
  // marker stays.
  EXPECT_EQ(stripped("nhs1234567890"), "nhs1234567890");
  EXPECT_EQ(alphanumerics("é1-a_Z"), "1aZ");
}

// The one-pass NHS number key of ASCII text is the squeezed, upper-cased text with only its letters
// and digits kept and the marker removed, character for character.
TEST(Identifiers, NhsNumberKeyInOnePass) {
  // The literal holding \x7f is split before the 9 because a hex escape takes in all the hex
  // digits that follow it, so \x7f9 would be read as one character. Texts with ÿ or a no-break
  // space check that input beyond ASCII gives the same key.
  const char* cases[] = {"",
                         " \t\n\v\f\r",
                         "nhs",
                         "nHsNo 943-476-5919",
                         "NHSNUMBER",
                         "NHSN",
                         "nhsnumber:12",
                         "x\x7f"
                         "9\x01y",
                         "  943 476 5919  ",
                         "N",
                         "NH S 12",
                         "nhs nhs 1",
                         "ÿ 943",
                         "\u00a0nhs\u00a012",
                         "a.b,c;d"};
  // One buffer serves all the cases and starts with old content, so a version that appended or
  // returned early on empty input would leave stale characters in the key.
  std::string reused = "left over from an earlier value";
  for (const char* c : cases) {
    // The reference result is built step by step from the separate functions, and both forms of
    // the one-pass function must agree with it.
    const std::string expected = stripped(squeeze_upper(c));
    normalise_nhs_number_value_into(reused, c);
    EXPECT_EQ(reused, expected) << c;
    EXPECT_EQ(normalise_nhs_number_value(c), expected) << c;
  }
}

TEST(Identifiers, NhsModulus11) {
  // For 4123456782 the first nine digits weighted 10 down to 2 add up to 196; 196 mod 11 is 9 and
  // 11 - 9 = 2, the last digit. Runs of one digit such as 1111111111 also pass, so arithmetic
  // alone cannot reject them and the placeholder rule has to.
  for (const char* v : {"4123456782", "9434765919", "0000000000", "1111111111"})
    EXPECT_TRUE(nhs_number_is_valid(v)) << v;
  // The digits 123456789 add up to 210, which leaves remainder 1 and would need a check digit of
  // 10, so no last digit makes them valid. The others have the wrong length or hold a letter.
  for (const char* v : {"4123456783", "1234567890", "1234567891", "412345678", "41234567820", "412345678X"})
    EXPECT_FALSE(nhs_number_is_valid(v)) << v;
}

TEST(Pseudonymiser, Outcomes) {
  auto p = keyed();
  struct Case {
    records::ColumnConfig column;
    const char* text;
    const char* expect;
  };
  // A repeated character such as `aaa` counts as a placeholder but a single `A` does not. Entries
  // of `nullPlaceholders` are normalised like the values, so `n a` matches `na`, and an empty list
  // lets zeros through in a token column. A value can also become blank late: `NHS` is all marker,
  // a range starting at 20 lies beyond ten characters, and stripping `abc` from itself leaves
  // nothing.
  const Case cases[] = {
      {col("token"), "", "blank"},
      {col("token"), " \t ", "blank"},
      {col("patient_id"), "N/A", "placeholder"},
      {col("patient_id"), " n / a ", "placeholder"},
      {col("patient_id"), "aaa", "placeholder"},
      {col("patient_id"), "A", "hash:-"},
      {col("token"), "0000000000", "placeholder"},
      {col("token", R"({"nullPlaceholders":[]})"), "0000000000", "hash:-"},
      {col("token", R"({"nullPlaceholders":["n a"]})"), "na", "placeholder"},
      {col("nhs_number"), "NHS 412 345 6782", "hash:valid"},
      {col("nhs_number"), "4123456783", "hash:invalid"},
      {col("nhs_number"), "1234567890", "hash:invalid"},
      {col("nhs_number"), "1111111111", "placeholder"},
      {col("nhs_number"), "NHS", "blank"},
      {col("nhs_number", R"({"applyPatternPlaceholders":false})"), "0000000000", "hash:valid"},
      {col("nhs_number", R"({"applyPatternPlaceholders":false,"nullPlaceholders":["000 000 0000"]})"), "0000000000",
       "placeholder"},
      {col("nhs_number", R"({"nullPlaceholders":["NHS 412 345 6782"]})"), "4123456782", "placeholder"},
      // Extract steps.
      {col("token", R"({"extract":{"mode":"range","start":20}})"), "ABCDEFGHIJ", "blank"},
      {col("token", R"({"extract":[{"mode":"strip","side":"prefix","patternType":"literal","pattern":"abc"}]})"), "abc",
       "blank"},
  };
  // A fresh pseudonymiser per case: one export configures each output column once.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.column, c.text, keyed()), c.expect) << c.text;

  // The same identifier written differently gives one pseudonym.
  auto a = pseudonymised(col("nhs_number"), "NHS 412 345 6782", p);
  auto b = pseudonymised(col("nhs_number"), "4123456782", p);
  // The fixed digest guards the link between exports. If normalisation, keying or hashing changed,
  // `a` and `b` would change together and still be equal, so only the constant would show it.
  EXPECT_EQ(a->hash, "786b80ce57dd29e26429af4bcc0aa2bd49437bfec542f748cd7e827f3afb67b4");
  EXPECT_EQ(a->hash, b->hash);
  // Anonymised only: the anonymise key.
  EXPECT_EQ(pseudonymised(col("token", "", false), "ab 12", p)->hash,
            "99649ae3ccf3140d7804f685892f456a20db50867daa8f24c8755bf44ec4bff2");
}

TEST(Pseudonymiser, RuleSwitchedOffAndMissingKeys) {
  auto p = keyed();
  auto lists = default_identifier_placeholders();
  // Switching the rule off lets the ones through to be hashed, but the zeros remain a placeholder,
  // so they do not depend on that rule.
  lists.nhs_number.rule = false;
  set_pseudonymiser_placeholders(p, lists);
  EXPECT_EQ(outcome(col("nhs_number"), "1111111111", p), "hash:valid");
  EXPECT_EQ(outcome(col("nhs_number"), "0000000000", p), "placeholder");

  // Blanks and placeholders are settled before a key is needed, so without keys only a real
  // identifier fails.
  auto none = build_pseudonymiser(std::nullopt, std::nullopt);
  auto c = column(
      R"({"name":"src","output_name":"out","should_import":true,"should_pseudonymize":true,"anon_pattern":"patient_id"})");
  EXPECT_EQ(outcome(c, "", none), "blank");
  EXPECT_EQ(outcome(c, "UNKNOWN", none), "placeholder");
  EXPECT_EQ(outcome(c, "P-1", none), "No pseudonymisation key available for column 'src'");
  auto report = identifier_report(none);
  ASSERT_EQ(report.counts.size(), 1u);
  // The report uses the output name `out`, whereas the error above names the source column `src`.
  // The value that failed appears in none of the four counts.
  EXPECT_EQ(rec::to_json(report.counts[0]),
            R"({"column":"out","pattern":"patient_id","valid":0,"invalid":0,"placeholder":1,"blank":1})");
}

TEST(Pseudonymiser, ExtractSteps) {
  // Comparing the hash of an extracted value with the hash of the expected piece shows what was
  // extracted without storing digests. An error text is returned in place of a hash and so matches
  // nothing.
  auto hash_of = [&](const std::string& options, const char* text) {
    auto r = pseudonymised(col("token", options), text, keyed());
    return r ? r->hash : r.error();
  };
  auto plain = [&](const char* v) { return hash_of("", v); };
  struct Case {
    const char* options;
    const char* in;
    const char* same_as;
  };
  // Range starts count from 0, and a tail drops `skip` characters from the end before taking the
  // last `length`: skipping IJ leaves FGH as the last three. Positions count characters, not
  // bytes, as the accented cases show. The length 18446744073709551615 is the largest 64-bit
  // value; added to start 3 it would wrap round to 2, so it has to be cut to the text instead. In
  // a literal pattern a dot or space stands for itself, and listed steps run in order: xyz, YZ, Y.
  const Case cases[] = {
      {R"({"extract":{"mode":"range","start":3,"length":4}})", "ABCDEFGHIJ", "DEFG"},
      {R"({"extract":{"mode":"range","start":3,"length":18446744073709551615}})", "ABCDEFGHIJ", "DEFGHIJ"},
      {R"({"extract":{"mode":"tail","skip":2,"length":3}})", "ABCDEFGHIJ", "FGH"},
      {R"({"extract":{"mode":"tail","skip":2}})", "ABCDEFGHIJ", "ABCDEFGH"},
      {R"({"extract":{"mode":"tail","skip":1,"length":2}})", "ÀÉÎÕÜ", "ÎÕ"},
      {R"({"extract":{"mode":"range","start":1,"length":2}})", "àéîõü", "ÉÎ"},
      {R"({"extract":{"mode":"strip","side":"prefix","patternType":"literal","pattern":"mrn"}})", "MRN12345", "12345"},
      {R"({"extract":{"mode":"strip","side":"prefix","patternType":"mask","pattern":"AA"}})", "AB1234", "1234"},
      {R"({"extract":{"mode":"strip","side":"suffix","patternType":"mask","pattern":"0A"}})", "X12Z", "X1"},
      {R"({"extract":{"mode":"strip","side":"prefix","patternType":"literal","pattern":"M RN"}})", "MRN1", "MRN1"},
      {R"({"extract":{"mode":"strip","side":"prefix","patternType":"literal","pattern":"a.c"}})", "ABC1", "ABC1"},
      {R"({"extract":[{"mode":"range","start":1},{"mode":"strip","side":"suffix","patternType":"literal","pattern":"z"}]})",
       "xyz", "Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_of(c.options, c.in), plain(c.same_as)) << c.options << " " << c.in;
  // `A` stands for a letter and `0` for a digit; other mask characters, even `a`, `9` and the
  // hyphen, accept a letter or a digit.
  EXPECT_EQ(mask_to_regex("A0a9-"), "[A-Z][0-9][A-Z0-9][A-Z0-9][A-Z0-9]");
}

TEST(Pseudonymiser, UncompilableStripPatternIsAnError) {
  // A mask this long is beyond what the expression engine accepts.
  const std::string mask(60000, 'X');
  auto c =
      col("token", R"({"extract":{"mode":"strip","side":"prefix","patternType":"mask","pattern":")" + mask + "\"}}");
  std::vector<records::ColumnConfig> cols{c};
  // This check works on the column list alone, so a bad pattern can be reported before any value
  // is read.
  auto checked = check_strip_patterns(cols);
  ASSERT_FALSE(checked);
  // The message repeats the whole mask, so a failing test prints only what follows the first 60000
  // characters.
  EXPECT_TRUE(checked.error().starts_with("Invalid strip pattern '" + mask + "' in column 'c': "))
      << checked.error().substr(60000);
  auto p = keyed();
  // Without the earlier check, the same problem surfaces as an error on the first value instead of
  // passing the text through unstripped.
  auto r = pseudonymised(c, "ABC", p);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Invalid strip pattern"));
  EXPECT_TRUE(check_strip_patterns(std::vector{
      col("token", R"({"extract":{"mode":"strip","side":"prefix","patternType":"mask","pattern":"AA"}})")}));
}

TEST(Pseudonymiser, Tokens) {
  struct Case {
    const char* hash;
    const char* token;
  };
  // The first ten hex digits are 40 bits, read as eight groups of five. In `00000000ff1234` the
  // last byte used is 255 = 7 x 32 + 31, giving `7Z`, and the digits after it are ignored. The
  // alphabet leaves out I, L, O and U, so 21 is N. A short hash is filled with zeros on the right,
  // so `08` gives a leading 1, while text that is not whole hex bytes gives all zeros.
  const Case cases[] = {
      {"00000000ff1234", "0000-007Z"},
      {"ffffffffffab", "ZZZZ-ZZZZ"},
      {"", ""},
      {"abc", "0000-0000"},
      {"FFFFFFFFFF", "ZZZZ-ZZZZ"},
      {"zz00000000", "0000-0000"},
      {"08", "1000-0000"},
      {"786b80ce57dd29e2", "F1NR-1KJQ"},
  };
  for (const auto& c : cases) EXPECT_EQ(token_of(c.hash), c.token) << c.hash;
}

TEST(Pseudonymiser, ConcurrentCountsAreExact) {
  auto p = keyed();
  // All eight threads share these columns and one Pseudonymiser, so they race both to create a
  // column's counts and to raise them.
  const records::ColumnConfig cols[] = {
      col("nhs_number"),
      column(R"({"name":"pid","should_import":true,"should_pseudonymize":true,"anon_pattern":"patient_id"})"),
      column(R"({"name":"t","should_import":true,"should_pseudonymize":true})")};
  const char* values[] = {"4123456782", "4123456783", "0000000000", " ", "P-77"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // Offsetting by the thread number makes threads at the same step work on different
        // columns, while the schedule stays fixed and can be repeated.
        const auto& c = cols[(t + i) % 3];
        (void)pseudonymised(c, values[i % 5], p);
      }
    });
  for (auto& th : threads) th.join();
  auto r = identifier_report(p);
  ASSERT_EQ(r.counts.size(), 3u);
  std::uint64_t total = 0;
  std::map<std::string, records::IdentifierColumnCounts> by;
  for (const auto& c : r.counts) {
    total += c.valid + c.invalid + c.placeholder + c.blank;
    by[c.column] = c;
  }
  // 8 threads x 1000 values. The sum only works out if each value lands in one of the four counts,
  // including hashes from columns that have no validity check.
  EXPECT_EQ(total, 8000u);
  // Exact per-column counts: recompute the same schedule on one thread.
  auto q = keyed();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 1000; ++i) (void)pseudonymised(cols[(t + i) % 3], values[i % 5], q);
  // The total would not notice a value counted under the wrong column or outcome, so each count is
  // compared with the single-threaded run.
  for (const auto& c : identifier_report(q).counts) {
    EXPECT_EQ(by[c.column].valid, c.valid) << c.column;
    EXPECT_EQ(by[c.column].invalid, c.invalid) << c.column;
    EXPECT_EQ(by[c.column].placeholder, c.placeholder) << c.column;
    EXPECT_EQ(by[c.column].blank, c.blank) << c.column;
  }
}
