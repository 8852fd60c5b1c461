/*
 * Decides whether a file reads as CSV and reports its encoding, delimiter, header guess and line
 * count. The decoded start of the file is held in memory, and the delimiter and header are guessed
 * from it. A CsvReader then parses that same start followed by the rest of the stream, so the
 * source is not reopened for the structure check. Results are filled in as they become known,
 * which is why some error returns still carry the earlier ones.
 */
#include "sources/csv/csv_validation.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "core/number.h"
#include "core/text.h"
#include "sources/csv/csv_line_count.h"
#include "sources/csv/csv_reader.h"
#include "sources/csv/delimiter.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"

namespace kv::sources {

// The views point into `text`, which must outlive them. Lines end at LF, and one CR before it is
// dropped: "a\r\nb\n" gives "a" and "b", with no empty line after the last LF. A last line without
// LF is kept whole, a trailing CR included.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (out.size() < n && at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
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

char detect_csv_delimiter(std::string_view text) {
  auto lines = first_lines(text, 5);
  if (lines.empty()) return ',';
  double best_score = 0;
  char best = ',';
  for (char cand : {',', ';', '\t', '|'}) {
    std::vector<std::size_t> counts;
    for (auto line : lines) {
      if (text::trim(line).empty()) continue;
      // One line on its own: a quoted field that goes on past its end is no error here.
      CsvReader r(line, CsvOptions{.delimiter = cand, .has_headers = false, .unclosed_quote_is_error = false});
      CsvRecord rec;
      auto got = r.read_record(rec);
      // A line that the candidate does not split into two or more fields counts neither towards
      // the average nor against consistency.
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
    // Squaring consistency makes even splits beat wide ones. Counts 3,3,3,3,2 average 2.8 with
    // consistency 0.8 and score 1.792, so a candidate giving 2 fields on all five lines wins with
    // 2.0. On a tie the candidate tried first stays.
    double score = average * consistency * consistency;
    if (average >= 2.0 && score > best_score) {
      best_score = score;
      best = cand;
    }
  }
  return best;
}

bool guess_has_header(std::string_view first_line, char delimiter) {
  for (std::string_view piece : text::split(first_line, delimiter)) {
    piece = text::trim(piece);
    // One non-empty piece that is no number is enough: "id,2024" is taken as a header, "1,2.5," is
    // not, and neither is a line of empty pieces.
    if (!piece.empty() && !number::is_float_literal(piece)) return true;
  }
  return false;
}

std::expected<void, std::string> check_csv_structure(CsvReader& r) {
  CsvRecord rec;
  std::size_t total = 0, expected = 0, inconsistent = 0;
  while (total < 100) {
    auto got = r.read_record(rec);
    if (!got) return std::unexpected("Parse error at line " + std::to_string(total + 1) + ": " + got.error());
    if (!*got) break;
    ++total;
    if (total == 1) {
      // The first data record sets the width the others are measured against, not the header
      // record.
      expected = rec.size();
      continue;
    }
    // One field more or less is tolerated: with 5 expected, 4 to 6 pass, and 3 or 7 count as
    // inconsistent. Adding on the left avoids an unsigned wrap when `expected` is 0.
    if (rec.size() + 1 < expected || rec.size() > expected + 1) ++inconsistent;
  }
  if (total == 0) return std::unexpected(std::string("No valid CSV records found"));
  // The division is a whole-number one: of 100 records 20 may differ and 21 fail, while with fewer
  // than 5 records a single one fails.
  if (inconsistent > total / 5)
    return std::unexpected("Too many lines with inconsistent field counts. Expected around " +
                           std::to_string(expected) + " fields, but " + std::to_string(inconsistent) + " out of " +
                           std::to_string(total) + " lines had different counts");
  return {};
}

namespace {

// Bytes already read from a source, then the rest of the source.
class PrefixedReader final : public ByteReader {
 public:
  // `prefix` is only viewed, so its text must outlive this reader; `rest` is owned.
  PrefixedReader(std::string_view prefix, std::unique_ptr<ByteReader> rest) : prefix_(prefix), rest_(std::move(rest)) {}
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    if (prefix_.empty()) return rest_->read(dst, cap);
    // May return less than `cap` where the prefix runs out; the next call goes on with `rest_`.
    const std::size_t n = std::min(cap, prefix_.size());
    std::copy_n(prefix_.data(), n, dst);
    prefix_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view prefix_;
  std::unique_ptr<ByteReader> rest_;
};

// The decoded text of the first `lines` lines, at most about `limit` bytes of it.
std::expected<std::string, std::string> read_head(ByteReader& r, std::size_t lines, std::size_t limit) {
  std::string head;
  std::size_t feeds = 0;
  char buf[65536];
  // Both bounds are tested between reads, so the result can run past either by up to one buffer.
  // Those extra bytes must stay in the result, because they are already gone from `r`.
  while (feeds < lines && head.size() < limit) {
    auto n = r.read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    feeds += static_cast<std::size_t>(std::count(buf, buf + *n, '\n'));
    head.append(buf, *n);
  }
  return head;
}

}  // namespace

// The file is streamed: memory stays within the bound of one record whatever the file's size.
// The line count comes from the pass that settles the encoding (a second decoding pass for a
// file with a byte-order mark); the delimiter and header guesses read the first five lines, and
// the structure check the header and up to 100 records.
records::FileValidationResult validate_csv_file(const std::filesystem::path& path,
                                                const std::optional<std::string>& delimiter, env::Env& env) {
  records::FileValidationResult out;
  if (!env.stat(path)) {
    out.error = "File does not exist";
    return out;
  }
  if (auto accepted = check_csv_source(path, env); !accepted) {
    out.error = std::move(accepted.error());
    return out;
  }
  std::optional<RawLineFeeds> feeds;
  auto reader = open_transcoding_reader(path, env, &feeds, 1, 0);
  if (!reader) {
    out.error = "Failed to read file: " + reader.error();
    return out;
  }
  out.detected_encoding = (*reader)->plan().label;
  auto head = read_head(**reader, 5, kMaxCsvRecordBytes);
  if (!head) {
    // Drops the encoding set just above, so that a failed read reports only its error.
    out.detected_encoding.reset();
    out.error = "Failed to read file: " + head.error();
    return out;
  }
  if (head->empty()) {
    out.error = "File is empty";
    return out;
  }
  char delim = ',';
  if (!delimiter) {
    delim = detect_csv_delimiter(*head);
  } else {
    auto byte = delimiter_byte(delimiter);
    if (!byte) {
      out.error = byte.error();
      return out;
    }
    delim = *byte;
  }
  out.detected_delimiter = std::string(1, delim);
  // `front()` needs at least one line, which the empty-head return above guarantees.
  out.has_header = guess_has_header(first_lines(*head, 1).front(), delim);

  // Replays the head before the rest of the stream. `head` must outlive `csv`, which reads through
  // a view of it, and `reader` is empty after the move.
  CsvReader csv(std::make_unique<PrefixedReader>(*head, std::move(*reader)),
                CsvOptions{.delimiter = delim,
                           .has_headers = true,
                           .buffer_size = 65536,
                           .source_name = csv_source_name(path.string())});
  // The outcome is held back until the lines are counted, so a file that fails here still reports
  // its estimated rows.
  const auto structure = check_csv_structure(csv);

  if (feeds) {
    // A last line without a line feed adds one: "a\nb" has one feed and gives 2, as does "a\nb\n".
    // The header line is counted too.
    out.estimated_rows = feeds->count + (feeds->any && !feeds->ends_with_feed ? 1 : 0);
  } else {
    auto lines = count_csv_lines(path.string(), env);
    if (!lines) {
      // A fresh result leaves out the encoding, delimiter and header guess already stored in
      // `out`.
      records::FileValidationResult failed;
      failed.error = "Failed to read file: " + lines.error();
      return failed;
    }
    out.estimated_rows = *lines;
  }
  if (!structure) {
    out.error = "CSV structure validation failed: " + structure.error();
    return out;
  }
  out.is_valid = true;
  return out;
}

}  // namespace kv::sources
