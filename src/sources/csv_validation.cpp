/*
 * Decodes a file into one string and runs its checks over that string in memory. The delimiter is
 * settled first, since the header guess and the structure check both split by it. Delimiter
 * detection and the structure check go through CsvReader, while the header guess cuts the first
 * line at bare delimiters. A failed step puts its message in the result and returns at once,
 * keeping what earlier steps filled in.
 */
#include "sources/csv_validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "sources/csv_reader.h"
#include "sources/delimiter.h"
#include "sources/text_decoding.h"
#include "sources/unicode_text.h"

namespace kv::sources {

namespace {

// Lines split at "\n", a "\r" before it dropped; no line after a final line break.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t max) {
  // The views point into `text`, which must outlive them. "a\r\nb" gives "a" and "b"; empty text
  // gives no lines.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < max) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

// Scores a candidate by its average field count times the square of the share of lines with the
// commonest count. Counts 3, 3, 3, 2 give 2.75 × 0.75² ≈ 1.55 and lose to four lines of 2 fields,
// which give 2 × 1² = 2.
char detect_csv_delimiter(std::string_view text) {
  auto lines = first_lines(text, 5);
  if (lines.empty()) return ',';
  double best_score = 0;
  char best = ',';
  for (char cand : {',', ';', '\t', '|'}) {
    std::vector<std::size_t> counts;
    for (auto line : lines) {
      if (trim_ws(line).empty()) continue;
      // One line on its own: a quoted field that goes on past its end is no error here.
      CsvReader r(line, CsvOptions{.delimiter = cand, .has_headers = false, .unclosed_quote_is_error = false});
      CsvRecord rec;
      auto got = r.read_record(rec);
      // Lines that fail to parse or stay in one piece drop out, so `n` below counts just the lines
      // this candidate splits.
      if (got && *got && rec.size() >= 2) counts.push_back(rec.size());
    }
    if (counts.empty()) continue;
    double n = static_cast<double>(counts.size());
    double sum = 0;
    std::map<std::size_t, std::size_t> freq;
    for (auto c : counts) sum += static_cast<double>(c), ++freq[c];
    std::size_t most = 0;
    for (auto& [c, k] : freq) most = std::max(most, k);
    double average = sum / n, consistency = static_cast<double>(most) / n;
    double score = average * consistency * consistency;
    // Strictly greater: on equal scores the candidate listed earlier stays.
    if (average >= 2.0 && score > best_score) {
      best_score = score;
      best = cand;
    }
  }
  return best;
}

bool guess_has_header(std::string_view first_line, char delimiter) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t d = first_line.find(delimiter, pos);
    std::string_view piece = trim_ws(first_line.substr(pos, d == std::string_view::npos ? std::string_view::npos : d - pos));
    // Empty pieces decide nothing, so an empty line gives false.
    if (!piece.empty() && !is_float_literal(piece)) return true;
    if (d == std::string_view::npos) return false;
    pos = d + 1;
  }
}

std::optional<std::string> validate_csv_structure(std::string_view text, char delimiter, std::string_view source_name) {
  CsvReader r(text, CsvOptions{.delimiter = delimiter, .has_headers = true, .source_name = std::string(source_name)});
  CsvRecord rec;
  std::size_t total = 0, expected = 0, inconsistent = 0;
  while (total < 100) {
    auto got = r.read_record(rec);
    if (!got) return "Parse error at line " + std::to_string(total + 1) + ": " + got.error();
    if (!*got) break;
    ++total;
    if (total == 1) {
      expected = rec.size();
      continue;
    }
    // One field more or less is tolerated: with 5 expected, 4 to 6 pass. The 1 is added on the
    // left because `expected - 1` would wrap at zero in unsigned arithmetic.
    if (rec.size() + 1 < expected || rec.size() > expected + 1) ++inconsistent;
  }
  if (total == 0) return "No valid CSV records found";
  // Whole-number division: 100 records allow 20 odd ones, 9 allow one, and fewer than 5 allow
  // none.
  if (inconsistent > total / 5)
    return "Too many lines with inconsistent field counts. Expected around " + std::to_string(expected) + " fields, but " +
           std::to_string(inconsistent) + " out of " + std::to_string(total) + " lines had different counts";
  return std::nullopt;
}

records::FileValidationResult validate_csv_file(const std::filesystem::path& path, const std::optional<std::string>& delimiter) {
  records::FileValidationResult out;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    out.error = "File does not exist";
    return out;
  }
  auto decoded = read_text_with_encoding(path);
  if (!decoded) {
    out.error = "Failed to read file: " + decoded.error();
    return out;
  }
  const std::string& text = decoded->text;
  out.detected_encoding = decoded->encoding;
  // Must come before the steps below: `text.back()` and `front()` of the first lines need text
  // that is not empty.
  if (text.empty()) {
    out.error = "File is empty";
    return out;
  }
  char delim = ',';
  if (!delimiter) {
    delim = detect_csv_delimiter(text);
  } else {
    auto byte = delimiter_byte(delimiter);
    if (!byte) {
      out.error = byte.error();
      return out;
    }
    delim = *byte;
  }
  out.detected_delimiter = std::string(1, delim);
  // A last line without a line feed counts too: "a\nb" and "a\nb\n" both give 2. Blank lines and
  // line feeds inside quotes are counted as well, hence an estimate.
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;
  out.estimated_rows = lines;
  out.has_header = guess_has_header(first_lines(text, 1).front(), delim);
  if (auto fault = validate_csv_structure(text, delim, csv_source_name(path.string()))) {
    out.error = "CSV structure validation failed: " + *fault;
    return out;
  }
  out.is_valid = true;
  return out;
}

}  // namespace kv::sources
