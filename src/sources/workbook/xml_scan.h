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
#include <optional>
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
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c == 0xE0)
    n = 3, lo = 0xA0;
  else if (c == 0xED)
    n = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF)
    n = 3;
  else if (c == 0xF0)
    n = 4, lo = 0x90;
  else if (c == 0xF4)
    n = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3)
    n = 4;
  else
    return 0;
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
  // How a look at a construct ended: read whole, cut short by the end of the input, or not
  // well-formed.
  enum class Look : std::uint8_t { Ok, More, Bad };
  struct Fault {
    Error error = Error::None;
    const char* at = nullptr;
  };
  // One call of `feed`: its bytes, and the start of the token being read (what the call answers
  // as consumed).
  struct Input {
    const char* data;
    const char* end;
    bool final;
    const char* p;
  };

  // The steps of `feed`. Each reads what stands at `in.p` and moves `in.p` past it; a status ends
  // the call (more bytes needed, the handler stopped, an error). The steps of the loop are
  // inlined into it and the input is handed to no other function by reference, so that its
  // position stays in a register.
  template <class H>
  [[gnu::always_inline]] Status read(Input& in, H& h);
  // A byte-order mark and the XML declaration at the very start.
  std::optional<Status> document_start(Input& in);
  // Character data up to the next tag; outside the root element only white space may stand.
  template <class H>
  [[gnu::always_inline]] std::optional<Status> character_data(Input& in, H& h);
  // (Not well-formed there, or more bytes needed: the status; else the text is passed over.)
  std::optional<Status> outside_root(Input in, const char* text_end, const Fault& fault, bool more);
  template <class H>
  [[gnu::always_inline]] std::optional<Status> end_tag(Input& in, H& h);
  // The element name of a tag at `in.p`, from `n` on: its end in `ne`, or the status that ends the
  // call (no name there, or cut short).
  [[gnu::always_inline]] std::optional<Status> tag_name(const Input& in, const char* n, const char*& ne);
  // Hands text that ends at `e` to the handler and moves past it.
  template <class H>
  [[gnu::always_inline]] std::optional<Status> hand_text(Input& in, H& h, std::string_view text, bool plain,
                                                         const char* e);
  // A comment, a processing instruction or a CDATA section.
  template <class H>
  [[gnu::always_inline]] std::optional<Status> markup(Input& in, H& h);
  template <class H>
  [[gnu::always_inline]] std::optional<Status> start_tag(Input& in, H& h);
  // The attributes of a start tag into `attrs_`, from `q` (after the element's name) through its
  // '>' or "/>", where `q` is left; `empty` for "/>". Bad: a fault that ends the reading at once.
  // A reference that names no character and a repeated attribute are `late`: the tag's error
  // unless a worse one follows in it.
  [[gnu::always_inline]] Look attributes(const char*& q, const char* end, const char* tag, bool& empty, Fault& fault,
                                         Fault& late);
  // The end of the input: a document must have had its root closed; a piece must close no more
  // than it opened and leave none of its own open.
  Status end_of_input(Input in);
  // The error `e` at `at`.
  [[gnu::always_inline]] Status fail(const Input& in, Error e, const char* at) {
    error_ = e;
    error_at_ = static_cast<std::size_t>(at - in.data);
    return Status::Error;
  }
  // A construct cut short by the end of the input: more bytes, or (final) the error it makes (a
  // character whose bytes the input ends inside, first).
  [[gnu::always_inline]] Status cut(const Input& in, Error e, const char* at) {
    return in.final ? cut_at_end(in, e, at) : Status::More;
  }
  Status cut_at_end(Input in, Error e, const char* at);
  // The handler answered other than Go::On.
  static Status handler_stop(Go g) { return g == Go::Stop ? Status::Stopped : Status::Odd; }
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
    if (c >= 0x80 &&
        utf8_char(reinterpret_cast<const unsigned char*>(at), reinterpret_cast<const unsigned char*>(end)) <= 0)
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
          return bad(undefined    ? Error::UndefinedEntity
                     : bad_number ? Error::BadCharRef
                                  : Error::InvalidToken,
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
      default:
        return bad(Error::InvalidToken, u);  // a control character
    }
  }
}

