/*
 * Holds the scanner's less travelled steps, which the inlined loop in the header calls:
 * references, comments, instructions, CDATA, the XML declaration and both ends of the input. The
 * looks at a construct share one answer: the place after it, `end` with `more` set when the input
 * stops first, or null with the fault's place. The caller turns `more` into a request for bytes
 * or, on final input, into an error. The append functions later turn raw text the scanner has
 * checked into its value.
 */
#include "sources/workbook/xml_scan.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"

namespace kv::workbook::xmlscan {
namespace detail {

bool xml_char(std::uint32_t v) {
  return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
         (v >= 0x10000 && v <= 0x10FFFF);
}

// The answer counts the bytes after '&' through ';': for "&#x41;" it is 5 with `cp` 0x41, for
// "&amp;" it is 4 with `named` '&'. The scanner uses it to check, the append functions to replace,
// so both agree on what a reference is.
int reference(const char* p, const char* end, std::uint32_t& cp, char& named, bool& undefined, bool& bad_number) {
  // p points just past '&'.
  cp = 0;
  named = 0;
  if (p >= end) return -1;
  if (*p != '#') {
    // A byte of 0x80 or more passes here and is checked as a whole character in the loop below.
    if (!kTables.name_start[static_cast<unsigned char>(*p)] && static_cast<unsigned char>(*p) < 0x80) return 0;
    const char* q = p;
    while (q < end && *q != ';') {
      const auto c = static_cast<unsigned char>(*q);
      if (c < 0x80) {
        if (!kTables.name_char[c]) break;
        ++q;
        continue;
      }
      const int n = utf8_char(reinterpret_cast<const unsigned char*>(q), reinterpret_cast<const unsigned char*>(end));
      if (n < 0) return -1;
      if (n == 0) return 0;
      q += n;
    }
    if (q >= end) return -1;
    if (*q != ';') return 0;
    struct Named {
      std::string_view text;
      char c;
    };
    static constexpr Named kNamed[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    const std::string_view name(p, static_cast<std::size_t>(q - p));
    for (const auto& n : kNamed) {
      if (name == n.text) {
        named = n.c;
        return static_cast<int>(name.size() + 1);
      }
    }
    // A well-formed name outside the five gets its own flag, so that the caller can tell an
    // undefined entity from a stray '&'.
    undefined = true;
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
    const int d = hex ? text::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) break;
    // The value sticks at 0x110000, one above the last code point. However many digits follow, it
    // cannot wrap round to a valid character, and xml_char refuses it.
    v = std::min<std::uint32_t>(0x110000, v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d));
    ++digits;
  }
  if (q >= end) return -1;
  // No digits, as in "&#;" or "&#x;", is no reference at all rather than a bad number.
  if (*q != ';' || digits == 0) return 0;
  if (!xml_char(v)) {
    bad_number = true;
    return 0;
  }
  cp = v;
  return static_cast<int>(q + 1 - p);
}

// Steps over the characters of a comment, instruction or CDATA section up to `stop`; null with
// the place in `fault` for a byte that is no character; `end` when the input ends first.
const char* chars_until(const char* p, const char* end, std::string_view stop, bool& more, const char*& fault) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto* ue = reinterpret_cast<const unsigned char*>(end);
  while (u < ue) {
    const unsigned c = *u;
    if (c == static_cast<unsigned char>(stop[0])) {
      const auto left = static_cast<std::size_t>(ue - u);
      if (left < stop.size()) {
        // A tail that could be the start of `stop` asks for more bytes: with "]]>" sought, an
        // input ending in "]]" must not be stepped over, while one ending in "]a" may be.
        if (std::string_view(reinterpret_cast<const char*>(u), left) == stop.substr(0, left)) break;
      } else if (std::string_view(reinterpret_cast<const char*>(u), stop.size()) == stop) {
        return reinterpret_cast<const char*>(u);
      }
      ++u;
    } else if (c >= 0x80) {
      const int n = utf8_char(u, ue);
      if (n < 0) break;
      if (n == 0) {
        fault = reinterpret_cast<const char*>(u);
        return nullptr;
      }
      u += n;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      fault = reinterpret_cast<const char*>(u);
      return nullptr;
    } else {
      ++u;
    }
  }
  more = true;
  return end;
}

}  // namespace detail

using namespace detail;

namespace {

// Whether [p, end) begins with `word`: 1 yes, 0 no, -1 too short to say.
int starts_with(const char* p, const char* end, std::string_view word) {
  // "<!-" against "<!--" gives -1, "<!D" gives 0. An empty rest gives -1 too.
  const auto left = static_cast<std::size_t>(end - p);
  const std::size_t k = std::min(left, word.size());
  if (std::string_view(p, k) != word.substr(0, k)) return 0;
  return k < word.size() ? -1 : 1;
}

}  // namespace

