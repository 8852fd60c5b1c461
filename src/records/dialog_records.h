// Small request records sent beside other arguments: a file-type choice of the save dialog and
// the reference point of an Excel range. Plain values; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

enum class RangeOrigin { A1, UsedRange };

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::FileFilter> {
  static constexpr std::string_view name = "FileFilter";
  static constexpr auto fields = std::make_tuple(req("name", &kv::records::FileFilter::name),
                                                 req("extensions", &kv::records::FileFilter::extensions));
};

template <>
struct kv::rec::EnumTraits<kv::records::RangeOrigin> {
  static constexpr std::array<std::string_view, 2> names{"a1", "usedRange"};
};
