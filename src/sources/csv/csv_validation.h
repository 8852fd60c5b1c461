// Checking a CSV file before it becomes a data source: its encoding, delimiter (detected unless
// given), header guess, line count and the consistency of its records' field counts.
// Blocking file reads; call from a worker thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/file_results.h"
#include "sources/csv/csv_reader.h"

namespace kv::sources {

// The first `n` lines of a text; a line ends at "\n", with one "\r" before it dropped. Views into
// `text`.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n);

// Among ",", ";", tab and "|", the delimiter whose first five lines agree best; "," by default.
char detect_csv_delimiter(std::string_view text);
// Whether the first line holds some piece that is not a number.
bool guess_has_header(std::string_view first_line, char delimiter);
// Success or the message of the first structural fault among the first 100 data records of
// `reader`, opened with `has_headers` so that the header row is not one of them.
std::expected<void, std::string> check_csv_structure(CsvReader& reader);

// The file's check before it becomes a data source, read on `env`.
records::FileValidationResult validate_csv_file(const std::filesystem::path& path,
                                                const std::optional<std::string>& delimiter, env::Env& env);

}  // namespace kv::sources
