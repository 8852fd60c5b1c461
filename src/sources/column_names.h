// The names the program makes for columns, one family: every name a column is given that is not
// its source's own text is made here, by the header index's naming of a source's columns
// (filter::unique_header_names), a CSV file's fields past its header (csv/csv_shape.h), a
// worksheet's columns under no header (workbook/column_window.h) and the export's output names
// (protect/output_columns.h). Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::sources {

// "{name}_{k}": a name made unique by a suffix (k from 1).
std::string suffixed_name(std::string_view name, std::size_t k);

// A column without a name of its own, by its 0-based `position`: "Column{n}" (n = position + 1),
// or, where `taken` says that name is not free, the first free "Column{n}_{k}".
std::string position_name(std::size_t position, const std::function<bool(std::string_view)>& taken);

// The 0-based position a name of `position_name`'s form ("Column{n}", "Column{n}_…") is made
// for, or none for any other name; the suffix is not read.
std::optional<std::size_t> position_named(std::string_view name);

// A worksheet column without a header, by its column letters: "Column_{letters}".
std::string letters_name(std::string_view letters);

}  // namespace kv::sources
