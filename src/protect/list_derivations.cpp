/*
 * Turns lists and texts into the smaller lists that callers work on: filtered or projected
 * records, pieces of lines, SQL names and folder paths, and converted UTF-8 text and resolver
 * results. The functions stand alone and need no call order; only slash_format_positions leans on
 * another one, is_slash_date_format. Results made of string_view or pointers refer to the caller's
 * storage, which must stay alive and unchanged while they are used, whereas std::string results
 * are copies. Cutting at an ASCII byte cannot split a multibyte UTF-8 character, so ICU decoding
 * is used only where whole characters must be classified or converted.
 */
#include "protect/list_derivations.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.h"
#include "protect/text_rules.h"

namespace kv::protect {

// Entries that are not objects are skipped, so an index in the result need not match the index in
// `rows`. If a key occurs twice in one object, the later value wins.
std::vector<sources::RowMap> json_objects_to_row_maps(std::span<const json::Value> rows) {
  std::vector<sources::RowMap> out;
  for (const auto& r : rows) {
    if (!r.is_object()) continue;
    sources::RowMap m;
    for (const auto& member : r.as_object()) m.insert_or_assign(member.key, member.value);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> column_info_names(std::span<const records::ColumnInfo> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

std::vector<records::ColumnInfo> analysed_columns_to_infos(std::span<const records::CsvColumn> columns) {
  std::vector<records::ColumnInfo> out;
  for (const auto& c : columns) out.push_back({c.name, c.type, c.nullable});
  return out;
}

std::vector<std::string> string_typed_columns(std::span<const records::ColumnInfo> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns)
    if (c.type == "string") out.push_back(c.name);
  return out;
}

// Expects a raw, unquoted name: quote characters already in it count as text, and a dot cuts
// wherever it stands. For "mysql", "db. my`t" gives `db` and `my``t`. An empty name still gives
// one part, an empty pair of quotes.
std::vector<std::string> quoted_identifier_parts(std::string_view name, std::string_view db_type) {
  std::string open = "\"", close = "\"";
  if (db_type == "mysql") open = close = "`";
  else if (db_type == "sqlserver") open = "[", close = "]";
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    std::size_t dot = name.find('.', start);
    std::string_view part = text::trim(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    std::string q = open;
    for (char c : part) {
      q.push_back(c);
      // A closing quote inside the part is doubled, or it would end the identifier early; for
      // "sqlserver", a]b becomes [a]]b]. An opening "[" needs no doubling.
      if (std::string_view(&c, 1) == close) q.push_back(c);
    }
    q += close;
    out.push_back(std::move(q));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::vector<std::string_view> first_lines(std::string_view text, std::size_t n) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (out.size() < n && at < text.size()) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // After a final line feed this equals text.size() and the loop ends, so "a\nb\n" gives two
    // lines and no empty third one.
    at = lf + 1;
  }
  return out;
}

// Gives one piece more than there are delimiters, empty ones included: "a,,b" cut at ',' gives
// "a", "" and "b", and an empty line gives one empty piece. Quotation marks have no special
// meaning here.
std::vector<std::string_view> split_on_char(std::string_view line, char delimiter) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    std::size_t d = line.find(delimiter, start);
    if (d == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, d - start));
    start = d + 1;
  }
}

