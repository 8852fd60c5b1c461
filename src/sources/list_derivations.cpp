/*
 * Cuts texts and filters lists in single forward passes. The text cutters move a start position
 * past each separator and emit the view before it, while the list filters keep the entries that
 * pass a test. No function calls another except the slash format search, which asks the
 * exact-match test about each format.
 */
#include "sources/list_derivations.h"

#include "core/text.h"
#include "core/utf8.h"

namespace kv::sources {

// A final line feed opens no further line: "a\r\nb\n" gives "a" and "b". Blank lines in between
// are kept as empty views.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (out.size() < n && at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      // An unterminated last line is taken as it stands, including a trailing "\r".
      out.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    at = lf + 1;
  }
  return out;
}

// Gives one piece more than there are delimiters, empty ones included: "a,,b," yields "a", "",
// "b", "", and an empty line yields one empty piece. Quotes have no special meaning.
std::vector<std::string_view> split_on_char(std::string_view line, char delimiter) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t d = line.find(delimiter, start);
    if (d == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, d - start));
    start = d + 1;
  }
}

// Neighbouring separators leave empty pieces, so "a--b" gives "a", "", "b".
std::vector<std::string_view> alphanumeric_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!text::is_alphanumeric(utf8::next(text, i))) {
      out.push_back(text.substr(start, at - start));
      // Decoding has already moved past the separator, so one of several bytes is skipped whole.
      start = i;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> non_empty_trimmed_values(std::span<const std::string> values) {
  std::vector<std::string_view> out;
  for (const auto& v : values)
    if (auto t = text::trim(v); !t.empty()) out.push_back(t);
  return out;
}

std::vector<std::string_view> sample_date_like_values(std::span<const std::string_view> values, std::size_t n,
                                                      const std::function<bool(std::string_view)>& looks_like_date) {
  std::vector<std::string_view> out;
  for (auto v : values) {
    // Tested before the predicate, which is thus not called again once enough samples are found.
    if (out.size() >= n) break;
    if (looks_like_date(v)) out.push_back(v);
  }
  return out;
}

// Compares the whole format text, so "%d/%m/%Y %H:%M", without seconds, is not recognised.
bool is_slash_date_format(std::string_view f) {
  for (std::string_view s : {"%d/%m/%Y", "%m/%d/%Y", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S", "%d/%m/%Y %I:%M:%S %p",
                             "%m/%d/%Y %I:%M:%S %p"})
    if (f == s) return true;
  return false;
}

// Each position is an index into the given formats: for "%Y-%m-%d", "%d/%m/%Y" the result is the
// one pair (1, "%d/%m/%Y").
std::vector<std::pair<std::size_t, std::string_view>> slash_format_positions(std::span<const std::string> formats) {
  std::vector<std::pair<std::size_t, std::string_view>> out;
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (is_slash_date_format(formats[i])) out.emplace_back(i, formats[i]);
  return out;
}

}  // namespace kv::sources