template <class H>
Status Scanner::feed(const char* data, std::size_t size, bool final, std::size_t& consumed, H& h) {
  Input in{data, data + size, final, data};
  if (phase_ == Phase::Start) {
    Input start = in;
    const std::optional<Status> s = document_start(start);
    in.p = start.p;
    if (s) {
      consumed = static_cast<std::size_t>(in.p - data);
      return *s;
    }
  }
  const Status s = read(in, h);
  consumed = static_cast<std::size_t>(in.p - data);
  return s;
}

template <class H>
inline Status Scanner::read(Input& in, H& h) {
  while (in.p < in.end) {
    token_begin_ = static_cast<std::size_t>(in.p - in.data);
    std::optional<Status> s;
    if (*in.p != '<')
      s = character_data(in, h);
    else if (in.end - in.p < 2)
      return cut(in, Error::UnclosedToken, in.p);
    else if (in.p[1] == '/')
      s = end_tag(in, h);
    else if (in.p[1] == '!' || in.p[1] == '?')
      s = markup(in, h);
    else
      s = start_tag(in, h);
    if (s) return *s;
  }
  return end_of_input(in);
}

template <class H>
inline std::optional<Status> Scanner::character_data(Input& in, H& h) {
  const char* const p = in.p;
  bool plain = true, more = false;
  Fault fault;
  const char* e = scan_chars(p, in.end, 0, plain, more, fault);
  if (phase_ != Phase::Content) {
    if (auto s = outside_root(in, e, fault, more)) return s;
    in.p = e;
    return std::nullopt;
  }
  if (!e) return fail(in, fault.error, fault.at);
  if (more) {
    // Text running to the end of the input waits for the rest; at the very end, a reference or a
    // character cut short there is the error.
    if (!in.final) return Status::More;
    if (fault.error != Error::None) return fail(in, fault.error, fault.at);
  }
  return hand_text(in, h, std::string_view(p, static_cast<std::size_t>(e - p)), plain, e);
}

template <class H>
inline std::optional<Status> Scanner::hand_text(Input& in, H& h, std::string_view text, bool plain, const char* e) {
  token_end_ = static_cast<std::size_t>(e - in.data);
  const Go g = h.text(text, plain);
  in.p = e;
  if (g != Go::On) return handler_stop(g);
  return std::nullopt;
}

inline std::optional<Status> Scanner::tag_name(const Input& in, const char* n, const char*& ne) {
  bool more = false;
  ne = scan_name(n, in.end, more);
  if (!ne) return fail(in, Error::InvalidToken, n);
  if (more) return cut(in, Error::UnclosedToken, in.p);
  if (ne == n) return fail(in, Error::InvalidToken, n);
  return std::nullopt;
}

template <class H>
inline std::optional<Status> Scanner::end_tag(Input& in, H& h) {
  const char* const p = in.p;
  const char* const end = in.end;
  if (phase_ == Phase::Epilog) return fail(in, Error::InvalidToken, p);
  const char* const n = p + 2;
  const char* ne;
  if (auto s = tag_name(in, n, ne)) return s;
  const char* q = ne;
  while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
  if (q >= end) return cut(in, Error::UnclosedToken, p);
  if (*q != '>') return fail(in, Error::InvalidToken, q);
  std::string_view name(n, static_cast<std::size_t>(ne - n));
  if (ends_.size() <= base_) return fail(in, base_ ? Error::MismatchedTag : Error::InvalidToken, p);
  if (!same_name(open_element(), name)) return fail(in, Error::MismatchedTag, p);
  token_end_ = static_cast<std::size_t>(q + 1 - in.data);
  const Go g = h.end(name);
  pop();
  in.p = q + 1;
  if (ends_.empty()) phase_ = Phase::Epilog;
  if (g != Go::On) return handler_stop(g);
  return std::nullopt;
}

template <class H>
inline std::optional<Status> Scanner::markup(Input& in, H& h) {
  const char* const p = in.p;
  const char* const end = in.end;
  bool more = false;
  Fault fault;
  std::string_view text;
  const char* e;
  const bool is_cdata = p[1] == '!' && end - p >= 3 && p[2] == '[';
  if (p[1] == '?')
    e = instruction(p, end, more, fault);
  else if (is_cdata)
    e = cdata(p, end, more, fault, text);
  else
    e = comment(p, end, more, fault);
  if (more) return cut(in, is_cdata && end - p >= 9 ? Error::UnclosedCdata : Error::UnclosedToken, is_cdata ? end : p);
  if (!e) {
    if (fault.error == Error::DocumentType && phase_ != Phase::Prolog && phase_ != Phase::Start)
      return fail(in, phase_ == Phase::Epilog ? Error::JunkAfterRoot : Error::InvalidToken,
                  phase_ == Phase::Epilog ? p : p + 2);
    return fail(in, fault.error, fault.at);
  }
  if (!is_cdata) {
    in.p = e;
    return std::nullopt;
  }
  if (phase_ != Phase::Content) return fail(in, phase_ == Phase::Epilog ? Error::JunkAfterRoot : Error::Syntax, p);
  return hand_text(in, h, text, true, e);
}