// Each cutting character ends a run, so neighbouring ones leave empty runs between them: "a, b"
// gives "a", "" and "b". Callers that want words must skip the empty views.
std::vector<std::string_view> alphanumeric_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    // U8_NEXT yields a negative value for ill-formed bytes, which therefore cut like punctuation.
    bool keep = c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                           u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER);
    if (!keep) {
      // `at` is where the cutting character begins and `i` is already past it, so a multibyte
      // separator is left out whole.
      out.push_back(text.substr(start, static_cast<std::size_t>(at) - start));
      start = static_cast<std::size_t>(i);
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::string_view> non_empty_trimmed_values(std::span<const std::string> values) {
  std::vector<std::string_view> out;
  for (const auto& v : values)
    if (auto t = text::trim(v); !t.empty()) out.push_back(t);
  return out;
}

std::vector<std::string_view> sample_date_like_values(std::span<const std::string_view> values, std::size_t n,
                                                      const std::function<bool(std::string_view)>& looks_like_date) {
  std::vector<std::string_view> out;
  for (auto v : values) {
    // Tested before the predicate runs, so `looks_like_date` is not called again once `n` values
    // are found, nor at all when `n` is 0.
    if (out.size() >= n) break;
    if (looks_like_date(v)) out.push_back(v);
  }
  return out;
}

// Compares the whole format text exactly; a variant with other spacing or without seconds does not
// count.
bool is_slash_date_format(std::string_view f) {
  for (std::string_view s : {"%d/%m/%Y", "%m/%d/%Y", "%d/%m/%Y %H:%M:%S", "%m/%d/%Y %H:%M:%S", "%d/%m/%Y %I:%M:%S %p",
                             "%m/%d/%Y %I:%M:%S %p"})
    if (f == s) return true;
  return false;
}

// Pairs each match with its index in `formats`, so the caller can find or replace the entry in the
// original list.
std::vector<std::pair<std::size_t, std::string_view>> slash_format_positions(std::span<const std::string> formats) {
  std::vector<std::pair<std::size_t, std::string_view>> out;
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (is_slash_date_format(formats[i])) out.emplace_back(i, formats[i]);
  return out;
}

std::vector<std::string> csv_column_names(std::span<const records::CsvColumn> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

std::vector<std::string> bracketed_column_names(std::span<const records::CsvColumn> columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back("[" + c.name + "]");
  return out;
}

// Splits by text alone, without touching the file system. "C:\a\.\b" gives "C:", "\", "a", "b";
// "\\srv\share\x" gives "\\srv\share", "\", "x". A ".." stays as a component and is not resolved,
// so callers that must stay inside a folder have to check for it.
std::vector<std::string> path_components(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string> out;
  std::size_t i = 0;
  bool prefix = false;
  // Setting bit 0x20 folds an ASCII capital to lower case ('C' 0x43 becomes 'c' 0x63), so one
  // range test covers both cases.
  if (p.size() >= 2 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
    out.emplace_back(p.substr(0, 2));
    i = 2;
    prefix = true;
  } else if (p.size() > 2 && sep(p[0]) && sep(p[1]) && !sep(p[2])) {
    // A network prefix: \\server\share
    std::size_t server_end = 2;
    while (server_end < p.size() && !sep(p[server_end])) ++server_end;
    std::size_t share_end = server_end;
    if (share_end < p.size()) {
      ++share_end;
      while (share_end < p.size() && !sep(p[share_end])) ++share_end;
    }
    out.emplace_back(p.substr(0, share_end));
    i = share_end;
    prefix = true;
  }
  // The root is a component of its own, however many separators are written, which keeps "C:\a"
  // (from the root) apart from "C:a" (relative to the drive's current folder).
  if (i < p.size() && sep(p[i])) {
    out.emplace_back("\\");
    while (i < p.size() && sep(p[i])) ++i;
  }
  const bool at_start = out.empty();
  bool first = true;
  while (i < p.size()) {
    std::size_t end = i;
    while (end < p.size() && !sep(p[end])) ++end;
    std::string_view comp = p.substr(i, end - i);
    if (comp == ".") {
      // Only a leading "." of a path without prefix or root is kept: "./x" gives "." and "x",
      // while "x/./y" gives "x" and "y".
      if (first && at_start && !prefix) out.emplace_back(".");
    } else if (!comp.empty()) {
      out.emplace_back(comp);
    }
    first = false;
    i = end;
    while (i < p.size() && sep(p[i])) ++i;
  }
  return out;
}

// Takes the map by value so that the values can be moved into `sanitize`; the keys are const and
// get copied. Keys that become equal through `sanitize` are not merged.
std::vector<std::pair<std::string, std::string>> first_sanitised_fields(
    std::map<std::string, std::string> fields, std::size_t n,
    const std::function<std::pair<std::string, std::string>(std::string, std::string)>& sanitize) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [k, v] : fields) {
    if (out.size() >= n) break;
    out.push_back(sanitize(k, std::move(v)));
  }
  return out;
}

// The pointers refer to elements of `checks` and dangle once that storage is moved or freed.
std::vector<const records::EndpointCheck*> failed_endpoint_results(std::span<const records::EndpointCheck> checks) {
  std::vector<const records::EndpointCheck*> out;
  for (const auto& c : checks)
    if (!c.https.ok) out.push_back(&c);
  return out;
}

// Entries of families other than IPv4 and IPv6 are skipped, and a null list gives an empty result.
// The list stays the caller's to free.
std::vector<std::string> collect_resolved_addresses(const addrinfo* list) {
  std::vector<std::string> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
    else
      continue;
    out.emplace_back(buf);
  }
  return out;
}

std::vector<std::uint16_t> encode_utf16(std::string_view text) {
  std::vector<std::uint16_t> out;
  // Enough for any input: one to three bytes give at most one unit and four bytes give two, plus
  // the closing 0.
  out.reserve(text.size() + 1);
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    // Ill-formed bytes become the replacement character, so bad input still converts.
    if (c < 0) c = 0xFFFD;
    if (c <= 0xFFFF) {
      out.push_back(static_cast<std::uint16_t>(c));
    } else {
      // Beyond 0xFFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  out.push_back(0);
  return out;
}

std::vector<std::string_view> failed_check_ids(std::span<const records::PreflightCheck> checks) {
  std::vector<std::string_view> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.id);
  return out;
}

std::vector<std::string> failed_check_names(std::span<const records::PreflightCheck> checks) {
  std::vector<std::string> out;
  for (const auto& c : checks)
    if (!c.passed) out.push_back(c.name);
  return out;
}

}  // namespace kv::protect
