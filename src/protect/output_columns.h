// Output columns of an export: which source column each configured column reads, the name it
// writes and, for protected columns, the group of fields it writes; one rule keeps every written
// name unique. Pure computation on lists; any thread, no shared state.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/header_index.h"
#include "records/column_config.h"

namespace kv::protect {

struct RenamedColumn {
  std::string from;
  std::string to;
  std::string reason;
  bool operator==(const RenamedColumn&) const = default;
};

inline constexpr std::string_view kRenameReason = "another column already writes this name";

// The names a column writes: its output name, or for a protected column output name + "_" + word.
std::vector<std::string> output_field_names(const records::ColumnConfig& column);

// Rewrites repeated source names to occurrence keys and gives every column a unique output name;
// a name counts as taken when any column before it writes it, as its output name or as one of its
// protected fields. Returns the renames in column order.
std::vector<RenamedColumn> plan_output_columns(std::vector<records::ColumnConfig>& columns);

}  // namespace kv::protect
