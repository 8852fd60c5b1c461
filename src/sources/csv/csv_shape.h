// The shape of a CSV file as every reader of it names its columns (preview, counts, validation,
// exports, decryption and the folder import alike): a header record that names no column (every
// field empty or white space, as a first line of blanks) is no header row (the CSV reader reads it
// so, `names_no_column`), and a field past the header's names is a column of its own, "Column{n}"
// with n its 1-based position. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_map.h"

namespace kv::sources {

// The names of the fields past a header's names. Where a header already has the name (in any
// letter case) the field takes the first free "Column{n}_{k}", so that no name finds two columns.
class PastHeaderNames {
 public:
  explicit PastHeaderNames(std::span<const std::string> header_names);
  std::size_t width() const { return width_; }
  // The name of the field at 0-based `position`: the header's own below `width()` is not asked.
  std::string name(std::size_t position) const;
  // The position a name past the header stands for, or none.
  std::optional<std::size_t> position(std::string_view name) const;

 private:
  bool taken(std::string_view name) const;
  std::size_t width_;
  TextSet lower_;  // the header names, lower-cased
};

// The header's names followed by the names of the fields past them, up to `width` fields.
void name_fields_past_header(std::vector<std::string>& names, std::size_t width);

}  // namespace kv::sources
