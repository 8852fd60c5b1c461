#include "export/row_writers.h"

#include <algorithm>
#include <numeric>

#include "core/json.h"
#include "sources/csv_writer.h"

namespace kv::exporter {
namespace {

constexpr std::string_view kTrue = "true", kFalse = "false";

// Where a protected cell's texts come from, they never need CSV quotes or JSON escapes: hashes are
// hexadecimal digits, tokens Crockford base-32 with a hyphen, sealed values Base64, flags "true"
// and "false". They are written as they are, without a scan.

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// `"text"` for a text that needs no JSON escapes.
void append_known_string(std::string& out, std::string_view text) {
  out += '"';
  out += text;
  out += '"';
}

void append_protected(std::string& out, const ProtectedFlags& f, std::string_view hash, std::string_view token,
                      const std::string* encrypted) {
  if (f.is_placeholder) {
    out += encrypted ? R"({"anonymized":null,"encrypted":null,"hash":null,"placeholder":true})"
                     : R"({"anonymized":null,"hash":null,"placeholder":true})";
    return;
  }
  out += "{\"anonymized\":";
  append_known_string(out, token);
  if (encrypted) {
    out += ",\"encrypted\":";
    append_known_string(out, *encrypted);
  }
  out += ",\"hash\":";
  append_known_string(out, hash);
  if (f.has_valid_field && f.validity != 2) out += f.validity == 1 ? ",\"valid\":true" : ",\"valid\":false";
  out += '}';
}

// Appends `"name":value` (with a leading comma unless first); false when the cell adds no key.
// `quoted_key`, when not empty, is the cell's `"name":` already written as JSON.
bool append_member(std::string& out, bool first, const OutputCell& cell, std::string_view quoted_key,
                   const std::optional<std::string>& locale) {
  const std::size_t mark = out.size();
  auto key = [&] {
    if (!first) out += ',';
    if (!quoted_key.empty()) {
      out += quoted_key;
      return;
    }
    json::append_string(out, cell.name);
    out += ':';
  };
  bool added = std::visit(
      Overload{
          [&](const Plain& v) {
            if (v.text.empty()) return false;
            if (v.column_type == records::ColumnType::String) {
              key();
              json::append_string(out, v.text);
              return true;
            }
            key();
            return append_json_for_column(out, v.column_type, v.text, locale);
          },
          [&](const Generalised& v) {
            if (v.empty) return false;
            key();
            out += "{\"anonymized\":";
            json::append_string(out, v.text);
            out += '}';
            return true;
          },
          [&](const GeneralisedEncrypted& v) {
            if (v.empty) return false;
            key();
            out += "{\"anonymized\":";
            json::append_string(out, v.text);
            out += ",\"encrypted\":";
            json::append_string(out, v.encrypted);
            out += '}';
            return true;
          },
          [&](const HashedEncrypted& v) {
            if (!v.flags.is_placeholder && v.empty) return false;
            key();
            append_protected(out, v.flags, v.hash, v.token, &v.encrypted);
            return true;
          },
          [&](const Hashed& v) {
            if (!v.flags.is_placeholder && v.empty) return false;
            key();
            append_protected(out, v.flags, v.hash, v.token, nullptr);
            return true;
          },
          [&](const Text& v) {
            key();
            json::append_string(out, v.text);
            return true;
          }},
      cell.value);
  if (!added) out.resize(mark);
  return added;
}

// Calls `scanned(field)` for each CSV field of the row that may need quoting and `known(field)` for
// each that never does, in header order.
template <class Scanned, class Known>
void for_each_csv_field(const OutputRow& cells, Scanned&& scanned, Known&& known) {
  auto flags = [&](const ProtectedFlags& f) {
    if (f.has_valid_field) known(f.validity == 1 ? kTrue : f.validity == 0 ? kFalse : std::string_view{});
    if (f.has_placeholder_field) known(f.is_placeholder ? kTrue : std::string_view{});
  };
  for (const auto& cell : cells)
    std::visit(Overload{[&](const Plain& v) { scanned(v.text); },
                        [&](const Generalised& v) { scanned(v.text); },
                        [&](const GeneralisedEncrypted& v) {
                          scanned(v.text);
                          known(v.encrypted);
                        },
                        [&](const HashedEncrypted& v) {
                          known(v.hash);
                          known(v.encrypted);
                          known(v.token);
                          flags(v.flags);
                        },
                        [&](const Hashed& v) {
                          known(v.hash);
                          known(v.token);
                          flags(v.flags);
                        },
                        [&](const Text& v) { scanned(v.text); }},
               cell.value);
}

}  // namespace

ByteSink::Pieces RowWriter::write_formatted_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                                                std::size_t last) {
  ByteSink::Pieces r;
  for (std::size_t i = first; i < last; ++i, ++r.written) {
    const std::size_t from = i ? ends[i - 1] : 0;
    if (auto w = write_formatted(bytes.substr(from, ends[i] - from)); !w) {
      r.error = std::move(w.error());
      break;
    }
  }
  return r;
}

// The lines straight to the sink, with the error text of `write_formatted`.
static ByteSink::Pieces formatted_each(ByteSink& out, std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                                std::size_t last) {
  auto r = out.write_each(bytes, ends, first, last);
  if (r.error) r.error = "Failed to write row: " + *r.error;
  return r;
}

ByteSink::Pieces CsvRowWriter::write_formatted_each(std::string_view bytes, std::span<const std::size_t> ends, std::size_t first,
                                                   std::size_t last) {
  return formatted_each(out_, bytes, ends, first, last);
}

