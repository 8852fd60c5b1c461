// Generalisation of dates, postcodes and other text for anonymised columns: a coarser text in
// place of the value, never an error (what cannot be generalised becomes empty). Pure apart from
// the one-time build of the shared postcode expression; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/column_config.h"

namespace kv::protect {

std::string generalise_value(const records::ColumnConfig& column, std::string_view value,
                             const std::optional<std::string>& date_locale);

// The locale's preferred day format: "%d/%m/%Y" (absent, "uk", "dmy"), "%m/%d/%Y" ("mdy",
// "us_eastern", "us_central", "us_pacific"), "%Y-%m-%d" for anything else.
std::string_view date_format_for_locale(const std::optional<std::string>& date_locale);

// The longest prefix made of the ASCII letters A-Z and a-z.
std::string_view leading_letters(std::string_view s);

}  // namespace kv::protect
