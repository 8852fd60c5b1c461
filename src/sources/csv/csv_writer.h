// How a CSV field is written, for every CSV file the program writes (the export's row writer and
// the decryption): quoted only when it holds a comma, a double quote, CR or LF, each quote in it
// doubled. Records: fields separated by commas, one line feed at the end, and a record of one
// empty field written as two quotes, since an empty line is no record to a reader. Pure
// functions; any thread.
#pragma once

#include <span>
#include <string_view>

#include "core/byte_scan.h"

namespace kv::sources {

// Appends `field` as a CSV field to `out`, which takes pieces through `append(std::string_view)`
// and `push_back(char)` (a std::string, or a writer's line buffer).
template <class Out>
void append_csv_field(Out& out, std::string_view field) {
  if (!bytes::any_csv_special(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  // Runs between quotes are copied whole; each quote is doubled.
  for (std::size_t at = 0;;) {
    const std::size_t q = field.find('"', at);
    if (q == std::string_view::npos) {
      out.append(field.substr(at));
      break;
    }
    out.append(field.substr(at, q + 1 - at));
    out.push_back('"');
    at = q + 1;
  }
  out.push_back('"');
}

// Appends the record of `fields` with its line feed (no fields: an empty line).
template <class Out, class Field>
void append_csv_record(Out& out, std::span<const Field> fields) {
  if (fields.size() == 1 && std::string_view(fields[0]).empty()) {
    out.append(std::string_view("\"\"\n"));
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    append_csv_field(out, std::string_view(fields[i]));
  }
  out.push_back('\n');
}

}  // namespace kv::sources
