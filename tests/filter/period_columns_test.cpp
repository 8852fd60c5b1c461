// Derived period columns: coverage pair and daily expansion over a January 2024 period.
#include <gtest/gtest.h>

#include "filter/header_index.h"
#include "filter/period_columns.h"

using namespace kv;
using namespace kv::filter;

namespace {

// Holds only a range period and no condition tree. The row's dates sit in columns "start" and
// "end"; a null bound leaves that side of the period unset.
records::RowFilter range_filter(bool coverage, bool daily, bool clamp, bool wip,
                                std::optional<std::string> start = "2024-01-01 00:00:00",
                                std::optional<std::string> end = "2024-01-31 23:59:59") {
  records::RowFilter f;
  records::PeriodFilter p;
  p.mode = records::PeriodMode::Range;
  p.start_column = "start";
  p.end_column = "end";
  p.emit_coverage_columns = coverage;
  p.expand_daily = daily;
  p.clamp_daily_to_period = clamp;
  p.include_wip = wip;
  p.period_start = start;
  p.period_end = end;
  f.period = p;
  return f;
}

// Runs one row through the expansion. The cells must stand in the order of `names`, whose
// positions the index records, and the bounds are resolved into the context before it is handed
// over.
std::vector<ExtraValues> expand(const records::RowFilter& f, std::string start, std::string end) {
  std::vector<std::string> names{"start", "end"};
  auto index = source_header_names(names);
  std::vector<std::string> cells{std::move(start), std::move(end)};
  auto ctx = filter::build_filter_context({}, std::nullopt);
  filter::resolve_period_bounds(ctx, f);
  return expand_row_with_period_columns(f, ctx, filter::TextRow(index, cells));
}

// Joins the pairs in the set's own iteration order, so the expected strings pin the order of the
// columns as well as their values. A blank value shows as "day_start=".
std::string render(const ExtraValues& set) {
  std::string s;
  for (const auto& [k, v] : set) s += (s.empty() ? "" : " ") + k + "=" + v;
  return s;
}

}  // namespace