ByteSink::Pieces NdjsonRowWriter::write_formatted_each(std::string_view bytes, std::span<const std::size_t> ends,
                                                      std::size_t first, std::size_t last) {
  return formatted_each(out_, bytes, ends, first, last);
}

void csv_row_texts(const OutputRow& cells, std::vector<std::string_view>& out) {
  out.clear();
  auto add = [&](std::string_view f) { out.push_back(f); };
  for_each_csv_field(cells, add, add);
}

std::expected<void, std::string> CsvRowWriter::end_record(std::size_t fields) {
  if (!field_count_) field_count_ = fields;
  if (fields != *field_count_)
    return std::unexpected("found record with " + std::to_string(fields) + " fields, but the previous record has " +
                           std::to_string(*field_count_) + " fields");
  // A record of one empty field would be an empty line, which readers skip: it is written as "".
  if (line_.empty()) line_ = "\"\"";
  line_ += '\n';
  return out_.write(line_);
}

std::expected<void, std::string> CsvRowWriter::write_record(std::span<const std::string_view> fields) {
  line_.clear();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line_ += ',';
    sources::append_csv_field(line_, fields[i]);
  }
  return end_record(fields.size());
}

std::expected<void, std::string> CsvRowWriter::write_headers(std::span<const std::string> names) {
  fields_.assign(names.begin(), names.end());
  if (auto r = write_record(fields_); !r) return std::unexpected("Failed to write headers: " + r.error());
  return {};
}

std::expected<void, std::string> CsvRowWriter::write_row(const OutputRow& cells) {
  // Fields go straight onto the line: only texts that may hold a comma, quote, CR or LF are scanned.
  line_.clear();
  std::size_t fields = 0;
  for_each_csv_field(
      cells,
      [&](std::string_view f) {
        if (fields++) line_ += ',';
        sources::append_csv_field(line_, f);
      },
      [&](std::string_view f) {
        if (fields++) line_ += ',';
        line_ += f;
      });
  if (auto r = end_record(fields); !r) return std::unexpected("Failed to write row: " + r.error());
  return {};
}

std::expected<void, std::string> CsvRowWriter::write_formatted(std::string_view lines) {
  if (auto r = out_.write(lines); !r) return std::unexpected("Failed to write row: " + r.error());
  return {};
}

std::expected<void, std::string> CsvRowWriter::finish() {
  if (auto r = out_.flush(); !r) return std::unexpected("Failed to flush output: " + r.error());
  return {};
}

namespace {

// Where each run of equal names ends in `order`.
void name_run_ends(const OutputRow& cells, std::span<const std::size_t> order, std::vector<std::size_t>& ends) {
  ends.clear();
  for (std::size_t k = 1; k <= order.size(); ++k)
    if (k == order.size() || cells[order[k]].name != cells[order[k - 1]].name) ends.push_back(k);
}

void append_object(std::string& out, const OutputRow& cells, std::span<const std::size_t> order,
                   std::span<const std::size_t> run_ends, const std::optional<std::string>& date_locale,
                   std::span<const std::string> quoted_keys) {
  out += '{';
  bool first = true;
  // Of cells with one name the last that yields a value is written.
  std::size_t k = 0;
  for (std::size_t end : run_ends) {
    for (std::size_t m = end; m-- > k;)
      if (append_member(out, first, cells[order[m]],
                        order[m] < quoted_keys.size() ? std::string_view(quoted_keys[order[m]]) : std::string_view{},
                        date_locale)) {
        first = false;
        break;
      }
    k = end;
  }
  out += '}';
}

}  // namespace

void append_ndjson_object(std::string& out, const OutputRow& cells, std::span<const std::size_t> order,
                          const std::optional<std::string>& date_locale, std::span<const std::string> quoted_keys) {
  std::vector<std::size_t> run_ends;
  name_run_ends(cells, order, run_ends);
  append_object(out, cells, order, run_ends, date_locale, quoted_keys);
}

std::expected<void, std::string> NdjsonRowWriter::write_row(const OutputRow& cells) {
  bool same = names_.size() == cells.size();
  for (std::size_t i = 0; same && i < cells.size(); ++i)
    same = names_[i].data() == cells[i].name.data() && names_[i].size() == cells[i].name.size();
  if (!same) {
    names_.clear();
    for (const auto& c : cells) names_.push_back(c.name);
    std::vector<std::size_t> idx(cells.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
    order_ = std::move(idx);  // equal names stay in row order
    // Each key's JSON text is written once here rather than escaped again in every row.
    quoted_keys_.clear();
    for (const auto& n : names_) {
      std::string k;
      json::append_string(k, n);
      k += ':';
      quoted_keys_.push_back(std::move(k));
    }
    name_run_ends(cells, order_, run_ends_);
  }
  line_.clear();
  append_object(line_, cells, order_, run_ends_, date_locale_, quoted_keys_);
  line_ += '\n';
  if (auto r = out_.write(line_); !r) return std::unexpected("Failed to write row: " + r.error());
  return {};
}

std::expected<void, std::string> NdjsonRowWriter::write_formatted(std::string_view lines) {
  if (auto r = out_.write(lines); !r) return std::unexpected("Failed to write row: " + r.error());
  return {};
}

std::expected<void, std::string> NdjsonRowWriter::finish() {
  if (auto r = out_.flush(); !r) return std::unexpected("Failed to flush output: " + r.error());
  return {};
}

}  // namespace kv::exporter

