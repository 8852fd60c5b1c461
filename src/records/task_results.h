// Replies of the long-running commands: exports, decryption, the data set archive, the CSV
// import and the upload. Each reports its outcome in the record. Written compact, keys in
// declared order, every key present. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "records/identifier_placeholders.h"

namespace kv::records {

// ExportResult carries a list of these, so a caller can map a column found in the output back to
// the name in the configuration.
struct RenamedColumn {
  std::string from;  // the name the configuration asked for
  std::string to;    // the name actually written
  std::string reason;
};

// ExportResult holds this as an optional, so a missing block is distinct from a present one whose
// `encryption_enabled` is false. The flag starts false and the texts start empty, so whoever fills
// the block sets each of them.
struct EncryptionKeyInfo {
  // Kept as text because JSON has no type for raw bytes.
  std::string encrypted_key_base64;
  std::string key_id;
  bool encryption_enabled = false;
  std::string provider;  // "aws-kms" or "local-dev"
};

// A fresh result reads as a failure with no rows: `success` has to be set on the path that
// finishes. `warning` is separate from `error`, so an export can succeed and still report fields
// it left out.
struct ExportResult {
  std::vector<RenamedColumn> renamed_columns;
  bool success = false;
  std::string message;
  // The two row counts are stored side by side and neither is derived from the other, so both have
  // to be set.
  std::uint64_t total_rows_processed = 0;
  std::uint64_t input_rows_processed = 0;
  std::string output_file_path;
  // None is written as null and the key stays, so a reader tests the value and not whether the key
  // exists.
  std::optional<std::string> error;
  std::optional<EncryptionKeyInfo> encryption_key_info;
  std::optional<IdentifierReport> identifier_report;
  // A finished export that left out fields holding text (a CSV file's records wider than its
  // header, past the columns exported): how many, and what to do. None when nothing was left out.
  std::optional<std::string> warning;
};

// The form for a single output: one path and one row count, with no list of files as in
// DecryptBatchResult.
struct DecryptResult {
  bool success = false;
  std::string message;
  std::uint64_t total_rows_processed = 0;
  std::string output_file_path;
  std::optional<std::string> error;
};

// One entry of DecryptBatchResult::files. It has its own `success` and `error`, so one file's
// failure can be told beside the success of others.
struct DecryptFileResult {
  std::string input_file_path;
  std::string output_file_path;
  bool success = false;
  std::uint64_t total_rows_processed = 0;
  std::optional<std::string> error;
  // Chosen columns that held values but not one encrypted under the file's key (plain or hashed
  // columns): copied as they were.
  std::vector<std::string> unchanged_columns;
};

// The totals are plain fields, not computed from `files`, so the code that adds an entry also
// keeps them in step: three entries of which two succeeded go with `total_files` 3 and
// `succeeded_files` 2. The batch has no error text of its own; the reasons are in the entries.
struct DecryptBatchResult {
  bool success = false;
  std::uint64_t total_files = 0;
  std::uint64_t succeeded_files = 0;
  std::uint64_t total_rows_processed = 0;
  std::vector<DecryptFileResult> files;
};

// Has no `message`, unlike the export and import results, so `error` is the one place for an
// explanation.
struct DatasetArchiveResult {
  bool success = false;
  std::string archive_path;
  std::optional<std::string> error;
  std::uint64_t files_included = 0;
};

// Failures are a list here, not one optional text, so several can be reported together; with none,
// the list is empty and not null.
struct CsvImportResult {
  bool success = false;
  std::string message;
  // 32 bits wide, while the row total below has 64: files are counted up to 4294967295, rows well
  // beyond that.
  std::uint32_t files_processed = 0;
  std::uint64_t total_rows_imported = 0;
  std::vector<std::string> tables_created;
  std::vector<std::string> errors;
};

// An upload can end in a third way besides success and error: paused. A caller that looks only at
// `success` would miss it, so `paused_state` has to be looked at as well.
struct UploadResult {
  bool success = false;
  std::string upload_id;
  std::string location;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;
  // A string holding JSON, not a nested object, so its quotes are escaped inside the reply and it
  // is parsed a second time. The page can keep it untouched and hand it back for
  // read_backend_upload_state_json().
  std::optional<std::string> paused_state;  // the saved upload state as one JSON text
};

}  // namespace kv::records

