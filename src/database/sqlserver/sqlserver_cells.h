// SQL Server cells as the TDS client library hands them over (its host-order structures for
// numbers, money, dates and numerics; text already in UTF-8) → `SqlServerValue`, its JSON and
// text, and the TDS type names the column describer classifies. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "database/cell_values.h"
#include "database/session.h"

namespace kv::database {

// TDS data type codes (the protocol's numbers; the client library uses the same codes).
namespace tds {
inline constexpr std::uint32_t kNull = 31, kInt1 = 48, kBit = 50, kInt2 = 52, kInt4 = 56, kDateTim4 = 58, kFlt4 = 59,
                               kMoney = 60, kDateTime = 61, kFlt8 = 62, kMoney4 = 122, kInt8 = 127, kGuid = 36,
                               kIntN = 38, kDecimal = 55, kNumeric = 63, kBitN = 104, kDecimalN = 106, kNumericN = 108,
                               kFltN = 109, kMoneyN = 110, kDateTimN = 111, kDateN = 40, kTimeN = 41, kDateTime2N = 42,
                               kDateTimeOffsetN = 43, kChar = 47, kVarChar = 39, kBinary = 45, kVarBinary = 37,
                               kBigVarBin = 165, kBigVarChar = 167, kBigBinary = 173, kBigChar = 175, kNVarChar = 231,
                               kNChar = 239, kXml = 241, kUdt = 240, kText = 35, kImage = 34, kNText = 99,
                               kVariant = 98;
}

struct SqlServerValue {
  enum class Kind {
    Null,
    Text,
    Integer,
    Float32,
    Float64,
    Boolean,
    Decimal,
    Date,
    DateTime,
    Time,
    DateTimeOffset,
    Guid,
    Xml,
    Binary
  };
  Kind kind = Kind::Null;
  std::string text;  // Text, Decimal, Guid, Xml; the bytes of Binary
  std::int64_t integer = 0;
  double number = 0;  // Float64
  float real = 0;     // Float32
  bool boolean = false;
  CivilDateTime datetime;  // Date, DateTime, Time (time part), DateTimeOffset (local date and time)
  std::int32_t offset_seconds = 0;
};

// `wire_type` is the type the server declared, `client_type` the form the client library gives
// the bytes in.
SqlServerValue sqlserver_cell_value(std::uint32_t wire_type, std::uint32_t client_type, const Cell& cell);

// Why the cells of a column that the client library reports with `client_type` cannot be read
// exactly ("is of type sql_variant, …", "has the SQL Server data type n, …"), or none: the
// reader refuses such a column rather than guess at its bytes.
std::optional<std::string> sqlserver_unreadable_reason(std::uint32_t client_type);

// The TDS data type the server declared for a column that the client library reports with
// `client_type` (the library's own form of the bytes) and as variable-length or not: nullable
// numbers, bits, floats, money and date-times travel in their "N" forms; character data (which
// the library hands over as its one character type) is taken as nvarchar.
std::uint32_t sqlserver_wire_type(std::uint32_t client_type, bool variable_length);

// "Int4", "Intn", "NVarchar", ... for a TDS data type; "Unknown(n)" for another code.
std::string sqlserver_type_name(std::uint32_t wire_type);

// A signed 128-bit magnitude with `scale` digits after the point as exact decimal text
// (150 with scale 2 → 1.50).
std::string exact_numeric_text(bool negative, unsigned __int128 magnitude, unsigned scale);

// The preview's JSON of a value (dates and times with a blank between them), and its text in row
// filters and exports (dates as 2024-01-15T00:00:00Z, times on 1900-01-01, the fraction of a
// second where there is one in 3, 6 or 9 digits, floats in their shortest plain form, binary as
// 0x hex).
json::Value sqlserver_value_to_json(const SqlServerValue& v);
std::string database_value_text(const SqlServerValue& v);

}  // namespace kv::database
