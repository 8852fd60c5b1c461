#include "sources/workbook/xml_scan.h"

#include "core/utf8.h"

namespace kv::workbook::xmlscan {
namespace detail {

int reference(const char* p, const char* end, std::uint32_t& cp, char& named) {
  // p points just past '&'.
  cp = 0;
  named = 0;
  struct Named {
    std::string_view text;
    char c;
  };
  static constexpr Named kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  const auto left = static_cast<std::size_t>(end - p);
  if (left == 0) return -1;
  if (*p != '#') {
    for (const auto& n : kNamed) {
      const std::size_t k = std::min(left, n.text.size());
      if (std::string_view(p, k) == n.text.substr(0, k)) {
        if (k < n.text.size()) return -1;
        named = n.c;
        return static_cast<int>(n.text.size());
      }
    }
    return 0;
  }
  const char* q = p + 1;
  bool hex = false;
  if (q < end && *q == 'x') {
    hex = true;
    ++q;
  }
  std::uint32_t v = 0;
  int digits = 0;
  for (; q < end; ++q) {
    const char c = *q;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (v > 0x10FFFF) return 0;
    if (++digits > 12) return 0;
  }
  if (q >= end) return -1;
  if (*q != ';' || digits == 0) return 0;
  const bool ok = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                  (v >= 0x10000 && v <= 0x10FFFF);
  if (!ok) return 0;
  cp = v;
  return static_cast<int>(q + 1 - p);
}

}  // namespace detail

using namespace detail;

const char* Scanner::comment(const char* p, const char* end, bool& more) const {
  // p points at "<!".
  if (end - p < 4) {
    if (std::string_view(p, static_cast<std::size_t>(end - p)) == std::string_view("<!--").substr(0, static_cast<std::size_t>(end - p))) {
      more = true;
      return end;
    }
    return nullptr;
  }
  if (std::memcmp(p, "<!--", 4) != 0) return nullptr;  // a document type or CDATA section
  const auto* u = reinterpret_cast<const unsigned char*>(p + 4);
  const auto* ue = reinterpret_cast<const unsigned char*>(end);
  while (u < ue) {
    const unsigned c = *u;
    if (c == '-') {
      if (ue - u < 3) {
        more = true;
        return end;
      }
      if (u[1] == '-') {
        if (u[2] != '>') return nullptr;  // "--" only closes a comment
        return reinterpret_cast<const char*>(u + 3);
      }
      ++u;
    } else if (c >= 0x80) {
      if (!step_char(u, ue, more)) return nullptr;
      if (more) return end;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return nullptr;
    } else {
      ++u;
    }
  }
  more = true;
  return end;
}

const char* Scanner::xml_declaration(const char* p, const char* end, bool& more) const {
  // <?xml S version Eq "1.0" (S encoding Eq "UTF-8")? (S standalone Eq "yes"|"no")? S? ?>
  const char* q = p + 5;
  auto at_end = [&] { return q >= end; };
  auto spaces = [&] {
    const char* s = q;
    while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
    return q > s;
  };
  auto word = [&](std::string_view w) {
    if (static_cast<std::size_t>(end - q) < w.size()) return false;
    if (std::string_view(q, w.size()) != w) return false;
    q += w.size();
    return true;
  };
  // name Eq quoted value; the value is checked by `check`.
  auto pseudo = [&](std::string_view name, auto check) -> int {  // 1 ok, 0 odd, -1 more
    if (!word(name)) return at_end() || static_cast<std::size_t>(end - q) < name.size() ? -1 : 0;
    spaces();
    if (at_end()) return -1;
    if (*q != '=') return 0;
    ++q;
    spaces();
    if (at_end()) return -1;
    const char quote = *q;
    if (quote != '"' && quote != '\'') return 0;
    const char* v = ++q;
    while (q < end && *q != quote) ++q;
    if (at_end()) return -1;
    if (!check(std::string_view(v, static_cast<std::size_t>(q - v)))) return 0;
    ++q;
    return 1;
  };
  auto utf8_name = [](std::string_view v) {
    return v.size() == 5 && (v[0] == 'U' || v[0] == 'u') && (v[1] == 'T' || v[1] == 't') &&
           (v[2] == 'F' || v[2] == 'f') && v[3] == '-' && v[4] == '8';
  };
  if (at_end()) {
    more = true;
    return end;
  }
  if (!spaces()) return at_end() ? (more = true, end) : nullptr;  // "<?xml-..." is another instruction
  int r = pseudo("version", [](std::string_view v) { return v == "1.0"; });
  if (r <= 0) return r < 0 ? (more = true, end) : nullptr;
  bool sp = spaces();
  if (at_end()) return more = true, end;
  if (sp && *q == 'e') {
    r = pseudo("encoding", utf8_name);
    if (r <= 0) return r < 0 ? (more = true, end) : nullptr;
    sp = spaces();
    if (at_end()) return more = true, end;
  }
  if (sp && *q == 's') {
    r = pseudo("standalone", [](std::string_view v) { return v == "yes" || v == "no"; });
    if (r <= 0) return r < 0 ? (more = true, end) : nullptr;
    spaces();
  }
  if (end - q < 2) return more = true, end;
  if (q[0] != '?' || q[1] != '>') return nullptr;
  return q + 2;
}

void append_text(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t j = raw.find_first_of("&\r", i);
    if (j == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, j - i));
    if (raw[j] == '\r') {
      out += '\n';
      i = j + 1;
      if (i < raw.size() && raw[i] == '\n') ++i;
      continue;
    }
    std::uint32_t cp;
    char named;
    const int n = reference(raw.data() + j + 1, raw.data() + raw.size(), cp, named);
    if (n <= 0) {  // checked by the scanner; kept as it stands should it not be
      out += '&';
      i = j + 1;
      continue;
    }
    if (named) out += named;
    else utf8::append(out, cp);
    i = j + 1 + static_cast<std::size_t>(n);
  }
}

void append_attr_value(const Attr& a, std::string& out) {
  if (a.plain) {
    out.append(a.value);
    return;
  }
  const std::string_view raw = a.value;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r') {
      out += ' ';
      ++i;
      if (i < raw.size() && raw[i] == '\n') ++i;
    } else if (c == '\t' || c == '\n') {
      out += ' ';
      ++i;
    } else if (c == '&') {
      std::uint32_t cp;
      char named;
      const int n = reference(raw.data() + i + 1, raw.data() + raw.size(), cp, named);
      if (n <= 0) {
        out += '&';
        ++i;
        continue;
      }
      if (named) out += named;
      else utf8::append(out, cp);
      i += 1 + static_cast<std::size_t>(n);
    } else {
      out += c;
      ++i;
    }
  }
}

}  // namespace kv::workbook::xmlscan
