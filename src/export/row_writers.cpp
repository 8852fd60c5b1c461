#include "export/row_writers.h"

#include <numeric>
#include <type_traits>

#include "core/byte_scan.h"
#include "core/json.h"
#include "sources/csv/csv_writer.h"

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

// Copies the pieces one after the other at `to`; the end.
char* put(char* to, std::string_view s) {
  LineBuffer::copy(to, s.data(), s.size());
  return to + s.size();
}
char* put(char* to, char c) {
  *to = c;
  return to + 1;
}
template <class... P>
void append_all(LineBuffer& out, const P&... pieces) {
  auto size = [](const auto& p) {
    if constexpr (std::is_same_v<std::decay_t<decltype(p)>, char>)
      return std::size_t{1};
    else
      return std::string_view(p).size();
  };
  char* const start = out.room((size(pieces) + ...));
  char* to = start;
  ((to = put(to, pieces)), ...);
  out.advance(static_cast<std::size_t>(to - start));
}

// `"text"` as JSON.
void append_json_string(LineBuffer& out, std::string_view text) {
  const std::size_t clean = bytes::find_json_special(text);
  if (clean == text.size())
    append_all(out, '"', text, '"');
  else
    json::append_string_to(out, text, clean);
}

void append_protected(LineBuffer& out, const ProtectedFlags& f, std::string_view hash, std::string_view token,
                      const std::string* encrypted) {
  if (f.is_placeholder) {
    out.append(encrypted ? std::string_view(R"({"anonymized":null,"encrypted":null,"hash":null,"placeholder":true})")
                         : std::string_view(R"({"anonymized":null,"hash":null,"placeholder":true})"));
    return;
  }
  const std::string_view valid = !f.has_valid_field || f.validity == 2 ? std::string_view{}
                                 : f.validity == 1                     ? std::string_view(",\"valid\":true")
                                                                       : std::string_view(",\"valid\":false");
  if (encrypted)
    append_all(out, std::string_view(R"({"anonymized":")"), token, std::string_view(R"(","encrypted":")"),
               std::string_view(*encrypted), std::string_view(R"(","hash":")"), hash, '"', valid, '}');
  else
    append_all(out, std::string_view(R"({"anonymized":")"), token, std::string_view(R"(","hash":")"), hash, '"', valid,
               '}');
}