TEST(PeriodColumns, CoverageAndDailyExpansionTable) {
  struct Case {
    const char* what;
    records::RowFilter filter;
    const char* start;
    const char* end;
    // At least 1 in each case, as a row that cannot be expanded still gives one set with blank
    // values. Both end days count: 2000-01-01 and 2273-10-16 lie 100,000 days apart and give
    // 100,001 sets.
    std::size_t sets;
    const char* first;
    // Null where one set is expected, as `first` already covers it.
    const char* last;
  };
  // day_index counts from the row's own start day: for a start on 20 December, 1 January is day
  // 13, and clamping drops days 1 to 12 without renumbering, leaving 3 sets of 15. Coverage is cut
  // to the period even when the days are not. An end before the start collapses coverage onto the
  // start, but blanks the day columns.
  const Case cases[] = {
      {"row starts before the period", range_filter(true, false, false, false), "2023-12-20 08:00:00",
       "2024-01-03 17:00:00", 1, "coverage_start=2024-01-01T00:00:00 coverage_end=2024-01-03T17:00:00", nullptr},
      {"blank end is covered to the period end", range_filter(true, false, false, true), "2024-01-10 12:00:00.750", "",
       1, "coverage_start=2024-01-10T12:00:00 coverage_end=2024-01-31T23:59:59", nullptr},
      {"end before start", range_filter(true, false, false, false), "2024-01-20 09:00:00", "2024-01-05 10:00:00", 1,
       "coverage_start=2024-01-20T09:00:00 coverage_end=2024-01-20T09:00:00", nullptr},
      {"no period end", range_filter(true, false, false, false, "2024-01-01", std::nullopt), "2024-01-02", "2024-01-03",
       1, "coverage_start= coverage_end=", nullptr},
      {"unparsable start with days", range_filter(true, true, false, false), "soon", "2024-01-05 10:00:00", 1,
       "coverage_start=2024-01-01T00:00:00 coverage_end=2024-01-05T10:00:00 day_start= day_end= day_index=", nullptr},
      {"days clamped to the period", range_filter(false, true, true, false), "2023-12-20 08:00:00",
       "2024-01-03 17:00:00", 3, "day_start=2024-01-01T00:00:00 day_end=2024-01-01T23:59:59 day_index=13",
       "day_start=2024-01-03T00:00:00 day_end=2024-01-03T17:00:00 day_index=15"},
      {"days not clamped", range_filter(false, true, false, false), "2023-12-20 08:00:00", "2024-01-03 17:00:00", 15,
       "day_start=2023-12-20T08:00:00 day_end=2023-12-20T23:59:59 day_index=1",
       "day_start=2024-01-03T00:00:00 day_end=2024-01-03T17:00:00 day_index=15"},
      {"one day", range_filter(false, true, false, false), "2024-01-05 09:00:00", "2024-01-05 11:00:00", 1,
       "day_start=2024-01-05T09:00:00 day_end=2024-01-05T11:00:00 day_index=1", nullptr},
      {"blank row, work in progress", range_filter(false, true, false, true), "", "", 31,
       "day_start=2024-01-01T00:00:00 day_end=2024-01-01T23:59:59 day_index=1",
       "day_start=2024-01-31T00:00:00 day_end=2024-01-31T23:59:59 day_index=31"},
      {"end day before start day", range_filter(false, true, false, false), "2024-01-20", "2024-01-05", 1,
       "day_start= day_end= day_index=", nullptr},
      {"coverage repeated on every day", range_filter(true, true, false, false), "2024-01-30 10:00:00",
       "2024-02-01 10:00:00", 3,
       "coverage_start=2024-01-30T10:00:00 coverage_end=2024-01-31T23:59:59 day_start=2024-01-30T10:00:00 "
       "day_end=2024-01-30T23:59:59 day_index=1",
       "coverage_start=2024-01-30T10:00:00 coverage_end=2024-01-31T23:59:59 day_start=2024-02-01T00:00:00 "
       "day_end=2024-02-01T10:00:00 day_index=3"},
      {"100,000 days is the limit", range_filter(false, true, false, false, "2000-01-01", "2300-01-01"), "2000-01-01",
       "2273-10-16", 100'001, "day_start=2000-01-01T00:00:00 day_end=2000-01-01T23:59:59 day_index=1",
       "day_start=2273-10-16T00:00:00 day_end=2273-10-16T00:00:00 day_index=100001"},
      {"one day past the limit", range_filter(false, true, false, false, "2000-01-01", "2300-01-01"), "2000-01-01",
       "2273-10-17", 1, "day_start= day_end= day_index=", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sets = expand(c.filter, c.start, c.end);
    // Stops the test on a wrong count, since front() and back() on an empty vector are undefined.
    ASSERT_EQ(sets.size(), c.sets);
    EXPECT_EQ(render(sets.front()), c.first);
    if (c.last) {
      EXPECT_EQ(render(sets.back()), c.last);
    }
  }
}

TEST(PeriodColumns, OnlyRangeModeDerivesColumnsAndFilterActivity) {
  auto single = range_filter(true, true, false, false);
  single.period->mode = records::PeriodMode::Single;
  auto sets = expand(single, "2024-01-01", "2024-01-05");
  // One empty set rather than none: outside range mode both switches are ignored, yet the row
  // keeps one entry.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].empty());
  EXPECT_TRUE(period_derived_column_names(single).empty());

  auto renamed = range_filter(true, true, false, false);
  renamed.period->coverage_start_name = "from";
  renamed.period->day_index_name = "";
  std::string names;
  // Writes "#" after an integer column and "|" after each one, so a blank name stays visible: the
  // emptied day index is still listed, as "#|".
  for (const auto& d : period_derived_column_names(renamed)) names += d.name + (d.integer ? "#" : "") + "|";
  EXPECT_EQ(names, "from|coverage_end|day_start|day_end|#|");

  // The steps build on one filter, so their order matters. By the last one the tree is disabled,
  // which leaves the period's mode, with no column or bound set, as the sole reason for the
  // result.
  records::RowFilter f;
  EXPECT_FALSE(filter_is_active(std::nullopt));
  f.enabled = true;
  f.root = records::FilterGroup{};
  EXPECT_FALSE(filter_is_active(f)) << "enabled but empty root";
  f.root->conditions.push_back({"a", records::FilterOperator::Eq, "1", std::nullopt});
  EXPECT_TRUE(filter_is_active(f));
  f.enabled = false;
  EXPECT_FALSE(filter_is_active(f));
  f.period = records::PeriodFilter{};
  EXPECT_FALSE(filter_is_active(f)) << "period in mode none";
  f.period->mode = records::PeriodMode::Single;
  EXPECT_TRUE(filter_is_active(f)) << "a period counts even when disabled";
}

TEST(HeaderIndex, KeysForNamesOccurrencesUniqueAndLowerCase) {
  // An exact name wins over the lower-case form, so "Name" finds column 4 although three columns
  // share "name". Occurrences count from 0, so occurrence 1 of "name" is the second, at position
  // 2. "ID2" lowers to "id2" and does not compete with "Id".
  std::vector<std::string> names{"Id", "name", "name", "ID2", "Name"};
  auto index = source_header_names(names);
  auto at = [&](std::string_view k) { return filter::column_index_by_name(index, k); };
  EXPECT_EQ(at("name"), 1u);
  EXPECT_EQ(at("name_1"), 2u);
  EXPECT_EQ(at(occurrence_key(1, "name")), 2u);
  EXPECT_EQ(at("id"), 0u) << "lower-case form held by one column";
  EXPECT_EQ(at("NAME"), std::nullopt) << "lower-case form shared by three columns";
  EXPECT_EQ(at("Name"), 4u);
}
