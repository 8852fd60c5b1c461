// Workbook parts read through the one XML reader (xml_scan.h): a whole part streamed through a
// handler, and the words of an XML error with its line. One thread at a time per archive.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/xml_bytes.h"
#include "sources/workbook/xml_scan.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

// The part name, then the XML error and the line of byte `at` of the part (read again to count
// its lines): "xl/styles.xml: mismatched tag at line 3".
std::string xml_error_in_part(const ZipArchive& zip, const std::string& part, xmlscan::Error error, std::uint64_t at);
// "xl/worksheets/sheet1.xml: an XML tag or text longer than 64 MiB at line 9".
std::string long_unit_in_part(const ZipArchive& zip, const std::string& part, std::uint64_t at);

// The part's local name of a qualified one ("x:row" → "row").
inline std::string_view local_of(std::string_view q) {
  for (std::size_t i = q.size(); i-- > 0;)
    if (q[i] == ':') return q.substr(i + 1);
  return q;
}

// The first attribute whose local name is `local`.
inline const xmlscan::Attr* find_attr(std::span<const xmlscan::Attr> attrs, std::string_view local) {
  for (const auto& a : attrs)
    if (local_of(a.name) == local) return &a;
  return nullptr;
}

// An attribute's value, in `scratch` when it has references or blanks to replace.
inline std::string_view value_of(const xmlscan::Attr& a, std::string& scratch) {
  if (a.plain) return a.value;
  scratch.clear();
  xmlscan::append_attr_value(a, scratch);
  return scratch;
}

// Reads the whole part through `handler` (the scanner's handler: start, end, text). A handler
// answer of Stop ends the reading (the rest is still inflated and checked); Odd is taken as
// Stop. Errors: the archive's ("missing part ...", "checksum mismatch in part ...") and the
// XML's, worded by `xml_error_in_part`.
template <class H>
std::expected<void, std::string> scan_part(const ZipArchive& zip, const std::string& part, H& handler) {
  auto inflater = zip.inflate(part);
  if (!inflater) return std::unexpected(inflater.error());
  XmlPartReader in(std::move(*inflater));
  xmlscan::Scanner scanner;
  xmlscan::Error error = xmlscan::Error::None;
  std::uint64_t error_at = 0;
  const ReadEnd end = read_through(
      in, nullptr, [&](const char* data, std::size_t len, bool final, std::uint64_t base, std::size_t& consumed) {
        switch (scanner.feed(data, len, final, consumed, handler)) {
          case xmlscan::Status::More:
            return FeedStep::More;
          case xmlscan::Status::Error:
            error = scanner.error();
            error_at = base + scanner.error_at();
            return FeedStep::Abandon;
          default:
            return FeedStep::Done;
        }
      });
  switch (end.how) {
    case ReadEnd::How::Done:
      return {};
    case ReadEnd::How::Failed:
      return std::unexpected(end.error);
    case ReadEnd::How::UnitTooLong:
      return std::unexpected(long_unit_in_part(zip, part, end.at));
    case ReadEnd::How::Abandoned:
      break;
  }
  return std::unexpected(xml_error_in_part(zip, part, error, error_at));
}

}  // namespace kv::workbook