// Steps back over at most four bytes, the longest UTF-8 sequence, to the last lead byte. An input
// ending in E2 82 is reported as a partial character at E2 instead of as `e`; one that ends on a
// whole character gets `e`.
Status Scanner::cut_at_end(Input in, Error e, const char* at) {
  for (const char* s = in.end; s > in.data && in.end - s < 4;) {
    --s;
    const auto c = static_cast<unsigned char>(*s);
    if (c < 0x80) break;
    if (c >= 0xC0) {
      if (utf8_char(reinterpret_cast<const unsigned char*>(s), reinterpret_cast<const unsigned char*>(in.end)) < 0)
        return fail(in, Error::PartialChar, s);
      break;
    }
  }
  return fail(in, e, at);
}

std::optional<Status> Scanner::document_start(Input& in) {
  const char*& p = in.p;
  const char* const end = in.end;
  if (end - p < 8 && !in.final) return Status::More;
  if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  // The sixth byte keeps an instruction such as "<?xml-stylesheet" from being read as the
  // declaration.
  if (end - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 &&
      (kTables.space[static_cast<unsigned char>(p[5])] || p[5] == '?')) {
    bool more = false;
    Fault fault;
    const char* e = xml_declaration(p, end, more, fault);
    if (more) {
      if (in.final) return fail(in, Error::UnclosedToken, p);
      // Goes back before any byte-order mark, so nothing counts as consumed. The phase is still
      // Start, and the next feed begins again from the first byte.
      p = in.data;
      return Status::More;
    }
    if (!e) return fail(in, fault.error, fault.at);
    p = e;
  }
  phase_ = Phase::Prolog;
  return std::nullopt;
}

std::optional<Status> Scanner::outside_root(Input in, const char* text_end, const Fault& fault, bool more) {
  // The first byte that is not white space is the error.
  const char* stop = text_end ? text_end : fault.at;
  for (const char* q = in.p; q < stop; ++q)
    if (!kTables.space[static_cast<unsigned char>(*q)]) return fail(in, junk(q, in.end), q);
  if (!text_end) return fail(in, junk(fault.at, in.end), fault.at);
  // On final input, white space running to the end is passed over, so a newline after the root is
  // no error.
  if (more && !in.final) return Status::More;
  return std::nullopt;
}

Status Scanner::end_of_input(Input in) {
  if (!in.final) return Status::More;
  // With base_ 0 the root must have been closed, which is what sets Epilog. A piece must instead
  // be back at the depth it began with: more open elements mean one of its own was left unclosed.
  if (base_ == 0 ? phase_ != Phase::Epilog : ends_.size() != base_) {
    if (base_ == 0) return fail(in, Error::NoElement, in.end);
    return fail(in, Error::UnclosedToken, in.end);
  }
  return Status::Done;
}

const char* Scanner::comment(const char* p, const char* end, bool& more, Fault& fault) const {
  // p points at "<!".
  switch (starts_with(p, end, "<!--")) {
    case 1:
      break;
    case -1:
      more = true;
      return end;
    default:
      // Reached once "<!--" is ruled out. A bare "<!" fits both words and has already asked for
      // more bytes above.
      switch (starts_with(p, end, "<!DOCTYPE")) {
        case 1:
          fault = {Error::DocumentType, p};
          return nullptr;
        case -1:
          more = true;
          return end;
        default:
          fault = {Error::InvalidToken, p + 2};
          return nullptr;
      }
  }
  const char* bad = nullptr;
  // The search starts after the opening dashes, so they cannot serve as closing ones: "<!-->" is
  // still open.
  const char* q = p + 4;
  for (;;) {
    const char* e = chars_until(q, end, "--", more, bad);
    if (!e) {
      fault = {Error::InvalidToken, bad};
      return nullptr;
    }
    if (more) return end;
    // The "--" is here but the byte that decides between a close and an error is not.
    if (end - e < 3) {
      more = true;
      return end;
    }
    if (e[2] != '>') {  // "--" only closes a comment
      fault = {Error::InvalidToken, e + 2};
      return nullptr;
    }
    return e + 3;
  }
}

