/*
 * Looks up the constants shared by all engines in a table indexed by the use's enum value, and
 * builds statement text from a shape in one left-to-right scan. While it substitutes fields, the
 * scan also works out where the custom query lands, so text and offset come back together. The two
 * functions share no mutable state.
 */
#include "database/source_wording.h"

namespace kv::database {

namespace {

// In the order of `SourceUse`.
constexpr UseWording kUses[] = {
    {},                                                                                             // ConnectionTest
    {},                                                                                             // TableList
    {},                                                                                             // Estimate
    {.read_only_failed = kQueryFailed, .column_guards = true, .reads_cells = true},                 // Preview
    {.read_only_failed = "Count failed: ", .count_alone = true},                                    // Count
    {.read_only_failed = kQueryFailed, .calls = true, .column_guards = true, .reads_cells = true},  // ExportCsv
    {.read_only_failed = kQueryFailed, .calls = true, .column_guards = true, .reads_cells = true},  // ExportNdjson
};

}  // namespace

// The enum value is the index, unchecked: Count is 4 and takes the fifth row, so a use added or
// moved in `SourceUse` needs the same change in `kUses`.
const UseWording& use_wording(SourceUse use) { return kUses[static_cast<int>(use)]; }

PlacedStatement fill_shape(std::string_view shape, const ShapeValues& v) {
  PlacedStatement placed;
  std::string& out = placed.text;
  for (std::size_t i = 0; i < shape.size();) {
    if (shape[i] == '{') {
      const std::size_t end = shape.find('}', i);
      const std::string_view name = shape.substr(i + 1, end - i - 1);
      // A name that matches none of those tested falls through to `v.select`, so a misspelt field
      // raises no error.
      const std::string_view value = name == "q"      ? v.q
                                     : name == "t"    ? v.t
                                     : name == "list" ? v.list
                                     : name == "w"    ? v.w
                                     : name == "n"    ? v.n
                                     : name == "cols" ? v.cols
                                                      : v.select;
      // Taken before the value is appended, while `out.size()` is still where it will start: after
      // "SELECT * FROM (" that is 15, plus the query's offset inside `q`.
      if (name == "q") placed.query_at = out.size() + v.q_query_at;
      // Without the npos test the addition would wrap round to a small, false position.
      if (name == "select" && v.select_query_at != std::string::npos) placed.query_at = out.size() + v.select_query_at;
      out += value;
      i = end + 1;
      continue;
    }
    out += shape[i++];
  }
  return placed;
}

}  // namespace kv::database
