// The one reader of the XML that workbook parts are written in: start, end and empty-element
// tags with quoted attributes, text with the predefined and numeric references, CDATA sections,
// comments, processing instructions and an XML declaration at the very start, in UTF-8. A
// document type declaration is refused (it could define entities that expand far beyond the
// part's size). Whatever is not well-formed is an error at a byte offset, worded as other XML
// readers word it ("mismatched tag"); `error_text` adds its line. Names keep their prefixes.
// One scanner per thread; the handler is called on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::workbook::xmlscan {

struct Attr {
  std::string_view name;   // qualified name
  std::string_view value;  // raw value between the quotes
  bool plain = true;       // no reference and no tab, CR or LF: the raw value is the value
};

// What a handler answers to an event: go on, stop reading, or stop because the document is
// not one the handler can take as it comes (its reader then reads it another way).
enum class Go : std::uint8_t { On, Stop, Odd };

enum class Status : std::uint8_t {
  More,     // every complete token was read; the rest needs more bytes
  Done,     // the input (final) was read to its end and is a whole document or piece
  Stopped,  // the handler stopped
  Odd,      // the handler answered Odd
  Error,    // the XML is not well-formed: `error()` and `error_at()` say what and where
};

enum class Error : std::uint8_t {
  None,
  InvalidToken,
  UnclosedToken,
  PartialChar,
  MismatchedTag,
  DuplicateAttribute,
  JunkAfterRoot,
  NoElement,
  UndefinedEntity,
  BadCharRef,
  UnclosedCdata,
  MisplacedDeclaration,
  BadDeclaration,
  Syntax,
  DocumentType,
};

// "mismatched tag at line 3"; a document type has its own sentence.
std::string error_text(Error e, std::uint64_t line);
// Counts the line ends of a document read in pieces, up to an offset.
class LineCounter {
 public:
  // Adds the line ends of the next bytes of the document.
  void add(std::string_view bytes);
  std::uint64_t line() const { return ends_ + 1; }

 private:
  std::uint64_t ends_ = 0;
  bool cr_ = false;  // the last byte added was a CR
};

// The value of an attribute: references replaced, each tab, LF and CR a space (a CR LF pair one
// space). The raw value has been checked by the scanner.
void append_attr_value(const Attr& a, std::string& out);
// Character data: references replaced, CR LF and lone CR as LF.
void append_text(std::string_view raw, std::string& out);

namespace detail {

// Byte classes for text and attribute values.
enum : std::uint8_t {
  kPlain = 0,  // ASCII that needs no look
  kLt,         // '<'
  kAmp,        // '&'
  kCr,         // '\r'
  kWs,         // '\t' or '\n' (plain in text, not plain in attribute values)
  kRsqb,       // ']'
  kQuote,      // '"' or '\''
  kBad,        // a control character XML refuses
  kHigh,       // a byte of a multi-byte UTF-8 sequence
};
struct Tables {
  std::array<std::uint8_t, 256> text{};
  std::array<bool, 256> name_start{}, name_char{}, space{};
  constexpr Tables() {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t k = kPlain;
      if (c < 0x20) k = kBad;
      if (c >= 0x80) k = kHigh;
      text[c] = k;
      name_start[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
      name_char[c] = name_start[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
      space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }
    text['\t'] = kWs;
    text['\n'] = kWs;
    text['\r'] = kCr;
    text['<'] = kLt;
    text['&'] = kAmp;
    text[']'] = kRsqb;
    text['"'] = kQuote;
    text['\''] = kQuote;
  }
};
inline constexpr Tables kTables{};

// Length of the valid UTF-8 sequence of an XML character at p (p < end, *p >= 0x80); 0 when
// the bytes are no such character; -1 when the sequence runs past `end`.
inline int utf8_char(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  int n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  if (end - p < n) {
    // Check what is there, so that a sequence already wrong is refused at once.
    for (int i = 1; i < end - p; ++i)
      if (i == 1 ? (p[1] < lo || p[1] > hi) : (p[i] & 0xC0) != 0x80) return 0;
    return -1;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
  return n;
}

// A reference after '&' at p: its length through ';' and the code point (0 for the named
// ones, whose character is `named`). 0: not a reference (`undefined` when it is a name with its
// ';' that names no character, `bad_number` for a number that is no XML character); -1 when it
// runs past `end`.
int reference(const char* p, const char* end, std::uint32_t& cp, char& named, bool& undefined, bool& bad_number);

}  // namespace detail

// The scanner. `feed` reads complete tokens from [data, data + size) and calls the handler:
//   Go start(std::string_view qname, std::span<const Attr> attrs, bool empty)
//   Go end(std::string_view qname)
//   Go text(std::string_view raw, bool plain)   // plain: no reference and no CR
// `consumed` tells how far it read; the caller keeps the rest and feeds it again with more.
class Scanner {
 public:
  // A whole document from its first byte.
  Scanner() = default;
  // A run of content inside the elements named by `open` (outermost first), as a piece of a
  // document cut between elements: `final` then ends the piece, which must close no more than
  // it opened; or, with `to_end`, the rest of the document, which closes them all.
  explicit Scanner(const std::vector<std::string>& open, bool to_end = false) : phase_(Phase::Content) {
    for (const auto& n : open) push(n);
    base_ = to_end ? 0 : ends_.size();
  }

