// One file of a folder listing as the page receives it: name, full path, last-write time and size.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace kv::records {

struct DirectoryEntry {
  std::string name;
  std::string path;
  std::optional<std::uint64_t> modified_ms;  // milliseconds since 1970-01-01 UTC; none before 1970
  std::uint64_t size_bytes = 0;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::DirectoryEntry> {
  using T = kv::records::DirectoryEntry;
  static constexpr std::string_view name = "DirectoryEntry";
  static constexpr auto fields =
      std::make_tuple(req("name", &T::name), req("path", &T::path), opt("modified_ms", &T::modified_ms),
                      req("size_bytes", &T::size_bytes));
};
