// Header names of file sources: repeated header texts made unique ("a", "a" → "a", "a_1"), and the
// names of the columns a period filter adds to a source. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "records/row_filter.h"

namespace kv::sources {

struct UniqueHeaders {
  std::vector<std::string> names;
  std::vector<std::string> renamed_from;  // the text as read where the name changed, else empty
};
UniqueHeaders unique_header_names(std::span<const std::string> headers);

// Coverage start and end names of a "range" period that emits them; empty otherwise.
std::vector<std::string> coverage_column_names(const records::RowFilter& filter);
// The coverage names, then the daily-expansion names; the flag marks the integer day index.
std::vector<std::pair<std::string, bool>> period_derived_column_names(const records::RowFilter& filter);

}  // namespace kv::sources
