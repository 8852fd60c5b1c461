/*
 * Words the errors of a part, with the line they stand on. The scanner keeps byte offsets only, so
 * the line is found by inflating the part a second time and counting line ends up to the offset.
 */
#include "sources/workbook/xml_part.h"

#include <memory>

namespace kv::workbook {
namespace {

// The line of byte `at` of the part, counted by reading it again (0 when it cannot be read).
std::uint64_t line_in_part(const ZipArchive& zip, const std::string& part, std::uint64_t at) {
  auto inflater = zip.inflate(part);
  if (!inflater) return 0;
  // The offset counts bytes of the transcoded UTF-8, so the recount must go through the same
  // reader.
  XmlPartReader reader(std::move(*inflater));
  XmlPartReader* in = &reader;
  xmlscan::LineCounter lines;
  constexpr std::size_t kPiece = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kPiece]);
  std::uint64_t pos = 0;
  while (pos < at) {
    // Each read is capped at the bytes still missing, so no line end at or past `at` is counted.
    auto n = in->read(buf.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, at - pos)));
    if (!n || *n == 0) break;
    lines.add(std::string_view(buf.get(), *n));
    pos += *n;
  }
  return lines.line();
}

}  // namespace

std::string xml_error_in_part(const ZipArchive& zip, const std::string& part, xmlscan::Error error, std::uint64_t at) {
  // This error's text carries no line, which saves the second inflating.
  if (error == xmlscan::Error::DocumentType) return part + ": " + xmlscan::error_text(error, 0);
  return part + ": " + xmlscan::error_text(error, line_in_part(zip, part, at));
}

std::string long_unit_in_part(const ZipArchive& zip, const std::string& part, std::uint64_t at) {
  return part + ": an XML tag or text longer than " + std::to_string(kMaxUnitBytes >> 20) + " MiB at line " +
         std::to_string(line_in_part(zip, part, at)) + ", more than any workbook holds";
}

}  // namespace kv::workbook
