// The three telemetry records that frame an export. Any thread; no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::exporter {

using EventFields = std::vector<std::pair<std::string, std::string>>;

// "export_read_started" at info with source_type, rows and the further pairs.
void export_read_started_event(std::string_view source_type, std::uint64_t rows, const EventFields& further);
// "export_write_completed": warn when rows were skipped, else info; the output file's length.
void export_write_completed_event(std::string_view source_type, std::uint64_t output_bytes, std::uint64_t rows,
                                  std::uint64_t skipped, std::chrono::steady_clock::time_point started);
// "export_row_error" at warn, only when `skipped` (the dropped rows before this one) is a multiple
// of 1000. `kind` is "read" or "write"; `row` the 1-based input row.
// Configured columns the source lacks: a record of how many, and a warning naming them and the
// source's columns, each name cut to 100 bytes and at most 100 names of each listed (so a long
// or very wide header costs the log no more than that).
void export_columns_unresolved_event(std::span<const std::string> missing, std::span<const std::string> source_columns);
// Why an export stops before its first row: the chosen columns (`chosen`) and the columns its row
// filter reads (`filtered`) that the source lacks, each named, with the source's columns (as
// `export_columns_unresolved_event` lists them) and what to do.
std::string unfound_columns_text(std::span<const std::string> chosen, std::span<const std::string> filtered,
                                 std::span<const std::string> source_columns);

void export_row_error_event(std::string_view kind, std::uint64_t row, std::uint64_t skipped, std::string_view detail);

}  // namespace kv::exporter
