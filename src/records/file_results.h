// Replies of the CSV and Excel file commands: previews and validations (the folder scan answers
// with a list of `CsvFileInfo`). Written compact, keys in declared order, every key present.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "records/csv_import_records.h"

namespace kv::records {

struct CsvPreviewResult {
  std::vector<CsvColumn> columns;  // file order, then derived columns
  std::vector<json::Value> rows;   // one object per row: column name → cell value
  std::uint64_t total_rows = 0;
  std::uint64_t file_size = 0;
  std::string encoding;
  bool total_rows_is_estimate = false;
  // Columns past the preview's column window, left out of `columns` and `rows`; absent when none.
  std::optional<std::uint64_t> columns_left_out;
};

struct FileValidationResult {
  bool is_valid = false;
  std::optional<std::string> error;
  std::optional<std::string> detected_delimiter;  // one character
  std::optional<std::string> detected_encoding;
  std::optional<std::uint64_t> estimated_rows;
  std::optional<bool> has_header;
};

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::CsvPreviewResult> {
  using R = kv::records::CsvPreviewResult;
  static constexpr std::string_view name = "CsvPreviewResult";
  static constexpr auto fields = std::make_tuple(
      req("columns", &R::columns), req("rows", &R::rows), req("total_rows", &R::total_rows),
      req("file_size", &R::file_size), req("encoding", &R::encoding),
      req("total_rows_is_estimate", &R::total_rows_is_estimate), opt("columns_left_out", &R::columns_left_out));
};
template <>
struct kv::rec::RecordTraits<kv::records::FileValidationResult> {
  using R = kv::records::FileValidationResult;
  static constexpr std::string_view name = "FileValidationResult";
  static constexpr auto fields = std::make_tuple(
      req("is_valid", &R::is_valid), opt("error", &R::error), opt("detected_delimiter", &R::detected_delimiter),
      opt("detected_encoding", &R::detected_encoding), opt("estimated_rows", &R::estimated_rows),
      opt("has_header", &R::has_header));
};
