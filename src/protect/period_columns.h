// Names of the columns a range period adds to every exported row: the coverage start and end and,
// for a daily expansion, the day start, day end and day index. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "records/row_filter.h"

namespace kv::protect {

struct DerivedColumn {
  std::string name;
  bool integer = false;  // the day index; the others hold date-times
};

// Zero or two names: the coverage start and end of a range period that emits them.
std::vector<std::string> coverage_column_names(const records::RowFilter& filter);
// Coverage start, coverage end, day start, day end, day index, as far as the period adds them.
std::vector<DerivedColumn> period_derived_column_names(const records::RowFilter& filter);

}  // namespace kv::protect
