// A source's columns as every path names and finds them. A column is its position in the source
// together with the name the user is shown: the source's own name for it (a file's header text
// as read, a query's result column as the server describes it; a blank one "Column{n}") made unique by
// `unique_header_names`, the one function every path names columns with (the previews, the
// editor's choices, the filters, the counts, the exports, the decryption, the group mapping and
// the import). The header index (`source_header_names`, text key → position), built once per
// preview, count, export or decryption, finds a chosen column by that name first, and only then by
// the forms data sets of earlier versions stored (`column_index_by_name`). Pure computation; any
// thread.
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

// A chosen column's name as a message shows it: in double quotes, and for an occurrence key the
// name with which of its columns it stands for ("\"id\" (the 2nd column of that name)").
std::string chosen_column_text(std::string_view name);

// The candidate when free, else candidate_1, candidate_2, ...; the returned name is added to the set.
std::pair<std::string, bool> unique_output_name(TakenNames& taken, std::string_view candidate);

// Whether a header text names nothing the user could see: empty, or white space alone.
bool blank_header(std::string_view header);

// Every column's name, in order: its header as read, unless an earlier column already took it,
// then "{header}_1", "{header}_2", ... (`unique_output_name`). A blank header (`blank_header`:
// `id,,note`, the first cell of a written-out index column) names its column "Column{n}" by its
// 1-based position, as a field past the header is named, or the first free "Column{n}_{k}" where
// a header already has that name in some letter case; the named columns' names do not depend on it.
struct UniqueHeaders {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> original;  // the header as read where another column had it
};
UniqueHeaders unique_header_names(std::span<const std::string> headers);

// The index of a source whose own names, by position, are `names` (a header as read, repeated
// names and all). Keys, each taken by the first rule that gives it:
// 1. the names made unique (`unique_header_names`): the name the user is shown finds its column,
//    even where a header's own text equals another column's made-unique name (`a,a,a_1`: "a_1"
//    is the second column, "a_1_1" the third);
// 2. an occurrence key per column (`occurrence_key`: the k-th column of a repeated name), which
//    the export makes of a name a configuration lists more than once (data sets that stored a
//    query's repeated names as they were);
// 3. U+0000 + the lower-cased unique name, for lower-case forms that only one column has;
// 4. a blank header's own text ("") that only one column has, as data sets of earlier versions
//    stored such a column's name.
ColumnIndex source_header_names(std::span<const std::string> names);

// A stored row filter as every path reads it: each column it names (its conditions', its
// period's date columns, where one is chosen) found through the source's header index (`column_index_by_name`, the
// lookup the exports make) and written as the name the user is shown for that column,
// `shown[position]`. A name the index does not find, or one past `shown`, stays as stored. The
// previews and the CSV count, whose rows are keyed by the shown names, read the filter so, and
// find the rows the export writes.
records::RowFilter filter_on_shown_names(records::RowFilter filter, const ColumnIndex& index,
                                         std::span<const std::string> shown);

}  // namespace kv::filter