  // Byte offset in the current feed of the token being handed to the handler, and of its end.
  std::size_t token_begin() const { return token_begin_; }
  std::size_t token_end() const { return token_end_; }
  // After Status::Error: what, and its offset in the current feed.
  Error error() const { return error_; }
  std::size_t error_at() const { return error_at_; }
  std::size_t depth() const { return ends_.size(); }
  // The qualified name of the open element `up` levels above the innermost (0: innermost).
  [[gnu::always_inline]] std::string_view open_element(std::size_t up = 0) const {
    const std::size_t i = ends_.size() - 1 - up;
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(b, ends_[i] - b);
  }
  // The open elements, outermost first.
  std::vector<std::string> open_elements() const {
    std::vector<std::string> out;
    for (std::size_t i = ends_.size(); i-- > 0;) out.emplace(out.begin(), open_element(ends_.size() - 1 - i));
    return out;
  }

  template <class H>
  Status feed(const char* data, std::size_t size, bool final, std::size_t& consumed, H& h);

 private:
  enum class Phase : std::uint8_t { Start, Prolog, Content, Epilog };
  // How a look at a construct ended.
  enum class Look : std::uint8_t { Ok, More, Bad };
  struct Fault {
    Error error = Error::None;
    const char* at = nullptr;
  };
  static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Checks text or an attribute value from p up to a stop byte ('<', or the quote); returns the
  // stop position, or `end` with `more`, or null with `fault` set.
  [[gnu::always_inline]] const char* scan_chars(const char* p, const char* end, char quote, bool& plain, bool& more,
                                                Fault& fault) const;
  // A name at p: its end; p itself when there is none; `more` when it may go on past `end`;
  // null for bytes that are no character.
  [[gnu::always_inline]] const char* scan_name(const char* p, const char* end, bool& more) const;
  // The XML declaration at p ("<?xml" and a blank): its end, null when not well-formed (with
  // the place in `fault`), `end` with `more` when cut short.
  const char* xml_declaration(const char* p, const char* end, bool& more, Fault& fault) const;
  // A comment ("<!--"), a processing instruction ("<?") or a CDATA section ("<![CDATA["),
  // from its '<'; the same answers. CDATA hands its text over in `cdata`.
  const char* comment(const char* p, const char* end, bool& more, Fault& fault) const;
  const char* instruction(const char* p, const char* end, bool& more, Fault& fault) const;
  const char* cdata(const char* p, const char* end, bool& more, Fault& fault, std::string_view& text);

  // What a byte that is not white space outside the root element makes of the document.
  Error junk(const char* at, const char* end) const;

  [[gnu::always_inline]] void push(std::string_view name) {
    names_.append(name);
    ends_.push_back(names_.size());
  }
  [[gnu::always_inline]] void pop() {
    ends_.pop_back();
    names_.resize(ends_.empty() ? 0 : ends_.back());
  }

