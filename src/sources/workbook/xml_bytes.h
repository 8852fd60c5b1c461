// The bytes of an XML part as the one XML reader (xml_scan.h) takes them: UTF-8, whichever of
// the encodings XML readers must take the part was written in. One thread at a time per reader.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

// A part's bytes as the XML reader takes them, UTF-8. A part written in UTF-16 (either byte
// order, known by its byte-order mark or by its first characters "<?", as XML allows) is
// transcoded as it is inflated; any other part passes as it stands. UTF-16 that holds no
// character there (a lone surrogate, an odd last byte) becomes a byte XML refuses (0xFF), so
// the part fails as not well-formed at that place.
class XmlPartReader {
 public:
  // `as_is`: the bytes pass as they stand, whatever they begin with (a binary part).
  explicit XmlPartReader(ZipArchive::Inflater in, bool as_is = false)
      : in_(std::move(in)), form_(as_is ? Form::Utf8 : Form::Unknown) {}
  // Up to `cap` bytes of UTF-8; 0 at the end of the part (checked whole).
  std::expected<std::size_t, std::string> read(char* out, std::size_t cap);
  std::expected<void, std::string> finish() { return in_.finish(); }

 private:
  enum class Form : std::uint8_t { Unknown, Utf8, Utf16Le, Utf16Be };
  std::expected<void, std::string> fill();
  ZipArchive::Inflater in_;
  Form form_ = Form::Unknown;
  std::string raw_;  // bytes inflated and not yet decoded (a part of a code unit or pair)
  std::string out_;  // decoded bytes not yet handed out, from `out_at_`
  std::size_t out_at_ = 0;
  bool end_ = false;
};

}  // namespace kv::workbook
