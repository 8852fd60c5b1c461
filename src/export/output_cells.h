// The one model of an output cell, shared by the file exports and the database export: a plain
// copy, a generalised value (with the sealed source value when the column is encrypted), a hashed
// value with its token, sealed source value and flags, or an injected text. The row writers
// (export/row_writers.h) turn cells into CSV fields and NDJSON members, so every export writes the
// same bytes for the same value. The cell functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "crypto/cell_cipher.h"
#include "protect/pseudonymiser.h"
#include "records/column_config.h"
#include "sources/workbook/cell.h"

namespace kv::exporter {

struct ProtectedFlags {
  std::uint8_t has_valid_field = 0;        // nhs_number columns
  std::uint8_t has_placeholder_field = 0;  // nhs_number and patient_id columns
  std::uint8_t is_placeholder = 0;
  std::uint8_t validity = 2;  // 0 invalid, 1 valid, 2 none
};

// An empty text that is a value: a database source gives the empty text of a cell that is not
// NULL as a view of this (an NDJSON line writes it ""). Every other empty text is no value (a
// NULL, an empty field of a file, a column the source lacks) and leaves its key out of an NDJSON
// line; a CSV field is empty either way.
inline constexpr char kEmptyValue[1] = "";
inline constexpr std::string_view empty_value() { return {kEmptyValue, 0}; }
inline bool is_empty_value(std::string_view text) { return text.data() == kEmptyValue; }

// A plain copy of a source text: a view of the row's field, valid while the row is being written.
struct Plain {
  std::string_view text;
  records::ColumnType column_type = records::ColumnType::String;
};
struct Generalised {
  std::string text;
  bool empty = false;
};
struct GeneralisedEncrypted {
  std::string text;
  std::string encrypted;
  bool empty = false;
};
struct HashedEncrypted {
  std::string hash;
  std::string encrypted;
  std::string token;
  ProtectedFlags flags;
  bool empty = false;
};
struct Hashed {
  std::string hash;
  std::string token;
  ProtectedFlags flags;
  bool empty = false;
};
struct Text {
  std::string text;
};
using OutputValue = std::variant<Plain, Generalised, GeneralisedEncrypted, HashedEncrypted, Hashed, Text>;

// One named value of an output row. The name is owned by the export's column plan.
struct OutputCell {
  std::string_view name;
  OutputValue value;
};
using OutputRow = std::vector<OutputCell>;

// Whether the column's protection is a generalisation (date, postcode or generic pattern).
bool is_generalising(const records::ColumnConfig& column);

// The protected cell of one source value of a protected column: generalised or pseudonymised,
// with the source value sealed when `encrypted` (the column is both imported and pseudonymised).
// A blank value counts as empty. Fails with the pseudonymiser's or the cipher's failure text.
// The cell is written over `out`, whose texts keep their buffers when it already holds a cell of
// that kind: a row's cells rebuilt in place allocate nothing once warm. On failure `out` holds
// whatever part was written.
std::expected<void, std::string> protected_output_value_into(const records::ColumnConfig& column,
                                                             std::string_view value, bool encrypted,
                                                             const protect::Pseudonymiser& pseudonymiser,
                                                             const crypto::CellCipher* cipher,
                                                             const std::optional<std::string>& date_locale,
                                                             OutputValue& out);
// The cell of a protected column the source lacks: empty, with the column's flag fields.
OutputValue missing_output_value(const records::ColumnConfig& column, bool encrypted);

// The NDJSON value of a plain cell under its column type: null for "", numbers, booleans, ISO date
// texts where the text reads as such (a fraction of a second kept in 3, 6 or 9 digits), "NaN",
// "Infinity" and "-Infinity" for a decimal that is no finite number, else the text itself. Its JSON text is appended to
// `out`, as `json::to_string` writes it, without building the value; false, with nothing appended, when the value is
// null.
bool json_value_for_column(std::string& out, records::ColumnType type, std::string_view text,
                           const std::optional<std::string>& date_locale);

// A worksheet cell's text as the sheet export reads it.
std::string excel_cell_text(const workbook::Cell& cell);

}  // namespace kv::exporter
