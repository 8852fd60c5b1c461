// What an export writes for each protected value, and the row assembly of the database export:
// the CSV field texts and NDJSON values of hashed, placeholder, blank and generalised cells, the
// typed NDJSON value of a plain cell, the text of a worksheet cell, and row blocks converted on the
// data-parallel pool (order kept; a block with a failing row writes nothing).
// The cell functions are pure and may run on any thread; a row block belongs to one export task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "crypto/cell_cipher.h"
#include "files/env/staged_output.h"
#include "sources/csv_writer.h"
#include "protect/pseudonymiser.h"
#include "records/column_config.h"
#include "sources/workbook/cell.h"

namespace kv::protect {

struct CellFlags {
  std::uint8_t has_valid_field = 0;        // nhs_number columns
  std::uint8_t has_placeholder_field = 0;  // nhs_number and patient_id columns
  std::uint8_t is_placeholder = 0;
  std::uint8_t validity = 2;  // 0 invalid, 1 valid, 2 none
};

struct CellFields {
  std::string hash;    // 64 hex digits, or empty
  std::string source;  // the text to seal, or empty
  CellFlags flags;
};

// Hash text, text to seal and flags of one pseudonymised value.
CellFields protected_cell_fields(const records::ColumnConfig& column, const ProtectedValue& value,
                                 std::string_view source);

// "" for ""; the sealed text; or the failure ("Encryption failed: …" / no cipher configured).
std::expected<std::string, std::string> encrypt_value_or_fail(std::string_view text, const crypto::CellCipher* cipher);

// Appends the `valid` text and then the `placeholder` text, each only when the column has it.
void validity_flag_cells(const CellFlags& flags, std::vector<std::string>& out);

json::Value ndjson_placeholder_object(bool encrypted);
json::Value ndjson_protected_object(const CellFlags& flags, std::string_view hash, std::string_view token,
                                    std::optional<std::string> encrypted);

// The NDJSON value of a plain cell under its column type: null for "", numbers, booleans, ISO date
// texts where the text reads as such, else the text itself.
json::Value json_value_for_column(records::ColumnType type, std::string_view text,
                                  const std::optional<std::string>& date_locale);

// A worksheet cell's text in an export.
std::string excel_cell_text(const workbook::Cell& cell);

// One cell of a database CSV row before conversion.
struct ProtectedCell {
  enum Form : std::uint8_t { Text, GeneralisedEncrypted, HashedEncrypted, Hashed } form = Text;
  std::string text;    // plain text, generalised text or hash
  std::string source;  // text to seal (GeneralisedEncrypted, HashedEncrypted)
  CellFlags flags;     // Hashed forms
};

// One cell of a database NDJSON row before conversion.
struct NdjsonCell {
  enum Kind : std::uint8_t { Plain, Generalised, GeneralisedEncrypted, HashedEncrypted, Hashed } kind = Plain;
  std::string name;    // output name
  std::string text;    // plain text, generalised text or hash
  std::string source;  // text to seal; empty unless the value was hashed (or generalised and not blank)
  records::ColumnType type = records::ColumnType::String;
  bool blank = false;  // generalised: the trimmed source text was empty
  CellFlags flags;
};

using CsvRow = std::vector<ProtectedCell>;
using NdjsonRow = std::vector<NdjsonCell>;

// Hashes (counting the value) or generalises one source text of a protected column. A missing
// value is passed as "". Fails only with the pseudonymiser's failure text.
std::expected<ProtectedCell, std::string> protect_cell(const records::ColumnConfig& column, std::string_view source,
                                                       const Pseudonymiser& pseudonymiser,
                                                       const std::optional<std::string>& date_locale, bool encrypted);
std::expected<NdjsonCell, std::string> protect_cell_ndjson(const records::ColumnConfig& column, std::string_view source,
                                                           const Pseudonymiser& pseudonymiser,
                                                           const std::optional<std::string>& date_locale,
                                                           bool encrypted);

// The derived period cells of one output row, in output order.
using PeriodExpansion = std::vector<std::pair<std::string, std::string>>;

template <class Row>
struct RowBlock {
  std::vector<Row> rows;
  std::uint64_t written = 0;  // rows written by the block writers so far
};
using CsvRowBlock = RowBlock<CsvRow>;
using NdjsonRowBlock = RowBlock<NdjsonRow>;

// Rows at which the database exports convert and write a block.
inline constexpr std::size_t kRowBlockSize = 20'000;

// One row per expansion (each followed by its period cells); the row once when there are none.
void append_injected_values(CsvRowBlock& block, CsvRow row, const std::vector<PeriodExpansion>& expansions);
void write_database_ndjson_rows(NdjsonRowBlock& block, NdjsonRow row, const std::vector<PeriodExpansion>& expansions);
NdjsonRow append_period_cells(const PeriodExpansion& pairs, NdjsonRow row);

// The CSV texts of one row; a sealing failure f gives "Encryption failed: f".
std::expected<std::vector<std::string>, std::string> protected_row_csv_cells(const crypto::CellCipher* cipher, const CsvRow& row);
// The row's JSON object text (keys in ascending byte order, no line end).
std::expected<std::string, std::string> protected_row_ndjson_object(const crypto::CellCipher* cipher, const NdjsonRow& row);

// Converts the block on the data-parallel pool, then writes it in row order. Any failing row: its
// failure (the first in row order), nothing written, block and count unchanged. Success empties
// the block and adds its rows to `written`.
std::expected<void, std::string> write_database_csv_block(sources::CsvWriter& writer, CsvRowBlock& block, const crypto::CellCipher* cipher);
std::expected<void, std::string> write_database_ndjson_block(files::ByteSink& out, NdjsonRowBlock& block,
                                                             const crypto::CellCipher* cipher);

}  // namespace kv::protect
