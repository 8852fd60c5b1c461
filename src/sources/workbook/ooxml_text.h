// Small text helpers shared by the Office Open XML readers: cell references
// ("B7" → row 6, column 1) and the _xHHHH_ escapes of stored strings. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::workbook {

struct CellRef {
  std::uint32_t row = 0;  // zero-based
  std::uint32_t col = 0;  // zero-based
};

// "AB12" → {11, 27}; "AB" alone (no row) or anything malformed → nothing.
std::optional<CellRef> parse_cell_ref(std::string_view ref);
// Replaces each _xHHHH_ escape by the character it stands for.
std::string decode_ooxml_escapes(std::string_view s);
// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void append_utf8(std::string& out, std::uint32_t cp);
// Reads an xsd:boolean ("1", "true").
inline bool xml_true(std::string_view v) { return v == "1" || v == "true"; }

}  // namespace kv::workbook
