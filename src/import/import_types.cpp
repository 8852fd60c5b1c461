// Storage types of import columns: every value checked against its column's type.
#include "import/import_types.h"

#include <algorithm>

#include "core/number.h"
#include "core/text.h"
#include "import/row_loop.h"
#include "sources/datetime.h"
#include "sources/identifier_columns.h"

namespace kv::import {

namespace {

using sources::has_leading_zero;

bool exact_integer(std::string_view t) {
  if (t.empty() || t[0] == '+' || has_leading_zero(t) || t == "-0") return false;
  return number::parse_int64(t).has_value();
}

// A finite double whose shortest text denotes the same decimal number as the cell.
bool exact_float(std::string_view t) {
  if (t.empty() || t[0] == '+' || has_leading_zero(t)) return false;
  return number::parse_exact_double(t).has_value();
}

bool exact_boolean(std::string_view t) {
  const std::string l = text::to_lower(t);
  return l == "1" || l == "0" || l == "true" || l == "false" || l == "yes" || l == "no";
}

// A format whose numeric day and month could be swapped by a reader of the other order.
bool day_month_ambiguous(std::string_view f) {
  return f.find("%d") != std::string_view::npos && f.find("%m") != std::string_view::npos && !f.starts_with("%Y");
}

// The date and time a cell is stored as, when DATE or DATETIME holds it exactly: read with the
// column's format, whole seconds, no offset (which would be dropped), within the type's years;
// a date column takes no time of day.
std::optional<sources::DateTime> exact_date(std::string_view type, std::string_view t,
                                            const std::optional<std::string>& format) {
  if (!format || format->find("%z") != std::string::npos || format->ends_with('Z')) return std::nullopt;
  auto dt = sources::parse_with_format(t, *format, sources::ParseKind::DateTime);
  if (!dt) dt = sources::parse_with_format(t, *format, sources::ParseKind::Date);
  if (!dt || dt->nanosecond != 0) return std::nullopt;
  if (type == "date") {
    if (dt->hour || dt->minute || dt->second) return std::nullopt;
    if (dt->year < 1 || dt->year > 9999) return std::nullopt;
  } else if (dt->year < 1753 || dt->year > 9999) {
    return std::nullopt;
  }
  return dt;
}

bool numeric_type(std::string_view type) { return type == "integer" || type == "decimal" || type == "number"; }
bool stored_typed(std::string_view type) {
  return numeric_type(type) || type == "boolean" || type == "date" || type == "datetime";
}

}  // namespace

bool stores_exactly(std::string_view type, std::string_view cell, const std::optional<std::string>& format) {
  const std::string_view t = text::trim(cell);
  if (t.empty() || !stored_typed(type)) return true;
  if (type == "integer") return exact_integer(t);
  if (type == "decimal" || type == "number") return exact_float(t);
  if (type == "boolean") return exact_boolean(t);
  return exact_date(type, t, format).has_value();
}

StorageTypes::StorageTypes(std::span<const records::CsvColumn> columns)
    : columns_(columns.begin(), columns.end()), checks_(columns.size()) {
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    const auto& c = columns_[j];
    checks_[j].order_needed = (c.type == "date" || c.type == "datetime") && c.format && day_month_ambiguous(*c.format);
  }
}

void StorageTypes::add(std::span<const std::string> fields) {
  for (std::size_t j = 0; j < fields.size() && j < columns_.size(); ++j) {
    const std::string_view t = text::trim(fields[j]);
    if (t.empty()) continue;
    Check& k = checks_[j];
    if (k.samples.size() < 50) k.samples.emplace_back(t);
    if (!k.exact) continue;
    const auto& c = columns_[j];
    if (c.type == "date" || c.type == "datetime") {
      const auto dt = exact_date(c.type, t, c.format);
      k.exact = dt.has_value();
      k.order_shown = k.order_shown || (dt && dt->day > 12);
    } else if (numeric_type(c.type)) {
      // A column of integers that BIGINT holds is stored as BIGINT whichever numeric type its scan
      // gave (with a blank, integers arrive as decimals): one past 2^53 that no double holds stays.
      k.whole = k.whole && exact_integer(t);
      k.floats = k.floats && stores_exactly(c.type, t, c.format);
      k.exact = k.whole || k.floats;
    } else {
      k.exact = stores_exactly(c.type, t, c.format);
    }
  }
}

std::vector<records::CsvColumn> StorageTypes::columns() const {
  std::vector<records::CsvColumn> out = columns_;
  for (std::size_t j = 0; j < out.size(); ++j) {
    auto& c = out[j];
    if (!stored_typed(c.type)) continue;
    const Check& k = checks_[j];
    bool text = !k.exact || (k.order_needed && !k.order_shown);
    if (!text && numeric_type(c.type)) {
      const std::vector<std::string_view> samples(k.samples.begin(), k.samples.end());
      text = sources::is_code_column(c.name, samples);
    }
    if (text) {
      c.type = "string";
      c.format.reset();
    } else if (numeric_type(c.type) && k.whole && !k.samples.empty()) {
      c.type = "integer";
    }
  }
  return out;
}

namespace {

class TypeCheck final : public BatchWriter {
 public:
  TypeCheck(StorageTypes& types, bool whole) : types_(types), whole_(whole) {}
  std::expected<bool, std::string> full(RawBatch& batch, std::uint64_t) override {
    take(batch);
    return whole_;
  }
  std::expected<void, std::string> last(RawBatch& batch) override {
    take(batch);
    return {};
  }

 private:
  void take(RawBatch& batch) {
    for (const auto& row : batch) types_.add(row);
    batch.clear();
  }
  StorageTypes& types_;
  bool whole_;
};

}  // namespace

std::vector<records::CsvColumn> storage_columns(const records::CsvFileInfo& file, char delimiter, env::Env& env,
                                                std::optional<std::uint64_t> rows) {
  StorageTypes types(file.columns);
  TypeCheck check(types, !rows);
  const std::size_t batch = rows ? static_cast<std::size_t>(std::max<std::uint64_t>(*rows, 1)) : 4096;
  (void)read_import_rows(RowLoopInput{env, file.file_path, file.file_name, delimiter, file.columns.size(), batch},
                         check);
  return types.columns();
}

}  // namespace kv::import
