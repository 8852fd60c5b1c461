#include "sources/workbook/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>

#include "sources/text_decoding.h"

namespace kv::workbook {
namespace {

// Every code page number Excel writes in a CODEPAGE record, with the converter that reads it
// exactly. Windows-1252 (1252, and 32769, Excel's own number for it) is decoded without ICU.
// 1200 (UTF-16) stands for Excel 97's one-byte character form, whose bytes are the first 256
// code points. Numbers left out have no exact converter here (Johab 1361, the Mac code pages of
// Japanese, Chinese, Korean, Arabic, Hebrew, Thai and the rest) and are refused.
struct CodePageEntry {
  std::uint32_t number;
  const char* converter;
};
constexpr const char* kWindows1252 = "windows-1252";
constexpr CodePageEntry kCodePages[] = {
    {367, "US-ASCII"},
    {437, "ibm-437"},
    {720, "ibm-720"},
    {737, "ibm-737"},
    {775, "ibm-775"},
    {850, "ibm-850"},
    {852, "ibm-852"},
    {855, "ibm-855"},
    {857, "ibm-857"},
    {858, "ibm-858"},
    {860, "ibm-860"},
    {861, "ibm-861"},
    {862, "ibm-862"},
    {863, "ibm-863"},
    {864, "ibm-864"},
    {865, "ibm-865"},
    {866, "ibm-866"},
    {869, "ibm-869"},
    {874, "windows-874"},
    {932, "windows-932"},
    {936, "windows-936"},
    {949, "windows-949"},
    {950, "windows-950"},
    {1200, "ISO-8859-1"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, kWindows1252},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {10000, "macintosh"},
    {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},
    {10029, "x-mac-centraleurroman"},
    {10081, "x-mac-turkish"},
    {20127, "US-ASCII"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {32768, "macintosh"},
    {32769, kWindows1252},
    {50220, "ISO-2022-JP"},
    {51949, "EUC-KR"},
    {54936, "GB18030"},
    {65001, "UTF-8"},
};

// `bytes` converted from the named code page to UTF-8 by ICU; none when they hold a byte or
// sequence the code page does not map (ICU would put a substitute in its place).
std::optional<std::string> convert(const char* from, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(from, &err), ucnv_close);
  if (U_SUCCESS(err)) ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  std::u16string units(bytes.size() * 2 + 2, u'\0');
  int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    ucnv_reset(conv.get());
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
  int32_t written = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), n, &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string refusal(std::uint32_t code_page) {
  return "the workbook's texts are stored in code page " + std::to_string(code_page) +
         ", which this program cannot read exactly; open the workbook in Excel or LibreOffice Calc, save it as "
         ".xlsx and choose that file";
}

}  // namespace

std::string CodePageText::converter_name(std::uint32_t code_page) {
  for (const auto& e : kCodePages)
    if (e.number == code_page) return e.converter;
  return {};
}

std::expected<CodePageText, std::string> CodePageText::open(std::uint32_t code_page) {
  const std::string name = converter_name(code_page);
  if (name.empty()) return std::unexpected(refusal(code_page));
  CodePageText text;
  text.code_page_ = code_page;
  if (name == kWindows1252) return text;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &err), ucnv_close);
  if (U_FAILURE(err) || !conv) return std::unexpected(refusal(code_page));
  if (ucnv_getMaxCharSize(conv.get()) > 1) {
    text.kind_ = Kind::Converter;
    text.converter_ = name;
    return text;
  }
  text.kind_ = Kind::Table;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    text.table_[b] = convert(name.c_str(), std::string_view(&c, 1)).value_or(std::string());  // empty: not mapped
  }
  return text;
}

std::string CodePageText::not_mapped() const {
  return "is not valid in code page " + std::to_string(code_page_) +
         " (the workbook's), so it cannot be read exactly; open the workbook in Excel or LibreOffice Calc, save it as "
         ".xlsx "
         "and choose that file";
}

std::optional<std::string> CodePageText::decode(std::string_view bytes) const {
  switch (kind_) {
    case Kind::Windows1252:
      return sources::decode_all(sources::TextEncoding::Windows1252, bytes);
    case Kind::Table: {
      std::string out;
      out.reserve(bytes.size());
      for (char c : bytes) {
        const std::string& mapped = table_[static_cast<unsigned char>(c)];
        if (mapped.empty()) return std::nullopt;
        out += mapped;
      }
      return out;
    }
    case Kind::Converter:
      return convert(converter_.c_str(), bytes);
  }
  return std::nullopt;
}

}  // namespace kv::workbook
