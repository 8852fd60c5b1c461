// Columns and cell values of the TDS stand-in: the SQL Server types it speaks, a column type
// parsed from its SQL text ("nvarchar(50)", "decimal(10,2)"), one cell value, and the conversion
// of a value into a column's type with SQL Server's error numbers and texts. Plain values; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test::tds {

enum class SqlType : std::uint8_t {
  Bit,
  TinyInt,
  SmallInt,
  Int,
  BigInt,
  Real,
  Float,
  Decimal,
  Numeric,
  Money,
  SmallMoney,
  Date,
  Time,
  DateTime,
  SmallDateTime,
  DateTime2,
  DateTimeOffset,
  Char,
  VarChar,
  NChar,
  NVarChar,
  Text,
  NText,
  Binary,
  VarBinary,
  Image,
  UniqueIdentifier,
  Xml,
  SqlVariant,
  Udt,
};

inline constexpr std::int32_t kMax = -1;  // `length` of the (max) forms

// A server message: what ERROR and INFO tokens carry.
struct ServerMessage {
  std::int32_t number = 50000;
  std::string text;
  std::uint8_t severity = 16;  // the token's class; 11 and above are errors
  std::uint8_t state = 1;
  std::string procedure;
  std::int32_t line = 1;
};

// A message with SQL Server's number and text; severity 16 (an error) unless said otherwise.
ServerMessage server_error(std::int32_t number, std::string text, std::uint8_t severity = 16);

struct Column {
  std::string name;
  SqlType type = SqlType::Int;
  std::int32_t length = 0;     // characters (char types) or bytes (binary types); kMax for (max)
  std::uint8_t precision = 0;  // decimal and numeric
  std::uint8_t scale = 0;      // decimal and numeric; fraction digits of time, datetime2, datetimeoffset
  bool nullable = true;
  bool identity = false;  // numbered by the table store; never written by inserts
  std::string udt_name;   // geometry, geography or hierarchyid

  Column() = default;
  // The column of a type as CREATE TABLE writes it, letter case ignored: "int", "nvarchar(50)",
  // "varchar(max)", "decimal(10,2)", "datetime2(3)", "geometry". Throws std::invalid_argument
  // for a type it does not know (scripts are written by tests, so that is a test's own fault).
  Column(std::string name, std::string_view sql_type, bool nullable = true);

  // The type as SQL text, lower case: "nvarchar(50)", "decimal(10,2)", "varchar(max)".
  std::string type_text() const;
  bool is_max() const { return length == kMax; }
};

// `Column(name, sql_type)` without throwing: the error is SQL Server's text for an unknown type.
std::expected<Column, std::string> make_column(std::string name, std::string_view sql_type);

