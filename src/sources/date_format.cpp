/*
 * Finds the format of a date column by trial. Values are trimmed, blanks dropped, and the first
 * ten that pass a cheap look-alike test become samples; each candidate format is then run over the
 * samples with parse_with_format. The candidate with the highest success rate wins if it reaches
 * its own threshold, and the order of the candidate table settles ties. The locale acts only by
 * changing that order. Where nothing qualifies, the column is reported as "string" without a
 * format.
 */
#include "sources/date_format.h"

#include <array>
#include <cstdio>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "sources/datetime.h"
#include "telemetry/log.h"

namespace kv::sources {

namespace {

constexpr std::array<std::string_view, 12> kMonthTokens = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 4> kOtherTokens = {"am", "pm", "t", "z"};

// `threshold` is the least share of samples that must parse. `type` is what the caller gets to
// see, while `kind` tells the parser which fields it must insist on.
struct Candidate {
  std::string_view format;
  ParseKind kind;
  double threshold;
  std::string_view type;
};

// Derives the other fields from the format text alone. "%Y-%m-%dT%H:%M:%SZ" becomes kind Offset,
// threshold 0.7, type "datetime"; "%Y/%m/%d" becomes Date, 0.95, "date". The offset test comes
// first because formats with an offset hold "%H" too and would otherwise pass as plain DateTime.
constexpr Candidate make(std::string_view f) {
  ParseKind kind = ParseKind::Date;
  if (f.find("%z") != std::string_view::npos || (!f.empty() && f.back() == 'Z'))
    kind = ParseKind::Offset;
  else if (f.find("%H") != std::string_view::npos || f.find("%I") != std::string_view::npos)
    kind = ParseKind::DateTime;
  bool timed = f.find("%H") != std::string_view::npos || f.find("%I") != std::string_view::npos;
  return {f, kind, f.find('T') != std::string_view::npos ? 0.7 : 0.95, timed ? "datetime" : "date"};
}

// The order carries meaning: on equal success rates the earlier entry wins, so month-first dates
// beat day-first ones by default. detect_datetime_format also addresses "%d/%m/%Y" by its index,
// 16, so inserting or moving entries before it means changing the numbers there.
constexpr std::array<Candidate, 23> kStandard = {make("%Y-%m-%dT%H:%M:%S"),
                                                 make("%Y-%m-%dT%H:%M:%S%.f"),
                                                 make("%Y-%m-%dT%H:%M:%SZ"),
                                                 make("%Y-%m-%dT%H:%M:%S%.fZ"),
                                                 make("%Y-%m-%dT%H:%M:%S%z"),
                                                 make("%Y-%m-%dT%H:%M:%S%.f%z"),
                                                 make("%Y-%m-%d %H:%M:%S"),
                                                 make("%Y-%m-%d %H:%M:%S%.f"),
                                                 make("%Y-%m-%d %H:%M:%S%z"),
                                                 make("%Y-%m-%d %H:%M:%S%.f%z"),
                                                 make("%m/%d/%Y %H:%M:%S"),
                                                 make("%m/%d/%Y %I:%M:%S %p"),
                                                 make("%d/%m/%Y %H:%M:%S"),
                                                 make("%d/%m/%Y %I:%M:%S %p"),
                                                 make("%Y-%m-%d"),
                                                 make("%m/%d/%Y"),
                                                 make("%d/%m/%Y"),
                                                 make("%d-%m-%Y"),
                                                 make("%Y/%m/%d"),
                                                 make("%b %d, %Y"),
                                                 make("%B %d, %Y"),
                                                 make("%d %b %Y"),
                                                 make("%d %B %Y")};

std::string percent(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", rate * 100.0);
  return buf;
}

}  // namespace

DateOrder parse_date_locale(const std::optional<std::string>& locale) {
  if (!locale) return DateOrder::Undecided;
  const std::string& l = *locale;
  if (l == "dmy" || l == "uk" || l == "gb") return DateOrder::DayFirst;
  if (l == "mdy" || l == "us" || l == "us_eastern" || l == "us_central" || l == "us_pacific")
    return DateOrder::MonthFirst;
  return DateOrder::Undecided;
}

// A filter made of successive refusals: length, foreign words, separators, then digit runs.
// "2024-01-15" passes with three digit runs, one of them four long; "5-Jan-24" passes with two
// runs and a month token; "12.50 kg" fails because "kg" holds no date token.
bool looks_like_date(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.size() < 6) return false;
  std::size_t ascii_digits = 0;
  for (char c : t)
    if (c >= '0' && c <= '9') ++ascii_digits;
  // Six bytes that start with their only letter and hold fewer than five digits are refused, such
  // as "T12:34".
  if (t.size() == 6) {
    std::size_t i = 0, letters = 0;
    bool first_letter = false;
    for (bool first = true; i < t.size(); first = false) {
      char32_t c = utf8::next(t, i);
      bool letter = text::is_alphabetic(c);
      if (first) first_letter = letter;
      letters += letter;
    }
    if (first_letter && letters == 1 && ascii_digits < 5) return false;
  }
  std::string low = text::to_lower(t);
  // Every run of letters and digits that holds a letter must hold a date token.
  for (std::size_t i = 0; i < low.size();) {
    std::size_t run_start = i;
    bool has_letter = false;
    std::size_t j = i;
    while (j < low.size()) {
      std::size_t k = j;
      char32_t c = utf8::next(low, k);
      if (!text::is_alphanumeric(c)) break;
      has_letter = has_letter || text::is_alphabetic(c);
      j = k;
    }
    // `j` has not moved, so the character is neither letter nor digit. `i` must step over it as a
    // whole UTF-8 character, or the loop would not advance.
    if (j == run_start) {  // a separator
      utf8::next(low, i);
      continue;
    }
    if (has_letter) {
      std::string_view run = std::string_view(low).substr(run_start, j - run_start);
      bool token = false;
      // Tokens are searched inside the run, not compared with it, because letters and digits stick
      // together: "2024-01-15T10:30:00Z" yields the runs "15t10" and "00z".
      for (auto m : kMonthTokens) token = token || run.find(m) != std::string_view::npos;
      for (auto m : kOtherTokens) token = token || run.find(m) != std::string_view::npos;
      if (!token) return false;
    }
    i = j;
  }
  if (t.find_first_of("-/.:") == std::string_view::npos) return false;
  std::size_t runs = 0;
  bool four = false;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] >= '0' && t[i] <= '9') {
      std::size_t j = i;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      ++runs;
      // Exactly four digits, as in a written-out year; "20240115" is one run of eight and does not
      // count.
      four = four || j - i == 4;
      i = j;
    } else {
      ++i;
    }
  }
  if (runs < 2) return false;
  // Without a four-digit run, only a month token can still make it a date.
  if (ascii_digits > 3 && four) return true;
  for (auto m : kMonthTokens)
    if (low.find(m) != std::string::npos) return true;
  return false;
}

