// The SQL type each column of an imported CSV file is stored in. A column keeps the number, date
// or boolean type its scan inferred only where every value of the file is stored exactly by it
// and read back as the same value; every other column is stored as text, as is every column the
// identifier detection recognises (NHS numbers, MRNs, ...) whose values look like numbers. So a
// leading zero ("000123"), an integer beyond 64 bits, a number no double holds ("1e400",
// "9007199254740993"), a date whose day and month could be read either way, a time with a
// fraction of a second or an offset, a "NULL" or "n/a" among numbers all keep their text. A
// decimal column whose values are all integers (the scan reads an empty field as text, which makes
// integers with a blank decimals) is stored as BIGINT, its blanks as NULL, with every integer
// BIGINT holds (9007199254740993 too, which no double holds). Pure except
// `storage_columns`, which reads the file (blocking; any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"
#include "records/csv_import_records.h"

namespace kv::import {

// Whether one cell, trimmed, is stored exactly in a column of `type` (with the column's date
// format, if any). A blank cell is the column's NULL and fits every type.
bool stores_exactly(std::string_view type, std::string_view cell, const std::optional<std::string>& format);

// The columns as they are stored, decided from rows given in file order (each record's fields by
// position).
class StorageTypes {
 public:
  explicit StorageTypes(std::span<const records::CsvColumn> columns);
  void add(std::span<const std::string> fields);
  std::vector<records::CsvColumn> columns() const;

 private:
  struct Check {
    bool exact = true;
    bool whole = true;                 // every value an integer BIGINT stores exactly
    bool floats = true;                // every value stored exactly by the column's scanned type
    bool order_needed = false;         // a numeric day and month that could be read the other way round
    bool order_shown = false;          // a value whose day is above 12 settles it
    std::vector<std::string> samples;  // the first 50 non-blank values, for the identifier detection
  };
  std::vector<records::CsvColumn> columns_;
  std::vector<Check> checks_;
};

// The file's columns as they are stored, from every record of the file read on `env` with
// `delimiter` (or its first `rows` records: what the scan shows). Where the file cannot be read through, the
// records before the failure decide (the import then reports the failure itself).
std::vector<records::CsvColumn> storage_columns(const records::CsvFileInfo& file, char delimiter, env::Env& env,
                                                std::optional<std::uint64_t> rows = std::nullopt);

}  // namespace kv::import
