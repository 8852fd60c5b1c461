// Header names of a source as the filters, previews and exports see them: names made unique
// ("name_1", ...), occurrence keys for repeated names, and the header index (text key → column
// position) built once per preview or export so that configured columns find their cells
// (`column_index_by_name`). Pure computation; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text_map.h"
#include "filter/row_filter.h"

namespace kv::filter {

// Names already written or read, and per base name the next suffix worth trying: suffixes only
// ever get taken, so the smallest free one never lies below it and renaming stays linear.
// `unique_output_name` adds to it.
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
  TextSet names_;
  TextMap<std::size_t> next_;
};

// A header text longer than a worksheet cell holds (32,767 bytes) names its column as the
// preview shows it: cut there, at a character's start, and marked with "…". The page names such
// a column by that text, so previews, counts and exports all name it so (and hold no more of
// it); a shorter header is its own name.
inline constexpr std::size_t kHeaderNameBytes = 32'767;
std::string header_name_text(std::string_view header);

// U+0000 "occ" U+0000 k U+0000 name: the k-th source column (from 0) with header `name`.
std::string occurrence_key(std::size_t k, std::string_view name);

// The candidate when free, else candidate_1, candidate_2, ...; the returned name is added to the set.
std::pair<std::string, bool> unique_output_name(TakenNames& taken, std::string_view candidate);

struct UniqueHeaders {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> original;  // the header as read where the name changed
};
UniqueHeaders unique_header_names(std::span<const std::string> headers);

// Keys: each distinct name (first occurrence), an occurrence key per column, the names made
// unique ("name_1", ...) where no earlier key has that text, and U+0000 + lower-cased name for
// lower-case forms that only one column has.
ColumnIndex source_header_names(std::span<const std::string> names);

}  // namespace kv::filter
