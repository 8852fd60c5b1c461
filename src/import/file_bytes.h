// A CSV file's raw bytes for the import's readers (no decoding: records are checked as UTF-8
// where they are used). One reader per thread.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <string>

#include "core/utf8.h"
#include "sources/csv_reader.h"
#include "sources/text_decoding.h"

namespace kv::import {

class FileBytes final : public sources::ByteReader {
 public:
  explicit FileBytes(std::FILE* f) : f_(f) {}
  ~FileBytes() override { std::fclose(f_); }
  std::expected<std::size_t, std::string> read(char* dst, std::size_t cap) override {
    const std::size_t n = std::fread(dst, 1, cap, f_);
    if (n == 0 && std::ferror(f_)) return std::unexpected(std::string(std::strerror(errno)));
    return n;
  }

 private:
  std::FILE* f_;
};

// The file opened for reading, or the system's error text.
inline std::expected<std::unique_ptr<FileBytes>, std::string> open_file_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  return std::make_unique<FileBytes>(f);
}

// The next data record of a file being imported (false at the end). A record that cannot be read,
// or whose text is not UTF-8, ends the file: "Error reading row {n}: {why}", n counting the data
// records from 1.
inline std::expected<bool, std::string> next_import_record(sources::CsvReader& reader, sources::CsvRecord& rec, std::uint64_t rows_read) {
  auto more = reader.read_record(rec);
  const std::string row = "Error reading row " + std::to_string(rows_read + 1) + ": ";
  if (!more) return std::unexpected(row + more.error());
  for (std::size_t i = 0; *more && i < rec.size(); ++i)
    if (!utf8::valid(rec[i])) return std::unexpected(row + "the record on line " + std::to_string(reader.record_line()) + " is not valid UTF-8");
  return more;
}

}  // namespace kv::import
