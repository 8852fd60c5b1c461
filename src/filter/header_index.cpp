/*
 * Gives a source's columns unique names and builds the text keys by which stored names find their
 * positions. Names are handed out against one set of taken names, headers with text first and
 * blank ones after. The index then adds its keys in order of precedence, and because an existing
 * key is kept, an earlier rule wins over a later one. Stored filters are rewritten through such an
 * index to the names shown.
 */
#include "filter/header_index.h"

#include <charconv>

#include "core/text.h"
#include "sources/column_names.h"

namespace kv::filter {

std::string header_name_text(std::string_view header) { return text::cut_marked(header, kHeaderNameBytes, "\u2026"); }

std::string occurrence_key(std::size_t k, std::string_view name) {
  std::string key;
  key.reserve(name.size() + 16);
  key.push_back('\0');
  key += "occ";
  key.push_back('\0');
  key += std::to_string(k);
  key.push_back('\0');
  key += name;
  return key;
}

std::string chosen_column_text(std::string_view name) {
  // The length is given because the text starts with U+0000, where a conversion from a plain C
  // string would stop.
  constexpr std::string_view kOcc("\0occ\0", 5);
  const auto quoted = [](std::string_view n) { return "\"" + std::string(n) + "\""; };
  if (!name.starts_with(kOcc)) return quoted(name);
  const std::string_view rest = name.substr(kOcc.size());
  const std::size_t end = rest.find('\0');
  std::size_t k = 0;
  // The number must fill the whole part up to the separator; otherwise the text is quoted as an
  // ordinary name.
  if (end == std::string_view::npos || std::from_chars(rest.data(), rest.data() + end, k).ptr != rest.data() + end)
    return quoted(name);
  const std::string nth = std::to_string(k + 1);
  // Numbers ending in 10 to 19 take "th": k = 10 gives "11th", while k = 20 gives "21st".
  const bool teen = nth.size() > 1 && nth[nth.size() - 2] == '1';
  const char last = nth.back();
  const std::string_view suffix = teen ? "th" : last == '1' ? "st" : last == '2' ? "nd" : last == '3' ? "rd" : "th";
  return quoted(rest.substr(end + 1)) + " (the " + nth + std::string(suffix) + " column of that name)";
}

std::pair<std::string, bool> unique_output_name(TakenNames& taken, std::string_view candidate) {
  if (taken.insert(std::string(candidate))) return {std::string(candidate), false};
  // The counter is held by reference, so each failed try and the final step past the used suffix
  // are remembered. For `a,a,a` the second column takes a_1 and leaves 2, and the third starts at
  // a_2.
  for (std::size_t& n = taken.next_suffix(candidate);; ++n) {
    std::string name = sources::suffixed_name(candidate, n);
    if (taken.insert(name)) {
      ++n;
      return {name, true};
    }
  }
}

bool blank_header(std::string_view header) { return text::trim_white_space(header).empty(); }

UniqueHeaders unique_header_names(std::span<const std::string> headers) {
  UniqueHeaders out;
  out.names.resize(headers.size());
  out.original.resize(headers.size());
  TakenNames taken;
  TextSet headed;  // the headers' own names, lower-cased
  for (std::size_t p = 0; p < headers.size(); ++p) {
    if (blank_header(headers[p])) continue;
    headed.insert(text::to_lower(headers[p]));
    auto [name, changed] = unique_output_name(taken, headers[p]);
    out.names[p] = std::move(name);
    if (changed) out.original[p] = headers[p];
  }
  // A blank header's column takes "Column{n}" by its 1-based position, or the first free
  // "Column{n}_{k}" where a header already has that name in some letter case; the named columns
  // keep the names they have without it.
  for (std::size_t p = 0; p < headers.size(); ++p) {
    if (!blank_header(headers[p])) continue;
    // Both tests are needed: `headed` compares without letter case, so a header "column2" keeps a
    // blank second column from being "Column2", and `taken` holds the names already given out.
    std::string name = sources::position_name(
        p, [&](std::string_view n) { return headed.contains(text::to_lower(n)) || taken.contains(n); });
    taken.insert(name);
    out.names[p] = std::move(name);
  }
  return out;
}

ColumnIndex source_header_names(std::span<const std::string> names) {
  ColumnIndex index;
  index.reserve(names.size() * 3);
  const auto unique = unique_header_names(names);
  for (std::size_t p = 0; p < unique.names.size(); ++p) index.try_emplace(unique.names[p], p);
  TextMap<std::size_t> seen;
  for (std::size_t p = 0; p < names.size(); ++p) {
    // Counts from 0 while the keys are made; afterwards it holds how often each header occurs,
    // which the last loop reads.
    std::size_t& k = seen[names[p]];
    index.try_emplace(occurrence_key(k, names[p]), p);
    ++k;
  }
  std::vector<std::string> lower;
  lower.reserve(names.size());
  TextMap<std::size_t> lower_count;
  for (const auto& n : unique.names) {
    lower.push_back(std::string(1, '\0') + text::to_lower(n));
    ++lower_count[lower.back()];
  }
  // With "ID" and "id" the count is 2, so neither gets a key and a lookup of "Id" finds nothing
  // instead of an arbitrary column.
  for (std::size_t p = 0; p < names.size(); ++p)
    if (lower_count[lower[p]] == 1) index.try_emplace(lower[p], p);
  for (std::size_t p = 0; p < names.size(); ++p)
    if (blank_header(names[p]) && seen[names[p]] == 1) index.try_emplace(names[p], p);
  return index;
}

namespace {

void name_as_shown(std::string& name, const ColumnIndex& index, std::span<const std::string> shown) {
  if (auto at = column_index_by_name(index, name); at && *at < shown.size()) name = shown[*at];
}

void group_on_shown_names(records::FilterGroup& group, const ColumnIndex& index, std::span<const std::string> shown) {
  for (auto& c : group.conditions) name_as_shown(c.column, index, shown);
  for (auto& g : group.groups) group_on_shown_names(g, index, shown);
}

}  // namespace

records::RowFilter filter_on_shown_names(records::RowFilter filter, const ColumnIndex& index,
                                         std::span<const std::string> shown) {
  if (filter.root) group_on_shown_names(*filter.root, index, shown);
  if (auto& p = filter.period)
    for (auto* n : {&p->date_column, &p->start_column, &p->end_column})
      if (*n && !(*n)->empty()) name_as_shown(**n, index, shown);  // "" chooses no column
  return filter;
}

}  // namespace kv::filter
