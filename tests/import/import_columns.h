// The column records the import suites describe their files with.
#pragma once

#include <optional>
#include <string>

#include "records/csv_import_records.h"

namespace kv::test {

inline records::CsvColumn col(std::string name, std::string type, bool nullable = true,
                              std::optional<std::string> format = std::nullopt) {
  records::CsvColumn c;
  c.name = std::move(name), c.type = std::move(type), c.nullable = nullable, c.format = std::move(format);
  return c;
}

}  // namespace kv::test
