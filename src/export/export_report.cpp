/*
 * Turns counts and column names handed in by the caller into log events and into the explanation
 * of an export that stops early. Nothing is kept between calls, so the start time and the running
 * number of skipped rows are the caller's to track. For missing columns, one function logs them
 * and another composes the explanation. Both pass the source's columns through the same shortening
 * helper, so a very wide header cannot swell either text.
 */
#include "export/export_report.h"

#include <algorithm>

#include "core/text.h"
#include "filter/header_index.h"
#include "telemetry/log.h"

namespace kv::exporter {

// The further pairs are appended after source_type and rows, in the order given; a key repeated
// there is not merged with the first two.
void export_read_started_event(std::string_view source_type, std::uint64_t rows, const EventFields& further) {
  telemetry::Fields f{{"source_type", std::string(source_type)}, {"rows", std::to_string(rows)}};
  f.insert(f.end(), further.begin(), further.end());
  telemetry::log_event(telemetry::Level::Info, "export_read_started", std::move(f));
}

void export_write_completed_event(std::string_view source_type, std::uint64_t output_bytes, std::uint64_t rows,
                                  std::uint64_t skipped, std::chrono::steady_clock::time_point started) {
  auto elapsed = std::chrono::steady_clock::now() - started;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Holds the duration at zero if `started` lies later than the clock reading taken here.
  if (ms < 0) ms = 0;
  telemetry::log_event(skipped ? telemetry::Level::Warn : telemetry::Level::Info, "export_write_completed",
                       {{"source_type", std::string(source_type)},
                        {"rows", std::to_string(rows)},
                        {"skipped", std::to_string(skipped)},
                        {"bytes", std::to_string(output_bytes)},
                        {"duration_ms", std::to_string(ms)}});
}

namespace {

// The names for a log line: each cut to 100 bytes (at a character's start) with "…", at most 100
// of them, then how many more there are.
std::string names_for_log(std::span<const std::string> names) {
  // The cap on names is also what keeps `first` within the span. With 250 names, 100 are listed
  // and " and 150 more" follows.
  constexpr std::size_t kNameBytes = 100, kNames = 100;
  std::string out = text::join(names.first(std::min(names.size(), kNames)), ", ",
                               [](const std::string& name) { return text::cut_marked(name, kNameBytes, "\u2026"); });
  if (names.size() > kNames) out += " and " + std::to_string(names.size() - kNames) + " more";
  return out;
}

}  // namespace

void export_columns_unresolved_event(std::span<const std::string> missing,
                                     std::span<const std::string> source_columns) {
  telemetry::log_event(
      telemetry::Level::Warn, "export_columns_unresolved",
      {{"missing", std::to_string(missing.size())}, {"source_columns", std::to_string(source_columns.size())}});
  std::vector<std::string> shown;
  // A name that begins with a NUL byte is put through chosen_column_text before it is logged;
  // others are shown as they are. One entry is pushed per missing name, so the "more" tail agrees
  // with the count in the event.
  for (const auto& m : missing) shown.push_back(m.starts_with('\0') ? filter::chosen_column_text(m) : m);
  telemetry::log_warning_message(std::to_string(missing.size()) +
                                 " configured column(s) are not in the source, so the export stops: " +
                                 names_for_log(shown) + ". Source has: " + names_for_log(source_columns));
}

// Expects at least one of `chosen` and `filtered` to be non-empty, since the closing clause starts
// with a comma and needs a sentence before it.
std::string unfound_columns_text(std::span<const std::string> chosen, std::span<const std::string> filtered,
                                 std::span<const std::string> source_columns) {
  // Lists at most 20 names: 25 give 20 and " and 5 more".
  const auto named = [](std::span<const std::string> names) {
    return text::join(names.first(std::min<std::size_t>(names.size(), 20)), ", ",
                      [](const std::string& n) { return filter::chosen_column_text(n); }) +
           (names.size() > 20 ? " and " + std::to_string(names.size() - 20) + " more" : "");
  };
  std::string out;
  if (!chosen.empty())
    out += (chosen.size() == 1 ? "Column " : "Columns ") + named(chosen) + (chosen.size() == 1 ? " is" : " are") +
           " not in the source";
  // Joined to the first clause with "; the" when chosen columns were also missing, otherwise it
  // opens the sentence with "The".
  if (!filtered.empty())
    out += (out.empty() ? "The" : "; the") + std::string(" row filter reads ") +
           (filtered.size() == 1 ? "column " : "columns ") + named(filtered) +
           (filtered.size() == 1 ? ", which is" : ", which are") + " not in the source";
  // The quotes are added before names_for_log cuts, so they count towards its 100 bytes per name.
  std::vector<std::string> quoted;
  for (const auto& c : source_columns) quoted.push_back("\"" + c + "\"");
  out += source_columns.empty() ? ", which has no columns" : ", whose columns are " + names_for_log(quoted);
  return out +
         ". Nothing was exported: open the data source, preview it and save its column settings again (its file or "
         "query may have changed since they were saved), then export again.";
}

// `skipped` counts the rows dropped before this one, so the first drop (0) is logged, then the
// 1001st (1000), while those between return without a record.
void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail) {
  if (skipped % 1000 != 0) return;
  telemetry::log_event(telemetry::Level::Warn, "export_row_error",
                       {{"kind", std::string(kind)},
                        {"row", std::to_string(row)},
                        {"skipped", std::to_string(skipped)},
                        {"detail", std::string(detail)}});
}

}  // namespace kv::exporter
