// Dates of the proleptic Gregorian calendar and their day numbers (days since 1970-01-01), both
// ways, for every year an int holds. Years before 1 AD count astronomically, as the servers' own
// day counts do: year 0 is 1 BC, year -1 is 2 BC. Pure; any thread.
#pragma once

#include <cstdint>

namespace kv::civil {

struct Date {
  int year = 1970;
  unsigned month = 1, day = 1;  // 1 to 12, 1 to the month's last day
};

// The day number of a date (negative before 1970-01-01).
std::int64_t days_from_date(int year, unsigned month, unsigned day);
inline std::int64_t days_from_date(const Date& d) { return days_from_date(d.year, d.month, d.day); }
// The date of a day number whose year an int holds.
Date date_from_days(std::int64_t days);

}  // namespace kv::civil