// Appends `,"name":value` (`key` is `,"name":` as JSON); false, with nothing appended, when the
// cell adds no key. `scratch` holds typed values while they are written.
bool append_member(LineBuffer& out, std::string_view key, const OutputCell& cell,
                   const std::optional<std::string>& locale, std::string& scratch) {
  return std::visit(Overload{[&](const Plain& v) {
                               const std::string_view text = v.text;
                               if (text.empty()) {
                                 if (!is_empty_value(text)) return false;  // NULL, or an empty field of a file
                                 append_all(out, key, std::string_view("\"\""));
                                 return true;
                               }
                               if (v.column_type == records::ColumnType::String) {
                                 const std::size_t clean = bytes::find_json_special(text);
                                 if (clean == text.size()) {
                                   append_all(out, key, '"', text, '"');
                                 } else {
                                   out.append(key);
                                   json::append_string_to(out, text, clean);
                                 }
                                 return true;
                               }
                               scratch.clear();
                               if (!json_value_for_column(scratch, v.column_type, text, locale)) return false;
                               append_all(out, key, std::string_view(scratch));
                               return true;
                             },
                             [&](const Generalised& v) {
                               if (v.empty) return false;
                               append_all(out, key, std::string_view("{\"anonymized\":"));
                               append_json_string(out, v.text);
                               out.push_back('}');
                               return true;
                             },
                             [&](const GeneralisedEncrypted& v) {
                               if (v.empty) return false;
                               append_all(out, key, std::string_view("{\"anonymized\":"));
                               append_json_string(out, v.text);
                               out.append(",\"encrypted\":");
                               append_json_string(out, v.encrypted);
                               out.push_back('}');
                               return true;
                             },
                             [&](const HashedEncrypted& v) {
                               if (!v.flags.is_placeholder && v.empty) return false;
                               out.append(key);
                               append_protected(out, v.flags, v.hash, v.token, &v.encrypted);
                               return true;
                             },
                             [&](const Hashed& v) {
                               if (!v.flags.is_placeholder && v.empty) return false;
                               out.append(key);
                               append_protected(out, v.flags, v.hash, v.token, nullptr);
                               return true;
                             },
                             [&](const Text& v) {
                               out.append(key);
                               append_json_string(out, v.text);
                               return true;
                             }},
                    cell.value);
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
    std::visit(Overload{[&](const Plain& v) { scanned(v.text); }, [&](const Generalised& v) { scanned(v.text); },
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

// Appends `field,`.
void append_field(LineBuffer& out, std::string_view f) {
  sources::append_csv_field(out, f);
  out.push_back(',');
}

}  // namespace

std::string row_write_failure(const std::string& error) { return "Failed to write row: " + error; }

std::expected<void, std::string> RowWriter::write_row(const OutputRow& cells) {
  line_.clear();
  if (auto r = format_row(cells, line_); !r) return r;
  return write_formatted(line_.view());
}

std::expected<void, std::string> RowWriter::write_formatted(std::string_view lines) {
  if (auto r = out_.write(lines); !r) return std::unexpected(row_write_failure(r.error()));
  return {};
}

ByteSink::Pieces RowWriter::write_formatted_each(std::string_view bytes, std::span<const std::size_t> ends,
                                                 std::size_t first, std::size_t last) {
  auto r = out_.write_each(bytes, ends, first, last);
  if (r.error) r.error = row_write_failure(*r.error);
  return r;
}

std::expected<void, std::string> RowWriter::finish() {
  if (auto r = out_.flush(); !r) return std::unexpected("Failed to flush output: " + r.error());
  return {};
}

// Each field is written with the comma after it; the last comma becomes the line feed.
std::expected<void, std::string> CsvRowWriter::end_record(LineBuffer& line, std::size_t start, std::size_t fields) {
  if (!field_count_) field_count_ = fields;
  if (fields != *field_count_) {
    line.truncate(start);
    return std::unexpected("found record with " + std::to_string(fields) + " fields, but the previous record has " +
                           std::to_string(*field_count_) + " fields");
  }
  // A record of one empty field would be an empty line, which readers skip: it is written as "".
  if (line.size() - start <= 1 && fields <= 1) {
    line.truncate(start);
    line.append("\"\"\n");
  } else {
    line.data()[line.size() - 1] = '\n';
  }
  return {};
}

std::expected<void, std::string> CsvRowWriter::write_record(std::span<const std::string_view> fields) {
  line_.clear();
  for (const auto f : fields) append_field(line_, f);
  if (auto r = end_record(line_, 0, fields.size()); !r) return r;
  return out_.write(line_.view());
}

std::expected<void, std::string> CsvRowWriter::write_headers(std::span<const std::string> names) {
  fields_.assign(names.begin(), names.end());
  if (auto r = write_record(fields_); !r) return std::unexpected("Failed to write headers: " + r.error());
  return {};
}

std::expected<void, std::string> CsvRowWriter::format_row(const OutputRow& cells, LineBuffer& line) {
  // Fields go straight onto the line: only texts that may hold a comma, quote, CR or LF are scanned.
  const std::size_t start = line.size();
  std::size_t fields = 0;
  for_each_csv_field(
      cells,
      [&](std::string_view f) {
        ++fields;
        append_field(line, f);
      },
      [&](std::string_view f) {
        ++fields;
        append_all(line, f, ',');
      });
  if (auto r = end_record(line, start, fields); !r) return std::unexpected(row_write_failure(r.error()));
  return {};
}

namespace {

// Where each run of equal names ends in `order`.
void name_run_ends(const OutputRow& cells, std::span<const std::size_t> order, std::vector<std::size_t>& ends) {
  ends.clear();
  for (std::size_t k = 1; k <= order.size(); ++k)
    if (k == order.size() || cells[order[k]].name != cells[order[k - 1]].name) ends.push_back(k);
}

// `,"name":` of each cell position.
void member_keys(const OutputRow& cells, std::vector<std::string>& keys) {
  keys.clear();
  for (const auto& c : cells) {
    std::string k = ",";
    json::append_string(k, c.name);
    k += ':';
    keys.push_back(std::move(k));
  }
}

// Every member is written as `,"name":value`; the first comma then becomes the opening brace.
void append_object(LineBuffer& out, const OutputRow& cells, std::span<const std::size_t> order,
                   std::span<const std::size_t> run_ends, const std::optional<std::string>& date_locale,
                   std::span<const std::string> keys, std::string& scratch) {
  const std::size_t start = out.size();
  // Of cells with one name the last that yields a value is written.
  std::size_t k = 0;
  for (std::size_t end : run_ends) {
    for (std::size_t m = end; m-- > k;)
      if (append_member(out, keys[order[m]], cells[order[m]], date_locale, scratch)) break;
    k = end;
  }
  if (out.size() > start)
    out.data()[start] = '{';
  else
    out.push_back('{');
  out.push_back('}');
}

}  // namespace

std::expected<void, std::string> NdjsonRowWriter::format_row(const OutputRow& cells, LineBuffer& line) {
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
    member_keys(cells, member_keys_);
    name_run_ends(cells, order_, run_ends_);
  }
  append_object(line, cells, order_, run_ends_, date_locale_, member_keys_, scratch_);
  line.push_back('\n');
  return {};
}

}  // namespace kv::exporter