template <class H>
inline std::optional<Status> Scanner::start_tag(Input& in, H& h) {
  const char* const p = in.p;
  if (phase_ == Phase::Epilog) return fail(in, Error::JunkAfterRoot, p);
  const char* const n = p + 1;
  const char* ne;
  if (auto s = tag_name(in, n, ne)) return s;
  const char* q = ne;
  bool empty = false;
  Fault fault, late;
  switch (attributes(q, in.end, p, empty, fault, late)) {
    case Look::Ok:
      break;
    case Look::More:
      return cut(in, Error::UnclosedToken, p);
    case Look::Bad:
      return fail(in, fault.error, fault.at);
  }
  if (late.error != Error::None) return fail(in, late.error, late.at);
  std::string_view name(n, static_cast<std::size_t>(ne - n));
  if (phase_ == Phase::Prolog) phase_ = Phase::Content;
  token_end_ = static_cast<std::size_t>(q - in.data);
  push(name);
  Go g = h.start(name, std::span<const Attr>(attrs_), empty);
  if (g == Go::On && empty) {
    g = h.end(name);
    pop();
    if (ends_.empty()) phase_ = Phase::Epilog;
  }
  in.p = q;
  if (g != Go::On) return handler_stop(g);
  return std::nullopt;
}

inline Scanner::Look Scanner::attributes(const char*& q, const char* end, const char* tag, bool& empty, Fault& fault,
                                         Fault& late) {
  auto bad = [&](const char* at) {
    fault = {Error::InvalidToken, at};
    return Look::Bad;
  };
  attrs_.clear();
  for (;;) {
    const char* s = q;
    while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
    if (q >= end) return Look::More;
    if (*q == '>') {
      ++q;
      return Look::Ok;
    }
    if (*q == '/') {
      if (q + 1 >= end) return Look::More;
      if (q[1] != '>') return bad(q + 1);
      q += 2;
      empty = true;
      return Look::Ok;
    }
    if (q == s) return bad(q);  // attributes are set apart by white space
    const char* an = q;
    bool name_more = false;
    const char* ae = scan_name(q, end, name_more);
    if (!ae) return bad(q);
    if (name_more) return Look::More;
    if (ae == q) return bad(q);
    q = ae;
    while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
    if (q >= end) return Look::More;
    if (*q != '=') return bad(q);
    ++q;
    while (q < end && kTables.space[static_cast<unsigned char>(*q)]) ++q;
    if (q >= end) return Look::More;
    const char quote = *q;
    if (quote != '"' && quote != '\'') return bad(q);
    ++q;
    bool plain = true, value_more = false;
    Fault value_fault;
    const char* ve = scan_chars(q, end, quote, plain, value_more, value_fault);
    while (!ve && (value_fault.error == Error::UndefinedEntity || value_fault.error == Error::BadCharRef)) {
      // A reference that names no character: the error, unless the tag holds a byte that is no
      // character at all, which is found first. Read on past it.
      if (late.error == Error::None)
        late = {value_fault.error, value_fault.error == Error::UndefinedEntity ? tag : value_fault.at};
      const char* from = value_fault.at + 1;
      value_fault = {};
      plain = false;
      ve = scan_chars(from, end, quote, plain, value_more, value_fault);
    }
    if (!ve) {
      fault = value_fault;
      return Look::Bad;
    }
    if (value_more || ve >= end) return Look::More;
    std::string_view aname(an, static_cast<std::size_t>(ae - an));
    for (const Attr& a : attrs_)
      if (a.name == aname && late.error == Error::None) late = {Error::DuplicateAttribute, an};
    attrs_.push_back({aname, std::string_view(q, static_cast<std::size_t>(ve - q)), plain});
    q = ve + 1;
  }
}

}  // namespace kv::workbook::xmlscan
