/*
 * Runs generalise_value over tables of inputs and compares what is left of dates, postcodes and
 * free text with the expected coarse value. The column helper builds its configuration from JSON,
 * so the options take the same form as in a stored configuration. A date or postcode that cannot
 * be read is expected to come back empty, not unchanged, so the original text does not pass
 * through.
 */
#include "protect/generalise.h"

#include <gtest/gtest.h>

using namespace kv;
using namespace kv::protect;

namespace {

// The options are pasted in as raw JSON and must be a valid value; an empty string leaves the
// anon_options key out, which exercises the defaults.
records::ColumnConfig col(const std::string& pattern, const std::string& options = "") {
  auto v = json::parse(
      R"({"name":"c","should_import":true,"should_pseudonymize":false,"should_anonymize":true,"anon_pattern":")" +
      pattern + "\"" + (options.empty() ? "" : R"(,"anon_options":)" + options) + "}");
  return *rec::from_value<records::ColumnConfig>(*v);
}

std::optional<std::string> loc(const char* l) { return l ? std::optional<std::string>(l) : std::nullopt; }

}  // namespace

TEST(Generalise, Dates) {
  const std::string ym = R"({"dateGranularity":"year-month"})";
  struct Case {
    std::string options;
    const char* locale;
    const char* in;
    const char* out;
  };
  // Slashed dates are read day first unless the locale says otherwise: 03/04/2024 gives 2024-04,
  // but 2024-03 for "mdy" and "us_eastern"; plain "us" stays day first. 01/15/2024 has no month
  // 15, so it still yields 2024-01 under "uk". The date counts as written: 23:30 at -01:00 on 31
  // December is already 2024 in UTC, yet gives 2023.
  const Case cases[] = {
      {"", nullptr, "15/01/2024", "2024"},
      {ym, nullptr, "15/01/2024", "2024-01"},
      {"", nullptr, "2024-01-15", "2024"},
      {"", nullptr, "15.01.2024", "2024"},
      {"", nullptr, "2024-01-15T10:30:00Z", "2024"},
      {"", nullptr, "2023-12-31T23:30:00-01:00", "2023"},
      {"", nullptr, "2024-01-15T10:30:00.5", ""},
      {"", nullptr, "Jan-2024", ""},
      {"", nullptr, "  2024-01-15 ", "2024"},
      {"", nullptr, "2024-01-15 10:30:00", "2024"},
      {"", nullptr, "2024-01-15 trailing", ""},
      {ym, nullptr, "03/04/2024", "2024-04"},
      {ym, "uk", "03/04/2024", "2024-04"},
      {ym, "dmy", "03/04/2024", "2024-04"},
      {ym, "mdy", "03/04/2024", "2024-03"},
      {ym, "us_eastern", "03/04/2024", "2024-03"},
      {ym, "us", "03/04/2024", "2024-04"},
      {ym, "us", "01/15/2024", "2024-01"},
      {ym, "uk", "01/15/2024", "2024-01"},
      {R"({"dateGranularity":"month"})", nullptr, "2024-01-15", "2024"},
      {R"({"dateGranularity":"YEAR-MONTH"})", nullptr, "2024-01-15", "2024"},
      {"", nullptr, " \t", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(generalise_value(col("date", c.options), c.in, loc(c.locale)), c.out) << c.in << " " << c.options;
}

TEST(Generalise, Postcodes) {
  struct Case {
    const char* in;
    const char* district;
    const char* sector;
    const char* area;
  };
  const Case cases[] = {
      {"sw1a 1aa", "SW1A", "SW1A 1", "SW"},
      {"M1 1AE", "M1", "M1 1", "M"},
      {"B33 8TH", "B33", "B33 8", "B"},
      {"DN55 1PT", "DN55", "DN55 1", "DN"},
      {"GIR 0AA", "", "", ""},
      {"12345", "", "", ""},
      {"SW1A1AAX", "", "", ""},
      {"  ", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generalise_value(col("postcode"), c.in, std::nullopt), c.district) << c.in;
    EXPECT_EQ(generalise_value(col("postcode", R"({"postcodeLevel":"sector"})"), c.in, std::nullopt), c.sector) << c.in;
    EXPECT_EQ(generalise_value(col("postcode", R"({"postcodeLevel":"area"})"), c.in, std::nullopt), c.area) << c.in;
  }
  // Level names are matched by exact case, and an unknown one falls back to the district.
  EXPECT_EQ(generalise_value(col("postcode", R"({"postcodeLevel":"AREA"})"), "SW1A 1AA", std::nullopt), "SW1A");
  EXPECT_EQ(generalise_value(col("postcode", R"({"postcodeLevel":"ward"})"), "SW1A 1AA", std::nullopt), "SW1A");
}

TEST(Generalise, GenericAndOtherPatterns) {
  struct Case {
    std::string options;
    const char* in;
    const char* out;
  };
  // Three characters are kept by default, and each further one becomes a star. Characters count,
  // not bytes: "Zoë Smith" has nine, so six stars follow. A leading space uses up one of the kept
  // places.
  const Case cases[] = {
      {"", "ABCDEF", "ABC***"},
      {"", "AB", "AB"},
      {"", "ABC", "ABC"},
      {"", " ABCD", " AB**"},
      {"", "Zoë Smith", "Zoë******"},
      {R"({"keep":0})", "abc", "***"},
      {R"({"keep":5})", "a b c d", "a b c**"},
  };
  for (const auto& c : cases) EXPECT_EQ(generalise_value(col("generic", c.options), c.in, std::nullopt), c.out) << c.in;
  for (const char* p : {"token", "nhs_number", "patient_id"}) {
    EXPECT_EQ(generalise_value(col(p), " x1 ", std::nullopt), " x1 ");
    EXPECT_EQ(generalise_value(col(p), " ", std::nullopt), "");
  }
  EXPECT_EQ(date_format_for_locale(std::nullopt), "%d/%m/%Y");
  EXPECT_EQ(date_format_for_locale("gb"), "%Y-%m-%d");
  EXPECT_EQ(leading_letters("SW1A"), "SW");
}