const char* Scanner::instruction(const char* p, const char* end, bool& more, Fault& fault) const {
  // p points at "<?": a target name and a blank (or the end), then the text up to "?>".
  const char* n = p + 2;
  bool name_more = false;
  const char* ne = scan_name(n, end, name_more);
  if (!ne || (ne == n && !name_more)) {
    fault = {Error::InvalidToken, ne ? ne : n};
    return nullptr;
  }
  // Two bytes past the name are needed to tell "?>" from a blank or a wrong character.
  if (name_more || ne + 1 >= end) {
    more = true;
    return end;
  }
  const std::string_view target(n, static_cast<std::size_t>(ne - n));
  // Setting bit 0x20 makes an ASCII letter lower case. "XML" or "Xml" is refused on the spot,
  // while "xml" is read on to its "?>".
  const bool reserved =
      target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
  const bool closes = ne[0] == '?' && ne[1] == '>';
  if ((!closes && !kTables.space[static_cast<unsigned char>(*ne)]) || (reserved && target != "xml")) {
    fault = {Error::InvalidToken, ne};
    return nullptr;
  }
  const char* bad = nullptr;
  const char* close = closes ? ne : chars_until(ne, end, "?>", more, bad);
  if (!close) {
    fault = {Error::InvalidToken, bad};
    return nullptr;
  }
  if (more) return end;
  // document_start takes the declaration at the very start, so one that gets here stands somewhere
  // else.
  if (reserved) {
    fault = {Error::MisplacedDeclaration, p};
    return nullptr;
  }
  return close + 2;
}

const char* Scanner::cdata(const char* p, const char* end, bool& more, Fault& fault, std::string_view& text) {
  switch (starts_with(p, end, "<![CDATA[")) {
    case 1:
      break;
    case -1:
      more = true;
      return end;
    default:
      fault = {Error::InvalidToken, p + 2};
      return nullptr;
  }
  const char* bad = nullptr;
  const char* b = p + 9;
  const char* e = chars_until(b, end, "]]>", more, bad);
  if (!e) {
    fault = {Error::InvalidToken, bad};
    return nullptr;
  }
  if (more) return end;
  text = std::string_view(b, static_cast<std::size_t>(e - b));
  // CDATA text is handed to the handler as plain, so its line ends have to be settled here:
  // "a\r\nb\rc" becomes "a\nb\nc". Without a CR the view points into the input and nothing is
  // copied; with one it points into cdata_ and lasts until the next such section.
  if (text.find('\r') != std::string_view::npos) {
    cdata_.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        cdata_ += text[i];
      } else {
        cdata_ += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      }
    }
    text = cdata_;
  }
  return e + 3;
}

