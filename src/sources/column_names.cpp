/*
 * Builds generated column names and reads the position back out of the numbered ones, so the
 * making and reading sides must keep to the same form.
 */
#include "sources/column_names.h"

#include <charconv>

namespace kv::sources {

namespace {
constexpr std::string_view kPositionPrefix = "Column";
}  // namespace

std::string suffixed_name(std::string_view name, std::size_t k) { return std::string(name) + "_" + std::to_string(k); }

std::string position_name(std::size_t position, const std::function<bool(std::string_view)>& taken) {
  const std::string base = std::string(kPositionPrefix) + std::to_string(position + 1);
  if (!taken(base)) return base;
  // Ends only once `taken` returns false: with "Column3" and "Column3_1" taken, position 2 gets
  // "Column3_2".
  for (std::size_t k = 1;; ++k) {
    std::string name = suffixed_name(base, k);
    if (!taken(name)) return name;
  }
}

std::optional<std::size_t> position_named(std::string_view name) {
  if (!name.starts_with(kPositionPrefix)) return std::nullopt;
  const char* first = name.data() + kPositionPrefix.size();
  const char* last = name.data() + name.size();
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  // Zero is refused because n - 1 would wrap around. "Column_A" has no digits after the prefix, so
  // it names no position.
  if (ec != std::errc() || end == first || n == 0) return std::nullopt;
  if (end != last && *end != '_') return std::nullopt;
  return n - 1;
}

std::string letters_name(std::string_view letters) { return "Column_" + std::string(letters); }

}  // namespace kv::sources
