/*
 * Forms the data set schema's export time as UTC text and turns a filled schema record into
 * indented JSON; writing does not set `exported_at`, so the caller stores the time text there
 * first.
 */
#include "records/schema_file.h"

#include <cstdio>

#include "core/time_text.h"

namespace kv::records {

std::string format_exported_at(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps `t - day` non-negative before 1970 too: one second
  // before the epoch gives 1969-12-31 and 23:59:59.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{t - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  timetext::append_second_fraction(static_cast<std::uint32_t>(hms.subseconds().count()), out);
  return out + "+00:00";
}

std::string write_schema_file(const DatasetSchemaFile& schema) { return rec::to_pretty_json(schema); }

}  // namespace kv::records