  std::string names_;              // the open elements' names, one after another
  std::vector<std::size_t> ends_;  // where each ends in names_
  std::size_t base_ = 0;
  Phase phase_ = Phase::Start;
  std::vector<Attr> attrs_;
  std::string cdata_;  // a CDATA section's text with its line ends made LF
  std::size_t token_begin_ = 0, token_end_ = 0;
  Error error_ = Error::None;
  std::size_t error_at_ = 0;
};

using namespace detail;

inline Error Scanner::junk(const char* at, const char* end) const {
  const auto c = static_cast<unsigned char>(*at);
  if (c == '"' || c == '\'') {
    const void* closing = std::memchr(at + 1, c, static_cast<std::size_t>(end - at - 1));
    if (!closing) return Error::UnclosedToken;
    return phase_ == Phase::Epilog ? Error::JunkAfterRoot : Error::InvalidToken;
  }
  if (c == '&' || (c < 0x20 && !kTables.space[c])) return Error::InvalidToken;
  if (phase_ == Phase::Epilog) {
    if (c >= 0x80 && utf8_char(reinterpret_cast<const unsigned char*>(at), reinterpret_cast<const unsigned char*>(end)) <= 0)
      return Error::InvalidToken;
    return Error::JunkAfterRoot;
  }
  if (std::strchr("[]()>|,*+", c) && c != 0) return Error::Syntax;
  if (kTables.name_start[c] || c >= 0x80) {
    bool more = false;
    const char* q = scan_name(at, end, more);
    if (!q || q == at) return Error::InvalidToken;
    if (q >= end || kTables.space[static_cast<unsigned char>(*q)]) return Error::Syntax;
  }
  return Error::InvalidToken;
}

inline const char* Scanner::scan_name(const char* p, const char* end, bool& more) const {
  const char* const start = p;
  // ASCII names first: the names of workbook parts are.
  if (p < end && kTables.name_start[static_cast<unsigned char>(*p)]) {
    ++p;
    while (p < end && kTables.name_char[static_cast<unsigned char>(*p)]) ++p;
    if (p < end && static_cast<unsigned char>(*p) < 0x80) return p;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if (!(p == start ? kTables.name_start[c] : kTables.name_char[c])) return p;
      ++p;
      continue;
    }
    const int n = utf8_char(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n < 0) break;
    if (n == 0) return nullptr;
    p += n;
  }
  more = true;
  return end;
}

inline const char* Scanner::scan_chars(const char* p, const char* end, char quote, bool& plain, bool& more,
                                       Fault& fault) const {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto* ue = reinterpret_cast<const unsigned char*>(end);
  const auto& cls = kTables.text;
  auto bad = [&](Error e, const unsigned char* at) -> const char* {
    fault = {e, reinterpret_cast<const char*>(at)};
    return nullptr;
  };
  for (;;) {
    while (u < ue && cls[*u] == kPlain) ++u;
    if (u >= ue) {
      more = true;
      return end;
    }
    switch (cls[*u]) {
      case kLt:
        if (quote) return bad(Error::InvalidToken, u);  // '<' may not stand in an attribute value
        return reinterpret_cast<const char*>(u);
      case kQuote:
        if (static_cast<char>(*u) == quote) return reinterpret_cast<const char*>(u);
        ++u;
        break;
      case kWs:
        if (quote) plain = false;
        ++u;
        break;
      case kCr:
        plain = false;
        ++u;
        break;
      case kRsqb:
        if (!quote) {
          // "]]>" may not stand in character data.
          if (ue - u < 3) {
            if (ue - u == 1 || u[1] == ']') {
              more = true;
              return end;
            }
          } else if (u[1] == ']' && u[2] == '>') {
            return bad(Error::InvalidToken, u + 2);
          }
        }
        ++u;
        break;
      case kAmp: {
        std::uint32_t cp;
        char named;
        bool undefined = false, bad_number = false;
        const int n = reference(reinterpret_cast<const char*>(u + 1), end, cp, named, undefined, bad_number);
        if (n < 0) {
          more = true;
          fault = {Error::UnclosedToken, reinterpret_cast<const char*>(u)};
          return end;
        }
        if (n == 0)
          return bad(undefined ? Error::UndefinedEntity : bad_number ? Error::BadCharRef : Error::InvalidToken,
                     undefined || bad_number ? u : u + 1);
        plain = false;
        u += 1 + n;
        break;
      }
      case kHigh: {
        const int n = utf8_char(u, ue);
        if (n < 0) {
          more = true;
          fault = {Error::PartialChar, reinterpret_cast<const char*>(u)};
          return end;
        }
        if (n == 0) return bad(Error::InvalidToken, u);
        u += n;
        break;
      }
      default: return bad(Error::InvalidToken, u);  // a control character
    }
  }
}

template <class H>
Status Scanner::feed(const char* data, std::size_t size, bool final, std::size_t& consumed, H& h) {
  const char* p = data;
  const char* const end = data + size;
  auto done = [&](Status s) {
    consumed = static_cast<std::size_t>(p - data);
    return s;
  };
  auto fail = [&](Error e, const char* at) {
    error_ = e;
    error_at_ = static_cast<std::size_t>(at - data);
    return done(Status::Error);
  };
  // A construct cut short by the end of the input: more bytes, or (final) the error it makes
  // (a character whose bytes the input ends inside, first).
  auto cut = [&](Error e, const char* at) {
    if (!final) return done(Status::More);
    for (const char* s = end; s > data && end - s < 4;) {
      --s;
      const auto c = static_cast<unsigned char>(*s);
      if (c < 0x80) break;
      if (c >= 0xC0) {
        if (utf8_char(reinterpret_cast<const unsigned char*>(s), reinterpret_cast<const unsigned char*>(end)) < 0)
          return fail(Error::PartialChar, s);
        break;
      }
    }
    return fail(e, at);
  };
  auto on = [&](Go g) { return g == Go::Stop ? Status::Stopped : Status::Odd; };
  if (phase_ == Phase::Start) {
    if (end - p < 8 && !final) return done(Status::More);
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (end - p >= 6 && std::memcmp(p, "<?xml", 5) == 0 &&
        (kTables.space[static_cast<unsigned char>(p[5])] || p[5] == '?')) {
      bool more = false;
      Fault fault;
      const char* e = xml_declaration(p, end, more, fault);
      if (more) {
        if (final) return fail(Error::UnclosedToken, p);
        p = data;
        return done(Status::More);
      }
      if (!e) return fail(fault.error, fault.at);
      p = e;
    }
    phase_ = Phase::Prolog;
  }
  while (p < end) {
    token_begin_ = static_cast<std::size_t>(p - data);
    if (*p != '<') {
      // Character data up to the next tag.
      bool plain = true, more = false;
      Fault fault;
      const char* e = scan_chars(p, end, 0, plain, more, fault);
      if (phase_ != Phase::Content) {
        // Outside the root only white space may stand: the first other byte is the error.
        const char* stop = e ? e : fault.at;
        for (const char* q = p; q < stop; ++q)
          if (!kTables.space[static_cast<unsigned char>(*q)]) return fail(junk(q, end), q);
        if (!e) return fail(junk(fault.at, end), fault.at);
        if (more && !final) return done(Status::More);
        p = e;
        continue;
      }
      if (!e) return fail(fault.error, fault.at);
      if (more) {
        // Text running to the end of the input waits for the rest; at the very end, a
        // reference or a character cut short there is the error.
        if (!final) return done(Status::More);
        if (fault.error != Error::None) return fail(fault.error, fault.at);
      }
      token_end_ = static_cast<std::size_t>(e - data);
      Go g = h.text(std::string_view(p, static_cast<std::size_t>(e - p)), plain);
      p = e;
      if (g != Go::On) return done(on(g));
      continue;
    }
    if (end - p < 2) return cut(Error::UnclosedToken, p);
    if (p[1] == '/') {
      // End tag.
      if (phase_ == Phase::Epilog) return fail(Error::InvalidToken, p);
      const char* n = p + 2;
      bool more = false;
      const char* ne = scan_name(n, end, more);
      if (!ne) return fail(Error::InvalidToken, n);
      if (more) return cut(Error::UnclosedToken, p);
      if (ne == n) return fail(Error::InvalidToken, n);
      const char* q = ne;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) return cut(Error::UnclosedToken, p);
      if (*q != '>') return fail(Error::InvalidToken, q);
      std::string_view name(n, static_cast<std::size_t>(ne - n));
      if (ends_.size() <= base_) return fail(base_ ? Error::MismatchedTag : Error::InvalidToken, p);
      if (!same_name(open_element(), name)) return fail(Error::MismatchedTag, p);
      token_end_ = static_cast<std::size_t>(q + 1 - data);
      Go g = h.end(name);
      pop();
      p = q + 1;
      if (ends_.empty()) phase_ = Phase::Epilog;
      if (g != Go::On) return done(on(g));
      continue;
    }
    if (p[1] == '!' || p[1] == '?') {
      bool more = false;
      Fault fault;
      std::string_view text;
      const char* e;
      const bool is_cdata = p[1] == '!' && end - p >= 3 && p[2] == '[';
      if (p[1] == '?') e = instruction(p, end, more, fault);
      else if (is_cdata) e = cdata(p, end, more, fault, text);
      else e = comment(p, end, more, fault);
      if (more) return cut(is_cdata && end - p >= 9 ? Error::UnclosedCdata : Error::UnclosedToken, is_cdata ? end : p);
      if (!e) {
        if (fault.error == Error::DocumentType && phase_ != Phase::Prolog && phase_ != Phase::Start)
          return fail(phase_ == Phase::Epilog ? Error::JunkAfterRoot : Error::InvalidToken,
                      phase_ == Phase::Epilog ? p : p + 2);
        return fail(fault.error, fault.at);
      }
      if (is_cdata) {
        if (phase_ != Phase::Content) return fail(phase_ == Phase::Epilog ? Error::JunkAfterRoot : Error::Syntax, p);
        token_end_ = static_cast<std::size_t>(e - data);
        Go g = h.text(text, true);
        p = e;
        if (g != Go::On) return done(on(g));
        continue;
      }
      p = e;
      continue;
    }
    // Start tag.
    if (phase_ == Phase::Epilog) return fail(Error::JunkAfterRoot, p);
    const char* n = p + 1;
    bool more = false;
    const char* ne = scan_name(n, end, more);
    if (!ne) return fail(Error::InvalidToken, n);
    if (more) return cut(Error::UnclosedToken, p);
    if (ne == n) return fail(Error::InvalidToken, n);
    attrs_.clear();
    const char* q = ne;
    bool empty = false;
    bool cut_short = false;
    Fault ref_fault;
    for (;;) {
      const char* s = q;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut_short = true;
        break;
      }
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (q + 1 >= end) {
          cut_short = true;
          break;
        }
        if (q[1] != '>') return fail(Error::InvalidToken, q + 1);
        q += 2;
        empty = true;
        break;
      }
      if (q == s) return fail(Error::InvalidToken, q);  // attributes are set apart by white space
      const char* an = q;
      bool name_more = false;
      const char* ae = scan_name(q, end, name_more);
      if (!ae) return fail(Error::InvalidToken, q);
      if (name_more) {
        cut_short = true;
        break;
      }
      if (ae == q) return fail(Error::InvalidToken, q);
      q = ae;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut_short = true;
        break;
      }
      if (*q != '=') return fail(Error::InvalidToken, q);
      ++q;
      while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
      if (q >= end) {
        cut_short = true;
        break;
      }
      const char quote = *q;
      if (quote != '"' && quote != '\'') return fail(Error::InvalidToken, q);
      ++q;
      bool plain = true, value_more = false;
      Fault fault;
      const char* ve = scan_chars(q, end, quote, plain, value_more, fault);
      while (!ve && (fault.error == Error::UndefinedEntity || fault.error == Error::BadCharRef)) {
        // A reference that names no character: the error, unless the tag holds a byte that is
        // no character at all, which is found first. Read on past it.
        if (ref_fault.error == Error::None) ref_fault = {fault.error, fault.error == Error::UndefinedEntity ? p : fault.at};
        const char* from = fault.at + 1;
        fault = {};
        plain = false;
        ve = scan_chars(from, end, quote, plain, value_more, fault);
      }
      if (!ve) return fail(fault.error, fault.at);
      if (value_more || ve >= end) {
        cut_short = true;
        break;
      }
      std::string_view aname(an, static_cast<std::size_t>(ae - an));
      for (const Attr& a : attrs_)
        if (a.name == aname && ref_fault.error == Error::None) ref_fault = {Error::DuplicateAttribute, an};
      attrs_.push_back({aname, std::string_view(q, static_cast<std::size_t>(ve - q)), plain});
      q = ve + 1;
    }
    if (cut_short) return cut(Error::UnclosedToken, p);
    if (ref_fault.error != Error::None) return fail(ref_fault.error, ref_fault.at);
    std::string_view name(n, static_cast<std::size_t>(ne - n));
    if (phase_ == Phase::Prolog) phase_ = Phase::Content;
    token_end_ = static_cast<std::size_t>(q - data);
    push(name);
    Go g = h.start(name, std::span<const Attr>(attrs_), empty);
    if (g == Go::On && empty) {
      g = h.end(name);
      pop();
      if (ends_.empty()) phase_ = Phase::Epilog;
    }
    p = q;
    if (g != Go::On) return done(on(g));
  }
  if (!final) return done(Status::More);
  // A document must have had its root closed; a piece must close no more than it opened and
  // leave none of its own open.
  if (base_ == 0 ? phase_ != Phase::Epilog : ends_.size() != base_) {
    if (base_ == 0) return fail(Error::NoElement, end);
    return fail(Error::UnclosedToken, end);
  }
  return done(Status::Done);
}

}  // namespace kv::workbook::xmlscan
