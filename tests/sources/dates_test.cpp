/*
 * Follows date text through its stages: deciding by shape whether a value may be a date, choosing
 * one format for a whole column, and reading single values, either strictly by a given format or
 * flexibly with an optional format and locale. The tests are mostly tables of inputs and expected
 * results. Parsed values are compared as text, with "none" for no result, so a mismatch prints in
 * readable form. The strict and flexible readers treat a UTC offset differently, which matters
 * when one replaces the other.
 */
#include <gtest/gtest.h>

#include "sources/date_format.h"
#include "sources/datetime.h"
#include "sources/flexible_datetime.h"

using namespace kv::sources;
using namespace std::literals;

namespace {

std::string show(const std::optional<DateTime>& d) {
  if (!d) return "none";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", d->year, d->month, d->day, d->hour, d->minute,
                d->second, d->nanosecond);
  return buf;
}

std::optional<std::string> opt(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

}  // namespace

TEST(Dates, LooksLikeDate) {
  // Shape decides, not the calendar. One dash can be enough (2024-01) but one dot is not
  // (3.14159), and a month name passes between dashes yet fails between spaces.
  const std::pair<std::string_view, bool> cases[] = {
      {"2024-01-15", true},
      {"15/01/2024", true},
      {"2024-01-15T10:30:00Z", true},
      {"15-Jan-2024", true},
      {"2024-01", true},
      {" 2024-01-15 ", true},
      {"1/2/2024", true},
      {"10:30 pm 1.2", false},
      {"12:30", false},
      {"12345", false},
      {"A123-4", false},
      {"1-2-33", false},
      {"monday 1/2", false},
      {"15 Jan 2024", false},
      {"Jan 15, 2024", false},
      {"abc-def", false},
      {"12.5.3", false},
      {"1.2.jan", true},
      {"3.14159", false},
      {"", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(looks_like_date(text), want) << text;
}

TEST(Dates, NonBlankValuesAndDateLikeSamples) {
  // Blank values are dropped and the others come back trimmed.
  const std::vector<std::string_view> values{" a ", "   ", "", "b"};
  EXPECT_EQ(non_blank_values(values), (std::vector<std::string_view>{"a", "b"}));

  // Of 22 date-like values the first 10 are kept in their order, so two distinct dates come first
  // and copies of 2024-02-01 fill places 2 to 9.
  std::vector<std::string_view> mixed{"x", "2024-01-01", "12345", "15/01/2024"};
  for (int i = 0; i < 20; ++i) mixed.push_back("2024-02-01");
  auto samples = date_like_samples(mixed, 10);
  ASSERT_EQ(samples.size(), 10u);
  EXPECT_EQ(samples[0], "2024-01-01");
  EXPECT_EQ(samples[1], "15/01/2024");
  EXPECT_EQ(samples[9], "2024-02-01");
  EXPECT_TRUE(date_like_samples(std::vector<std::string_view>{"x", "12345"}, 10).empty());
}

TEST(Dates, DateLocales) {
  EXPECT_EQ(parse_date_locale(std::nullopt), DateOrder::Undecided);
  for (auto l : {"dmy", "uk", "gb"}) EXPECT_EQ(parse_date_locale(l), DateOrder::DayFirst) << l;
  for (auto l : {"mdy", "us", "us_eastern", "us_central", "us_pacific"})
    EXPECT_EQ(parse_date_locale(l), DateOrder::MonthFirst) << l;
  // Names match exactly: neither capitals nor a leading blank are forgiven.
  for (auto l : {"UK", " uk", "fr", ""}) EXPECT_EQ(parse_date_locale(l), DateOrder::Undecided) << l;
}

// The format must use up the whole text and the text must fill the whole format, so a time left
// over after %Y-%m-%d fails just as a missing one does. Days are checked against the month and
// leap year.
TEST(Dates, StrictFormatReading) {
  struct Case {
    std::string_view text, format;
    ParseKind kind;
    const char* want;
  };
  // An offset must be present for %z but is not applied: 10:30:00+0130 stays 10:30. %.f may match
  // nothing, yet a bare dot fails. %b takes just the short month name, so "march" leaves "ch"
  // unmatched, while %B takes short and long names in either case. One blank in the format matches
  // several in the text, but not none.
  const Case cases[] = {
      {"1/2/2024", "%m/%d/%Y", ParseKind::Date, "2024-01-02 00:00:00.000000000"},
      {"2024-02-29", "%Y-%m-%d", ParseKind::Date, "2024-02-29 00:00:00.000000000"},
      {"2023-02-29", "%Y-%m-%d", ParseKind::Date, nullptr},
      {"2024-04-31", "%Y-%m-%d", ParseKind::Date, nullptr},
      {"2024-01-15 10:30", "%Y-%m-%d", ParseKind::Date, nullptr},
      {"2024-01-15", "%Y-%m-%d %H:%M", ParseKind::DateTime, nullptr},
      {"2024-01-15T10:30:00.25", "%Y-%m-%dT%H:%M:%S%.f", ParseKind::DateTime, "2024-01-15 10:30:00.250000000"},
      {"2024-01-15T10:30:00", "%Y-%m-%dT%H:%M:%S%.f", ParseKind::DateTime, "2024-01-15 10:30:00.000000000"},
      {"2024-01-15T10:30:00.", "%Y-%m-%dT%H:%M:%S%.f", ParseKind::DateTime, nullptr},
      {"2024-01-15T10:30:00Z", "%Y-%m-%dT%H:%M:%S", ParseKind::DateTime, nullptr},
      {"2024-01-15T10:30:00Z", "%Y-%m-%dT%H:%M:%SZ", ParseKind::Offset, "2024-01-15 10:30:00.000000000"},
      {"2024-01-15T10:30:00+0130", "%Y-%m-%dT%H:%M:%S%z", ParseKind::Offset, "2024-01-15 10:30:00.000000000"},
      {"2024-01-15T10:30:00-01:30", "%Y-%m-%dT%H:%M:%S%z", ParseKind::Offset, "2024-01-15 10:30:00.000000000"},
      {"2024-01-15T10:30:00", "%Y-%m-%dT%H:%M:%S%z", ParseKind::Offset, nullptr},
      {"01/02/2024 12:05:09 am", "%m/%d/%Y %I:%M:%S %p", ParseKind::DateTime, "2024-01-02 00:05:09.000000000"},
      {"01/02/2024 12:05:09 PM", "%m/%d/%Y %I:%M:%S %p", ParseKind::DateTime, "2024-01-02 12:05:09.000000000"},
      {"01/02/2024 13:05:09 PM", "%m/%d/%Y %I:%M:%S %p", ParseKind::DateTime, nullptr},
      {"2024-01-15 24:00:00", "%Y-%m-%d %H:%M:%S", ParseKind::DateTime, nullptr},
      {"Mar 5, 2024", "%b %d, %Y", ParseKind::Date, "2024-03-05 00:00:00.000000000"},
      {"march 5, 2024", "%b %d, %Y", ParseKind::Date, nullptr},
      {"march 5, 2024", "%B %d, %Y", ParseKind::Date, "2024-03-05 00:00:00.000000000"},
      {"5 SEP 2024", "%d %B %Y", ParseKind::Date, "2024-09-05 00:00:00.000000000"},
      {"5  March 2024", "%d %B %Y", ParseKind::Date, "2024-03-05 00:00:00.000000000"},
      {"5March 2024", "%d %B %Y", ParseKind::Date, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(parse_with_format(c.text, c.format, c.kind)), c.want ? c.want : "none")
        << c.text << " / " << c.format;
}

TEST(Dates, DetectFormatOfAColumn) {
  struct Case {
    std::vector<std::string_view> values;
    const char* locale;
    std::string_view type;
    const char* format;
  };
  // Nine matches in ten are too few for a date column but enough for a datetime one. The tenth
  // value counts against the format because it looks like a date, unlike the "x" in a later case,
  // which is ignored.
  std::vector<std::string_view> nine_of_ten(9, "2024-01-15"sv);
  nine_of_ten.push_back("2024-13-45");
  std::vector<std::string_view> nine_of_ten_t(9, "2024-01-15T10:00:00"sv);
  nine_of_ten_t.push_back("2024-01-15T25:00:00");
  // Ten matches in eleven are enough for a date.
  std::vector<std::string_view> eleven(10, "2024-01-15"sv);
  eleven.push_back("15/01/2024");
  // The locale settles 01/02/2024 for plain dates, with month first when there is none, but the
  // values overrule it: 13/02/2024 cannot be month first, even for "us". A column with times stays
  // month first here even under "uk".
  const Case cases[] = {
      {{"01/02/2024", "03/04/2024"}, "uk", "date", "%d/%m/%Y"},
      {{"01/02/2024", "03/04/2024"}, "us", "date", "%m/%d/%Y"},
      {{"01/02/2024", "03/04/2024"}, nullptr, "date", "%m/%d/%Y"},
      {{"01/02/2024 10:00:00", "03/04/2024 11:00:00"}, "uk", "datetime", "%m/%d/%Y %H:%M:%S"},
      {{"13/02/2024", "25/12/2023"}, "us", "date", "%d/%m/%Y"},
      {{"2024-01-15T10:30:00Z", "2024-02-01T08:00:00Z"}, nullptr, "datetime", "%Y-%m-%dT%H:%M:%SZ"},
      {{"2024-01-15T10:30:00", "2024-01-16T11:00:00.250"}, nullptr, "datetime", "%Y-%m-%dT%H:%M:%S%.f"},
      {nine_of_ten, nullptr, "string", nullptr},
      {nine_of_ten_t, nullptr, "datetime", "%Y-%m-%dT%H:%M:%S"},
      {eleven, nullptr, "date", "%Y-%m-%d"},
      {{"", "  "}, nullptr, "string", nullptr},
      {{"abc", "12"}, nullptr, "string", nullptr},
      {{"", " 2024-03-05 ", "x"}, nullptr, "date", "%Y-%m-%d"},
      {{"2024/03/05"}, nullptr, "date", "%Y/%m/%d"},
      {{"15-01-2024 10:00"}, nullptr, "string", nullptr},
  };
  // The failure messages use values[0], so each case needs at least one value.
  for (const auto& c : cases) {
    auto d = detect_datetime_format(c.values, "col", opt(c.locale));
    EXPECT_EQ(d.type, c.type) << c.values[0];
    EXPECT_EQ(d.format, opt(c.format)) << c.values[0];
  }
}

TEST(Dates, FlexibleParsing) {
  struct Case {
    std::string_view text;
    const char* format;
    const char* locale;
    const char* want;
  };
  // Here an offset is applied, giving UTC: 00:30+01:00 on 1 January becomes 23:30 on 31 December.
  // The locale orders slashed dates, and an impossible month falls back to the other order, as in
  // 25/12/2023 under "us". Dotted dates are day first even there. Forms such as 2024/03/05 and 5
  // March 2024 give nothing unless a format is passed, although column detection does recognise
  // the former.
  const Case cases[] = {
      {"   ", nullptr, nullptr, nullptr},
      {"2024-03-05T14:30:00Z", nullptr, nullptr, "2024-03-05 14:30:00.000000000"},
      {"2024-03-05T14:30:00+01:00", nullptr, nullptr, "2024-03-05 13:30:00.000000000"},
      {"2024-03-05 14:30:00+01:00", nullptr, nullptr, "2024-03-05 13:30:00.000000000"},
      {"2024-01-01T00:30:00+01:00", nullptr, nullptr, "2023-12-31 23:30:00.000000000"},
      {"2024-03-05 14:30", nullptr, nullptr, "2024-03-05 14:30:00.000000000"},
      {"2024-03-05T14:30:00.250", nullptr, nullptr, "2024-03-05 14:30:00.250000000"},
      {"03/05/2024 14:30", nullptr, "uk", "2024-05-03 14:30:00.000000000"},
      {"03/05/2024 14:30", nullptr, "us", "2024-03-05 14:30:00.000000000"},
      {"03/05/2024 14:30", nullptr, nullptr, "2024-03-05 14:30:00.000000000"},
      {"03/05/2024", nullptr, "uk", "2024-05-03 00:00:00.000000000"},
      {"03/05/2024", nullptr, "us", "2024-03-05 00:00:00.000000000"},
      {"25/12/2023 08:00", nullptr, "us", "2023-12-25 08:00:00.000000000"},
      {"25/12/2023 08:00", nullptr, "uk", "2023-12-25 08:00:00.000000000"},
      {"05.03.2024", nullptr, "us", "2024-03-05 00:00:00.000000000"},
      {"05-03-2024", nullptr, "uk", "2024-03-05 00:00:00.000000000"},
      {"03/05/2024 02:15:00 PM", nullptr, "uk", "2024-05-03 14:15:00.000000000"},
      {"5 March 2024", "%d %B %Y", nullptr, "2024-03-05 00:00:00.000000000"},
      {"5 March 2024", nullptr, nullptr, nullptr},
      {"2024/03/05", nullptr, nullptr, nullptr},
      {" 15/01/2024 ", "%d/%m/%Y", "us", "2024-01-15 00:00:00.000000000"},
      {"2024-01-15T10:30:00Z", "%Y-%m-%dT%H:%M:%SZ", nullptr, "2024-01-15 10:30:00.000000000"},
      {"2024-13-45 10:00", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(parse_flexible_datetime(c.text, opt(c.format), opt(c.locale))), c.want ? c.want : "none") << c.text;
}

// The fraction of a second is dropped, and no zone is written.
TEST(Dates, IsoText) { EXPECT_EQ(format_iso(DateTime{2024, 3, 5, 14, 7, 9, 250000000}), "2024-03-05T14:07:09"); }
