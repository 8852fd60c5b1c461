// What the xlsx and xlsb readers share of their zip package: the relationships of a part, and
// the bounds on what the workbook part and the styles part may make them hold. Pure reading; one
// thread at a time per archive.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>

#include "sources/workbook/workbook.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

struct Relationship {
  std::string type;
  std::string target;  // resolved against the part's folder
};

// The relationships of `part` ("" for the package's own) by id, from its "_rels/….rels" part
// (none when there is no such part); external targets are left out.
std::expected<std::unordered_map<std::string, Relationship>, std::string> read_relationships(const ZipArchive& zip,
                                                                                             const std::string& part);

// Entries a workbook part or a styles part lists, counted against what any workbook holds: a
// part listing more is refused rather than held. `add` answers false once past the bound.
class EntryLimit {
 public:
  EntryLimit(std::string part, std::string what, std::uint64_t max_entries)
      : part_(std::move(part)), what_(std::move(what)), max_entries_(max_entries) {}
  bool add(std::uint64_t bytes) {
    ++entries_;
    bytes_ += bytes;
    failed_ = failed_ || entries_ > max_entries_ || bytes_ > kMaxBytes;
    return !failed_;
  }
  bool failed() const { return failed_; }
  std::string error() const {
    return part_ + ": lists more " + what_ + " than any workbook holds (more than " + std::to_string(max_entries_) +
           ", or more than " + std::to_string(kMaxBytes >> 20) + " MiB of them)";
  }

 private:
  static constexpr std::uint64_t kMaxBytes = std::uint64_t{16} << 20;
  std::string part_, what_;
  std::uint64_t max_entries_ = 0, entries_ = 0, bytes_ = 0;
  bool failed_ = false;
};

// The sheets of a workbook part, and the cell styles and number formats of a styles part.
struct SheetList : EntryLimit {
  explicit SheetList(std::string part) : EntryLimit(std::move(part), "sheets", 65'536) {}
  bool add(const SheetInfo& sheet, std::size_t more_bytes) { return EntryLimit::add(sheet.name.size() + more_bytes); }
};
struct StyleLimit : EntryLimit {
  explicit StyleLimit(std::string part) : EntryLimit(std::move(part), "cell styles and number formats", 1'048'576) {}
};

}  // namespace kv::workbook
