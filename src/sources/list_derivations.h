// Small list derivations of the CSV sources: first lines of a text, pieces of a line, letter and
// digit runs, the non-blank values of a column, date-like samples and the slash date formats.
// Each keeps its input's order, keeps no state and never fails; any thread. Results are views
// into the input and must not outlive it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::sources {

// The first `n` lines; a line ends at "\n", with one "\r" before it dropped.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n);
std::vector<std::string_view> split_on_char(std::string_view line, char delimiter);
std::vector<std::string_view> alphanumeric_runs(std::string_view text);  // cut at every non letter/digit
std::vector<std::string_view> non_empty_trimmed_values(std::span<const std::string> values);
std::vector<std::string_view> sample_date_like_values(std::span<const std::string_view> values, std::size_t n,
                                                      const std::function<bool(std::string_view)>& looks_like_date);
bool is_slash_date_format(std::string_view format);
std::vector<std::pair<std::size_t, std::string_view>> slash_format_positions(std::span<const std::string> formats);

}  // namespace kv::sources
