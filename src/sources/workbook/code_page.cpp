#include "sources/workbook/code_page.h"

#include <unicode/ucnv.h>

#include <memory>

#include "sources/text_decoding.h"

namespace kv::workbook {
namespace {

// ICU's name of a code page number as Excel writes it; empty when it is windows-1252 or unknown.
std::string icu_name(std::uint32_t cp) {
  switch (cp) {
    case 0:
    case 1252:
    case 32769:  // Excel's own number for windows-1252
    case 1200:   // UTF-16: BIFF8 only, where no 8-bit string is decoded
      return {};
    case 367: return "US-ASCII";
    case 10000:
    case 32768: return "macintosh";
    default: return "cp" + std::to_string(cp);
  }
}

// `bytes` converted from the named code page to UTF-8 by ICU; empty on failure.
std::string convert(const char* from, std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(bytes.size() * 4 + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_convert("UTF-8", from, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

CodePageText::CodePageText(std::uint32_t code_page) {
  const std::string name = icu_name(code_page);
  if (name.empty()) return;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &err), ucnv_close);
  if (U_FAILURE(err) || !conv) return;  // a code page ICU does not know: windows-1252
  if (ucnv_getMaxCharSize(conv.get()) > 1) {
    kind_ = Kind::Converter;
    converter_ = name;
    return;
  }
  kind_ = Kind::Table;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    table_[b] = convert(name.c_str(), std::string_view(&c, 1));
    if (table_[b].empty()) table_[b] = "\xEF\xBF\xBD";  // U+FFFD
  }
}

std::string CodePageText::decode(std::string_view bytes) const {
  switch (kind_) {
    case Kind::Windows1252: return sources::decode_all(sources::TextEncoding::Windows1252, bytes);
    case Kind::Table: {
      std::string out;
      out.reserve(bytes.size());
      for (char c : bytes) out += table_[static_cast<unsigned char>(c)];
      return out;
    }
    case Kind::Converter: return convert(converter_.c_str(), bytes);
  }
  return {};
}

}  // namespace kv::workbook
