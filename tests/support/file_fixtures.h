// Small files of kinds users pick by mistake as a source: a gzip-compressed tar (as the data set
// archive is) and the start of a PDF. Made in memory; test threads only.
#pragma once

#include <zlib.h>

#include <string>

namespace kv::test {

// One tar entry: its 512-byte header (name and "ustar" magic) and one block of content.
inline std::string tar_entry(const std::string& name, const std::string& content) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(257, 8,
                 std::string("ustar\0"
                             "00",
                             8));
  std::string body = content;
  body.resize(512, '\0');
  return header + body;
}

// Deflate-compressed bytes: a raw stream, as zip entries hold it, by default; a gzip file with
// 16 + MAX_WBITS.
inline std::string deflated(const std::string& bytes, int window_bits = -MAX_WBITS) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

inline std::string gzip(const std::string& bytes) { return deflated(bytes, 16 + MAX_WBITS); }

// An export archive holding its schema and one CSV file, laid out as the program writes it: the
// data set's folder, "schema.json" first.
inline std::string export_archive() {
  return gzip(tar_entry("x/schema.json", "{\n  \"dataset\": \"x\",\n  \"sources\": []\n}") +
              tar_entry("x/admissions.csv", "id,name\n1,Ann\n") + std::string(1024, '\0'));
}

inline std::string pdf_start() { return "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"; }

}  // namespace kv::test