std::vector<std::string_view> non_blank_values(std::span<const std::string_view> values) {
  std::vector<std::string_view> out;
  for (auto v : values)
    if (auto t = text::trim(v); !t.empty()) out.push_back(t);
  return out;
}

// The samples keep the spelling and blanks of the values given; trimming in looks_like_date serves
// the test alone.
std::vector<std::string_view> date_like_samples(std::span<const std::string_view> values, std::size_t n) {
  std::vector<std::string_view> out;
  for (auto v : values) {
    if (out.size() >= n) break;
    if (looks_like_date(v)) out.push_back(v);
  }
  return out;
}

DetectedFormat detect_datetime_format(std::span<const std::string_view> values, std::string_view column,
                                      const std::optional<std::string>& locale) {
  std::vector<const Candidate*> list;
  for (const auto& c : kStandard) list.push_back(&c);
  // Month-first and undecided locales both leave the table's order as it is, since "%m/%d/%Y"
  // already stands before "%d/%m/%Y".
  if (parse_date_locale(locale) == DateOrder::DayFirst) {
    // "%d/%m/%Y" moves up to 14th place.
    const Candidate* dmy = list[16];
    // Position 13 lies before the erased entry, so erasing does not shift it. The list holds
    // pointers into the constant table, and `dmy` stays valid throughout.
    list.erase(list.begin() + 16);
    list.insert(list.begin() + 13, dmy);
  }
  // Trimming here matters to the trial below: parse_with_format matches the whole text and would
  // refuse a value with blanks around it.
  const std::vector<std::string_view> non_empty = non_blank_values(values);
  if (non_empty.empty()) {
    telemetry::debug_log([&] {
      return "Column '" + std::string(column) + "': All values are empty/null - cannot detect datetime format";
    });
    return {"string", std::nullopt};
  }
  const std::vector<std::string_view> samples = date_like_samples(non_empty, 10);
  if (samples.empty()) {
    telemetry::debug_log([&] {
      return "Column '" + std::string(column) + "': No datetime-like values found in " +
             std::to_string(non_empty.size()) + " non-empty samples";
    });
    return {"string", std::nullopt};
  }
  telemetry::debug_log([&] {
    return "🔍 DEBUG: Column '" + std::string(column) + "' - Validating datetime formats for " +
           std::to_string(samples.size()) + " non-empty datetime-like samples (filtered from " +
           std::to_string(values.size()) + " total values)";
  });
  telemetry::debug_log([&] {
    return "🔍 DEBUG: Column '" + std::string(column) + "' - testing " +
           std::to_string(std::min<std::size_t>(samples.size(), 3)) + " sample values";
  });
  const Candidate* best = nullptr;
  double best_rate = 0;
  for (const Candidate* c : list) {
    std::size_t ok = 0;
    for (auto s : samples) ok += parse_with_format(s, c->format, c->kind).has_value();
    // With at most ten samples, a threshold of 0.95 means that all must parse, since 9 of 10 is
    // 0.9; a threshold of 0.7 is met by 7 of 10. `samples` is not empty here, so the division is
    // sound.
    double rate = static_cast<double>(ok) / static_cast<double>(samples.size());
    if (ok > 0)
      telemetry::debug_log([&] {
        return "🔍 DEBUG: Format '" + std::string(c->format) + "' succeeded on " + std::to_string(ok) + "/" +
               std::to_string(samples.size()) + " samples (" + percent(rate) + "%)";
      });
    // Strictly greater keeps the earlier format on a tie. "03/04/2024" parses both ways at rate 1,
    // so the order of the list decides; a single "13/04/2024" among the samples pulls the
    // month-first format below 0.95.
    if (rate >= c->threshold && rate > best_rate) {
      best = c;
      best_rate = rate;
    }
  }
  if (best) {
    telemetry::debug_log([&] {
      return "✅ Column '" + std::string(column) + "': Detected " + std::string(best->type) + " format '" +
             std::string(best->format) + "' with " + percent(best_rate) + "% success rate on " +
             std::to_string(samples.size()) + " datetime-like samples (nulls excluded)";
    });
    return {std::string(best->type), std::string(best->format)};
  }
  telemetry::debug_log([&] {
    return "⚠️ Column '" + std::string(column) +
           "': No reliable datetime format detected with sufficient success rate, falling back to string (tested " +
           std::to_string(samples.size()) + " samples)";
  });
  return {"string", std::nullopt};
}

}  // namespace kv::sources
