// Civil dates and their day numbers: known days (the epochs the servers count from, leap days,
// 1 BC, the far years PostgreSQL keeps), every day from 1 BC to 9999 AD there and back, and each
// day number one calendar day after the one before.
#include <gtest/gtest.h>

#include <climits>

#include "core/civil_date.h"

using namespace kv;

TEST(CivilDate, KnownDays) {
  struct Case {
    int year;
    unsigned month, day;
    std::int64_t days;
  };
  const Case cases[] = {
      {1970, 1, 1, 0},
      {1969, 12, 31, -1},
      {2000, 1, 1, 10957},  // PostgreSQL's epoch
      {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},
      {2024, 2, 29, 19782},
      {1900, 1, 1, -25567},  // SQL Server's
      {1900, 2, 28, -25509},
      {1900, 3, 1, -25508},  // no 29 February in 1900
      {1753, 1, 1, -79257},
      {1582, 10, 15, -141427},
      {1, 1, 1, -719162},
      {0, 12, 31, -719163},  // 31 December 1 BC
      {0, 2, 29, -719469},   // 1 BC was a leap year
      {0, 1, 1, -719528},
      {-1, 12, 31, -719529},
      {-4713, 11, 24, -2440588},  // 24 November 4714 BC, PostgreSQL's first day
      {9999, 12, 31, 2932896},
      {10000, 1, 1, 2932897},
      {294276, 12, 31, 106762939},    // PostgreSQL's last timestamp
      {5874897, 12, 31, 2145042905},  // and last date
      {1000000000, 1, 1, 365241780472},
      {-1000000000, 3, 1, -365243219468},
      {INT_MAX, 12, 31, 784351576776},
      {INT_MIN, 1, 1, -784353015833},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(civil::days_from_date(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    const civil::Date d = civil::date_from_days(c.days);
    EXPECT_EQ(d.year, c.year) << c.days;
    EXPECT_EQ(d.month, c.month) << c.days;
    EXPECT_EQ(d.day, c.day) << c.days;
  }
}

TEST(CivilDate, EveryDayThereAndBackInCalendarOrder) {
  constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  civil::Date expected{0, 1, 1};
  const std::int64_t first = civil::days_from_date(expected);
  const std::int64_t last = civil::days_from_date(9999, 12, 31);
  for (std::int64_t n = first; n <= last; ++n) {
    const civil::Date d = civil::date_from_days(n);
    ASSERT_TRUE(d.year == expected.year && d.month == expected.month && d.day == expected.day)
        << n << ": " << d.year << "-" << d.month << "-" << d.day << ", not " << expected.year << "-" << expected.month
        << "-" << expected.day;
    ASSERT_EQ(civil::days_from_date(d), n);
    const bool leap = expected.year % 4 == 0 && (expected.year % 100 != 0 || expected.year % 400 == 0);
    const unsigned month_days = kMonthDays[expected.month - 1] + (expected.month == 2 && leap ? 1 : 0);
    if (++expected.day > month_days) {
      expected.day = 1;
      if (++expected.month > 12) expected.month = 1, ++expected.year;
    }
  }
}