// One cell. Scripts mostly give text, read by the column's type when the value is sent:
// "42", "12.50", "2024-01-15 10:30:45.1234567", "2024-01-15 10:30:00 +01:00", "0x0a1b",
// "6f9619ff-8b86-d011-b42d-00c04fc964ff". Values read from clients, and values kept in tables,
// are typed (integer, float, decimal, date, ...).
class Value {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Text,
    Int,
    Float,
    Bool,
    Bytes,
    Decimal,
    Date,
    Time,
    DateTime,
    DateTimeOffset,
    Guid
  };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(const char* text) : kind_(Kind::Text), s_(text) {}
  Value(std::string text) : kind_(Kind::Text), s_(std::move(text)) {}
  Value(std::string_view text) : kind_(Kind::Text), s_(text) {}
  Value(int v) : kind_(Kind::Int), n_(v) {}
  Value(long v) : kind_(Kind::Int), n_(v) {}
  Value(long long v) : kind_(Kind::Int), n_(v) {}
  Value(double v) : kind_(Kind::Float), f_(v) {}
  Value(bool v) : kind_(Kind::Bool), n_(v ? 1 : 0) {}

  static Value bytes(std::string raw);
  // An exact number: `unscaled` × 10^-scale.
  static Value decimal(__int128 unscaled, std::uint8_t scale);
  // Days counted from 0001-01-01; time of day in 100-nanosecond ticks.
  static Value date(std::int32_t days);
  static Value time(std::int64_t ticks);
  static Value datetime(std::int32_t days, std::int64_t ticks);
  // The local date and time, and the offset from UTC in minutes.
  static Value datetimeoffset(std::int32_t days, std::int64_t ticks, std::int16_t offset_minutes);
  // The identifier's 16 bytes in text order (the order of its 36-character form).
  static Value guid(const std::array<std::uint8_t, 16>& bytes);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  const std::string& text() const { return s_; }                          // Text; the bytes of Bytes; 16 bytes of Guid
  std::int64_t integer() const { return static_cast<std::int64_t>(n_); }  // Int and Bool
  double real() const { return f_; }
  __int128 unscaled() const { return n_; }       // Decimal
  std::uint8_t scale() const { return scale_; }  // Decimal
  std::int32_t days() const { return days_; }    // Date, DateTime, DateTimeOffset
  std::int64_t ticks() const { return ticks_; }  // Time, DateTime, DateTimeOffset
  std::int16_t offset_minutes() const { return offset_; }

  // The value's text, which tests compare kept rows against: NULL is "NULL"; integers and bits in
  // decimal; floats in their shortest exact form; decimals with their scale ("1.50"); dates
  // "2024-01-15"; times and date-times with the fraction they hold and no trailing zeros
  // ("10:30:45.1234567", "2024-01-15 10:30:00"); offsets as "+01:00"; bytes "0x0a1b";
  // identifiers in upper case, as SQL Server shows them.
  std::string str() const;

  bool operator==(const Value&) const = default;

 private:
  Kind kind_ = Kind::Null;
  std::string s_;
  __int128 n_ = 0;
  double f_ = 0;
  std::int32_t days_ = 0;
  std::int64_t ticks_ = 0;
  std::int16_t offset_ = 0;
  std::uint8_t scale_ = 0;
};

using Row = std::vector<Value>;

// `value` in the type of `column`, as SQL Server converts on INSERT or in a result: texts are
// parsed, numbers range-checked and rounded to the column's scale, date-times rounded to the
// column's precision (datetime to 1/300 s), varchar texts put through the collation's code page,
// too-long texts and bytes refused. NULL stays NULL (nullability is the table's business).
// Failure: SQL Server's message (number and text) for the conversion.
std::expected<Value, ServerMessage> convert(const Value& value, const Column& column);

// The base type of a sql_variant holding `v`, as the stand-in sends it: "int" or "bigint", "bit",
// "float", "numeric", "date", "time", "datetime2", "datetimeoffset", "uniqueidentifier",
// "varbinary", "nvarchar".
std::string variant_base_type(const Value& v);

// `v`, a value of `type` (its column, or a sql_variant's base type as a column), as SQL Server's
// CONVERT(NVARCHAR(MAX), v, style) writes it. Style 0, the default: integers and numerics exact
// with their scale, bit 1 or 0, float and real in at most 6 significant digits ("3.14159",
// "1e+006"), money and smallmoney rounded to two decimals, datetime and smalldatetime as
// "Apr  1 2024 12:00PM", date "2024-01-15", time, datetime2 and datetimeoffset with as many
// fraction digits as their scale ("10:30:45.1234567", "... +01:00"), identifiers in upper case,
// binary bytes read as UTF-16 characters, character data as it is. Style 1: binary as "0x" and
// upper-case hex digits. Style 2: money with four decimals. Style 3: float in 17 significant
// digits, real in 9 ("3.1415926535897931E+0"). Styles 120 and 121: datetime and smalldatetime as
// "2024-04-01 12:00:00" and "2024-04-01 12:00:00.997". Another style for the value's type fails
// with SQL Server's error 281.
std::expected<std::string, ServerMessage> nvarchar_text(const Value& v, const Column& type, int style);

// Calendar helpers used by the encoders and by tests building values.
std::int32_t days_from_civil(int y, int m, int d);  // days since 0001-01-01
void civil_from_days(std::int32_t days, int& y, int& m, int& d);
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
inline constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

}  // namespace kv::test::tds
