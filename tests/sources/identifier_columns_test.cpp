// Identifier columns by their sample values and by their names, the same cases as the column
// editor's proposals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/identifier_columns.h"

using namespace kv::sources;
using K = IdentifierKind;

namespace {
// The views point into the strings of `values`, so they hold just for this call. A caller may pass
// a temporary list, since it lives until the whole expression ends.
IdentifierKind detect(std::string_view name, const std::vector<std::string>& values) {
  std::vector<std::string_view> views(values.begin(), values.end());
  return detect_identifier_column(name, views);
}
std::vector<std::string> repeat(std::size_t n, const std::string& v) { return std::vector<std::string>(n, v); }
// Takes `a` by value and appends to that copy, so a case can spell its samples as a sum, such as
// forty numbers plus ten blanks.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(IdentifierColumns, NhsNumberCheckDigit) {
  // The check digit is 11 minus the weighted sum modulo 11, with weights 10 down to 2. For
  // 123456788 the sum is 208, which leaves 10, so the last digit must be 1. For 100000001 the sum
  // is 12, which leaves 1 and would need a check digit of 10, so neither ending 0 nor ending 1 is
  // valid.
  const std::pair<const char*, bool> cases[] = {{"1234567881", true},  {"123 456 7881", true}, {"1234567880", false},
                                                {"1000000010", false}, {"1000000011", false},  {"12345", false},
                                                {"12345678811", false}};
  for (auto [text, valid] : cases) EXPECT_EQ(is_valid_nhs_number(text), valid) << text;
}

TEST(IdentifierColumns, ValuesDecideFirst) {
  EXPECT_EQ(detect("x", repeat(40, "1234567881") + repeat(10, "n/a")), K::Nhs);
  // Fifteen of fifty samples, 30%, are still enough for an NHS column.
  EXPECT_EQ(detect("x", repeat(15, "1234567881") + repeat(35, "n/a")), K::Nhs);
  // Only the first 50 non-empty samples count.
  EXPECT_EQ(detect("x", repeat(10, "") + repeat(50, "n/a") + repeat(100, "1234567881")), K::None);
  // One match in three settles an email or NI column, while a postcode column needs more: nine in
  // ten pass and seven in ten do not.
  EXPECT_EQ(detect("x", {"ann@example.org", "b", "c"}), K::Email);
  EXPECT_EQ(detect("x", {"AB 12 34 56 C", "q", "r"}), K::Ni);
  EXPECT_EQ(detect("x", repeat(9, "SW1A 2AA") + std::vector<std::string>{"zz"}), K::Postcode);
  EXPECT_EQ(detect("x", repeat(7, "SW1A 2AA") + repeat(3, "zz")), K::None);
  EXPECT_EQ(detect("x", repeat(5, "+44 20-7946-0958")), K::Phone);
}

TEST(IdentifierColumns, NamesDecideWithoutValues) {
  // Case and separators don't matter, and a trailing digit is tolerated, but a longer word that
  // merely starts like a known one, as "hospitalisation" does, is no match. "patient_name" is a
  // name although it also holds "patient".
  const std::pair<const char*, K> cases[] = {
      {"Patient_No", K::PatientId}, {"patient_name", K::Name},   {"nhs_no", K::Nhs}, {"telephone2", K::Phone},
      {"hospitalisation", K::None}, {"Address", K::Address},     {"DOB", K::Dob},    {"Hosp No", K::PatientId},
      {"MRN", K::PatientId},        {"Surname", K::Name},        {"Ward", K::None},  {"sur_name", K::Name},
      {"Patients", K::PatientId},   {"local_mrn", K::PatientId},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(detect(name, {}), kind) << name;
}

TEST(IdentifierColumns, NumbersThatStayText) {
  // A sign is skipped, then a zero counts as leading when another digit follows it: "-01.5" does,
  // "0.5" and "0x1" do not.
  const std::pair<const char*, bool> zeros[] = {{"007", true}, {"-01.5", true}, {"+00", true},
                                                {"0", false},  {"0.5", false},  {"-0", false},
                                                {"10", false}, {"", false},     {"0x1", false}};
  for (auto [text, leading] : zeros) EXPECT_EQ(has_leading_zero(text), leading) << text;
  auto stays = [](std::string_view name, const std::vector<std::string>& values) {
    const std::vector<std::string_view> views(values.begin(), values.end());
    return numbers_stay_text(name, views);
  };
  // One zero-led value among ordinary numbers is enough, even with blanks around it.
  EXPECT_TRUE(stays("x", {"12", " 000123 "}));
  EXPECT_TRUE(stays("x", repeat(3, "1234567881")));
  EXPECT_TRUE(stays("Hosp No", {"12"}));
  // A date of birth column is an identifier too, yet its kind alone does not keep its numbers as
  // text.
  EXPECT_FALSE(stays("DOB", {"19610203"}));
  EXPECT_FALSE(stays("x", {"12", "0.5"}));
}