// The keys are literals apart from the member names: renaming a member leaves the JSON as it is,
// while changing a literal changes what the page receives.
template <>
struct kv::rec::RecordTraits<kv::records::RenamedColumn> {
  using R = kv::records::RenamedColumn;
  static constexpr std::string_view name = "RenamedColumn";
  static constexpr auto fields = std::make_tuple(req("from", &R::from), req("to", &R::to), req("reason", &R::reason));
};
template <>
struct kv::rec::RecordTraits<kv::records::EncryptionKeyInfo> {
  using R = kv::records::EncryptionKeyInfo;
  static constexpr std::string_view name = "EncryptionKeyInfo";
  static constexpr auto fields =
      std::make_tuple(req("encrypted_key_base64", &R::encrypted_key_base64), req("key_id", &R::key_id),
                      req("encryption_enabled", &R::encryption_enabled), req("provider", &R::provider));
};
// The tuple's order is the order of the keys in the text, so moving an entry changes the output.
// The nested records are written by their own traits, which have to be declared before the first
// use that instantiates them.
template <>
struct kv::rec::RecordTraits<kv::records::ExportResult> {
  using R = kv::records::ExportResult;
  static constexpr std::string_view name = "ExportResult";
  static constexpr auto fields = std::make_tuple(
      req("renamed_columns", &R::renamed_columns), req("success", &R::success), req("message", &R::message),
      req("total_rows_processed", &R::total_rows_processed), req("input_rows_processed", &R::input_rows_processed),
      req("output_file_path", &R::output_file_path), opt("error", &R::error),
      opt("encryption_key_info", &R::encryption_key_info), opt("identifier_report", &R::identifier_report),
      opt("warning", &R::warning));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptResult> {
  using R = kv::records::DecryptResult;
  static constexpr std::string_view name = "DecryptResult";
  static constexpr auto fields = std::make_tuple(
      req("success", &R::success), req("message", &R::message), req("total_rows_processed", &R::total_rows_processed),
      req("output_file_path", &R::output_file_path), opt("error", &R::error));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptFileResult> {
  using R = kv::records::DecryptFileResult;
  static constexpr std::string_view name = "DecryptFileResult";
  // `unchanged_columns` is a plain list, so a file without such columns gives an empty array,
  // while a missing `error` gives null.
  static constexpr auto fields =
      std::make_tuple(req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path),
                      req("success", &R::success), req("total_rows_processed", &R::total_rows_processed),
                      opt("error", &R::error), req("unchanged_columns", &R::unchanged_columns));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptBatchResult> {
  using R = kv::records::DecryptBatchResult;
  static constexpr std::string_view name = "DecryptBatchResult";
  // Each element of `files` is written through the DecryptFileResult traits above.
  static constexpr auto fields = std::make_tuple(
      req("success", &R::success), req("total_files", &R::total_files), req("succeeded_files", &R::succeeded_files),
      req("total_rows_processed", &R::total_rows_processed), req("files", &R::files));
};
template <>
struct kv::rec::RecordTraits<kv::records::DatasetArchiveResult> {
  using R = kv::records::DatasetArchiveResult;
  static constexpr std::string_view name = "DatasetArchiveResult";
  // `error` stands before `files_included`, as in the struct; the written keys follow this tuple.
  static constexpr auto fields = std::make_tuple(req("success", &R::success), req("archive_path", &R::archive_path),
                                                 opt("error", &R::error), req("files_included", &R::files_included));
};
template <>
struct kv::rec::RecordTraits<kv::records::CsvImportResult> {
  using R = kv::records::CsvImportResult;
  static constexpr std::string_view name = "CsvImportResult";
  static constexpr auto fields =
      std::make_tuple(req("success", &R::success), req("message", &R::message),
                      req("files_processed", &R::files_processed), req("total_rows_imported", &R::total_rows_imported),
                      req("tables_created", &R::tables_created), req("errors", &R::errors));
};
template <>
struct kv::rec::RecordTraits<kv::records::UploadResult> {
  using R = kv::records::UploadResult;
  static constexpr std::string_view name = "UploadResult";
  // Both optional texts are written as null when empty, so a reader tells the outcomes apart by
  // value.
  static constexpr auto fields = std::make_tuple(req("success", &R::success), req("upload_id", &R::upload_id),
                                                 req("location", &R::location), req("total_bytes", &R::total_bytes),
                                                 opt("error", &R::error), opt("paused_state", &R::paused_state));
};
