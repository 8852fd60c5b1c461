/*
 * Names the fields past a header's last column, and maps such a name back to its position by
 * generating that position's name again and comparing the two.
 */
#include "sources/csv/csv_shape.h"

#include "core/text.h"
#include "sources/column_names.h"

namespace kv::sources {

PastHeaderNames::PastHeaderNames(std::span<const std::string> header_names) : width_(header_names.size()) {
  for (const auto& n : header_names) lower_.insert(text::to_lower(n));
}

bool PastHeaderNames::taken(std::string_view name) const { return lower_.contains(text::to_lower(name)); }

std::string PastHeaderNames::name(std::size_t position) const {
  return position_name(position, [this](std::string_view name) { return taken(name); });
}

// With the header names "column3" and "x", position 2 gets a suffixed name, so "Column3" stands
// for no position.
std::optional<std::size_t> PastHeaderNames::position(std::string_view name) const {
  const auto at = position_named(name);
  if (!at || *at < width_) return std::nullopt;
  // "Column{n}" or "Column{n}_{k}": the one name that position has decides.
  if (this->name(*at) != name) return std::nullopt;
  return at;
}

void name_fields_past_header(std::vector<std::string>& names, std::size_t width) {
  if (width <= names.size()) return;
  // Holds its own width and lower-cased names, so `names` can grow and reallocate below without
  // changing them.
  const PastHeaderNames past(names);
  names.reserve(width);
  for (std::size_t j = names.size(); j < width; ++j) names.push_back(past.name(j));
}

}  // namespace kv::sources
