// Checking a CSV file before it becomes a data source: its encoding, delimiter (detected unless
// given), header guess, line count and the consistency of its records' field counts.
// Blocking file reads; call from a worker thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/file_results.h"

namespace kv::sources {

// Among ",", ";", tab and "|", the delimiter whose first five lines agree best; "," by default.
char detect_csv_delimiter(std::string_view text);
// Whether the first line holds some piece that is not a number.
bool guess_has_header(std::string_view first_line, char delimiter);
// Success (empty) or the message of the first structural fault among the first 100 data records.
// `source_name` names the file in the reader's errors.
std::optional<std::string> validate_csv_structure(std::string_view text, char delimiter, std::string_view source_name = {});

records::FileValidationResult validate_csv_file(const std::filesystem::path& path, const std::optional<std::string>& delimiter);

}  // namespace kv::sources
