// Output columns of an export: which source column each configured column reads, the name it
// writes and, for protected columns, the group of fields it writes; one rule keeps every written
// name unique. Pure computation on lists; any thread, no shared state.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records/column_config.h"

namespace kv::protect {

struct RenamedColumn {
  std::string from;
  std::string to;
  std::string reason;
  bool operator==(const RenamedColumn&) const = default;
};

inline constexpr std::string_view kRenameReason = "another column already writes this name";

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Names given out so far, and per base name the next suffix worth trying: suffixes only ever
// get taken, so the smallest free one never lies below it and renaming stays linear.
class TakenNames {
 public:
  bool contains(std::string_view name) const { return names_.contains(name); }
  bool insert(std::string name) { return names_.insert(std::move(name)).second; }
  std::size_t& next_suffix(std::string_view base) {
    auto it = next_.find(base);
    if (it == next_.end()) it = next_.emplace(std::string(base), 1).first;
    return it->second;
  }

 private:
  std::unordered_set<std::string, NameHash, std::equal_to<>> names_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> next_;
};

// U+0000 "occ" U+0000 k U+0000 name: the k-th source column (from 0) with header `name`.
std::string occurrence_key(std::size_t k, std::string_view name);

// The names a column writes: its output name, or for a protected column output name + "_" + word.
std::vector<std::string> output_field_names(const records::ColumnConfig& column);

// The candidate when free, else candidate_1, candidate_2, ...; the returned name is added to the set.
std::pair<std::string, bool> unique_output_name(TakenNames& taken, std::string_view candidate);

struct UniqueHeaders {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> original;  // the header as read where the name changed
};
UniqueHeaders unique_header_names(std::span<const std::string> headers);

// Rewrites repeated source names to occurrence keys and gives every column a unique output name;
// a name counts as taken when any column before it writes it, as its output name or as one of its
// protected fields. Returns the renames in column order.
std::vector<RenamedColumn> plan_output_columns(std::vector<records::ColumnConfig>& columns);

std::vector<const records::ColumnConfig*> collect_imported_columns(std::span<const records::ColumnConfig> columns);
std::vector<const records::ColumnConfig*> collect_anonymised_columns(std::span<const records::ColumnConfig> columns);
std::vector<const records::ColumnConfig*> collect_pseudonymised_columns(std::span<const records::ColumnConfig> columns);

}  // namespace kv::protect
