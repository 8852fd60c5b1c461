#include "sources/csv/csv_shape.h"

#include <charconv>

#include "core/text.h"

namespace kv::sources {

PastHeaderNames::PastHeaderNames(std::span<const std::string> header_names) : width_(header_names.size()) {
  for (const auto& n : header_names) lower_.insert(text::to_lower(n));
}

bool PastHeaderNames::taken(std::string_view name) const { return lower_.contains(text::to_lower(name)); }

std::string PastHeaderNames::name(std::size_t position) const {
  const std::string base = "Column" + std::to_string(position + 1);
  if (!taken(base)) return base;
  for (std::size_t k = 1;; ++k) {
    std::string name = base + "_" + std::to_string(k);
    if (!taken(name)) return name;
  }
}

std::optional<std::size_t> PastHeaderNames::position(std::string_view name) const {
  constexpr std::string_view kPrefix = "Column";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size();
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end == first || n == 0 || n - 1 < width_) return std::nullopt;
  // "Column{n}" or "Column{n}_{k}": the one name that position has decides.
  if (end != last && *end != '_') return std::nullopt;
  if (this->name(n - 1) != name) return std::nullopt;
  return n - 1;
}

void name_fields_past_header(std::vector<std::string>& names, std::size_t width) {
  if (width <= names.size()) return;
  const PastHeaderNames past(names);
  names.reserve(width);
  for (std::size_t j = names.size(); j < width; ++j) names.push_back(past.name(j));
}

}  // namespace kv::sources