const char* Scanner::xml_declaration(const char* p, const char* end, bool& more, Fault& fault) const {
  // <?xml S version Eq quoted (S encoding Eq quoted)? (S standalone Eq "yes"|"no")? S? ?>, read
  // once the whole declaration up to "?>" is known to hold characters only.
  const char* bad_char = nullptr;
  // Finding "?>" first means the steps below need no `more` of their own: running into `close` is
  // a plain error.
  const char* close = chars_until(p + 2, end, "?>", more, bad_char);
  if (!close) {
    fault = {Error::InvalidToken, bad_char};
    return nullptr;
  }
  if (more) return end;
  const char* q = p + 5;
  // Tells whether any blank was there, since pseudo-attributes must be set apart by one.
  auto spaces = [&] {
    const char* s = q;
    while (q < close && kTables.space[static_cast<unsigned char>(*q)]) ++q;
    return q > s;
  };
  auto bad = [&](const char* at) -> const char* {
    fault = {Error::BadDeclaration, at};
    return nullptr;
  };
  // The checks answer with an offset into the value, so that the error can point inside it: "1 0"
  // goes wrong at 1. The other two checks blame the start of the value.
  auto version = [](std::string_view v) -> std::size_t {  // where the value goes wrong, npos when it does not
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!kTables.name_char[static_cast<unsigned char>(v[i])]) return i;
    return std::string_view::npos;
  };
  auto encoding = [](std::string_view v) -> std::size_t {
    if (v.empty() || !((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'))) return 0;
    for (char c : v)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-'))
        return 0;
    return std::string_view::npos;
  };
  auto standalone = [](std::string_view v) -> std::size_t {
    return v == "yes" || v == "no" ? std::string_view::npos : 0;
  };
  // One pseudo-attribute: its name, '=', a quoted value; null (with the fault set) when it is not one.
  struct Pseudo {
    std::string_view name, value;
    const char *name_at, *value_at;
  };
  auto pseudo = [&](Pseudo& out) -> bool {
    out.name_at = q;
    while (q < close && !kTables.space[static_cast<unsigned char>(*q)] && *q != '=') ++q;
    out.name = std::string_view(out.name_at, static_cast<std::size_t>(q - out.name_at));
    spaces();
    // bad() sets the fault; the comma drops its null and answers false.
    if (q >= close || *q != '=') return bad(q), false;
    ++q;
    spaces();
    if (q >= close || (*q != '"' && *q != '\'')) return bad(q), false;
    const char quote = *q++;
    out.value_at = q;
    while (q < close && *q != quote) ++q;
    if (q >= close) return bad(out.value_at), false;
    out.value = std::string_view(out.value_at, static_cast<std::size_t>(q - out.value_at));
    ++q;
    return true;
  };
  using Check = std::size_t (*)(std::string_view);
  struct Want {
    std::string_view name;
    Check check;
    bool required;
  };
  const Want wants[] = {{"version", version, true}, {"encoding", encoding, false}, {"standalone", standalone, false}};
  std::size_t next = 0;
  bool sp = spaces();
  while (q < close) {
    if (!sp) return bad(q);
    Pseudo a;
    if (!pseudo(a)) return nullptr;
    // `next` only moves forward, which enforces order and refuses repeats. After the version,
    // "standalone" skips the optional encoding; an "encoding" after that finds no entry left and
    // is an error, as is a second "version". The version itself cannot be skipped.
    while (next < 3 && a.name != wants[next].name) {
      if (wants[next].required) return bad(a.name_at);
      ++next;
    }
    if (next == 3) return bad(a.name_at);
    if (const std::size_t at = wants[next].check(a.value); at != std::string_view::npos) return bad(a.value_at + at);
    ++next;
    sp = spaces();
  }
  // Nothing was read, as in "<?xml?>": the version is missing.
  if (next == 0) return bad(close);
  return close + 2;
}

std::string error_text(Error e, std::uint64_t line) {
  std::string_view what;
  switch (e) {
    case Error::None:
      what = "no error";
      break;
    case Error::InvalidToken:
      what = "not well-formed (invalid token)";
      break;
    case Error::UnclosedToken:
      what = "unclosed token";
      break;
    case Error::PartialChar:
      what = "partial character";
      break;
    case Error::MismatchedTag:
      what = "mismatched tag";
      break;
    case Error::DuplicateAttribute:
      what = "duplicate attribute";
      break;
    case Error::JunkAfterRoot:
      what = "junk after document element";
      break;
    case Error::NoElement:
      what = "no element found";
      break;
    case Error::UndefinedEntity:
      what = "undefined entity";
      break;
    case Error::BadCharRef:
      what = "reference to invalid character number";
      break;
    case Error::UnclosedCdata:
      what = "unclosed CDATA section";
      break;
    case Error::MisplacedDeclaration:
      what = "XML or text declaration not at start of entity";
      break;
    case Error::BadDeclaration:
      what = "XML declaration not well-formed";
      break;
    case Error::Syntax:
      what = "syntax error";
      break;
    case Error::DocumentType:
      return "document type declarations are not allowed in a workbook part";
  }
  return std::string(what) + " at line " + std::to_string(line);
}

void LineCounter::add(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      // The CR before this LF has already been counted. cr_ outlives the call, so a pair cut
      // between two pieces, "a\r" then "\nb", is still one line end.
      if (!cr_) ++ends_;
      cr_ = false;
    } else if (c == '\r') {
      ++ends_;
      cr_ = true;
    } else {
      cr_ = false;
    }
  }
}

void append_text(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size();) {
    // The run before the next '&' or CR is copied whole, since nothing else in text changes.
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
    bool undefined = false, bad_number = false;
    const int n = reference(raw.data() + j + 1, raw.data() + raw.size(), cp, named, undefined, bad_number);
    if (n <= 0) {  // checked by the scanner; kept as it stands should it not be
      out += '&';
      i = j + 1;
      continue;
    }
    // `named` is 0 for a numeric reference, whose character is then in `cp`.
    if (named)
      out += named;
    else
      utf8::append(out, cp);
    // Past the '&' and the n bytes after it: in "a&lt;b" j is 1 and n is 3, so reading goes on at
    // 5, the 'b'.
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
    // Only literal blanks become spaces. A line end written as "&#10;" goes through the reference
    // branch and stays a line end, so the replacing has to happen on the raw value, not on the
    // result.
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
      bool undefined = false, bad_number = false;
      const int n = reference(raw.data() + i + 1, raw.data() + raw.size(), cp, named, undefined, bad_number);
      if (n <= 0) {
        out += '&';
        ++i;
        continue;
      }
      if (named)
        out += named;
      else
        utf8::append(out, cp);
      i += 1 + static_cast<std::size_t>(n);
    } else {
      out += c;
      ++i;
    }
  }
}

}  // namespace kv::workbook::xmlscan
