// Payloads of the progress events of long operations, and the events: each event's name with its
// payload type, declared once here (the page's event types are written from this table). Written
// compact, keys in declared order, every key present; a percentage that is not finite is written
// as null. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record.h"

namespace kv::records {

struct ExportProgress {
  std::uint64_t current_row = 0;
  std::uint64_t total_rows = 0;
  std::string status;
  double percentage = 0;
};

struct DecryptProgress {
  std::uint64_t current_row = 0;
  std::uint64_t total_rows = 0;
  std::string status;
  double percentage = 0;
  std::uint64_t current_file = 0;
  std::uint64_t total_files = 0;
};

struct CsvImportProgress {
  std::string current_file;
  std::uint32_t files_processed = 0;
  std::uint32_t total_files = 0;
  std::uint64_t rows_loaded = 0;
  std::uint64_t rows_converted = 0;
  std::uint64_t rows_imported = 0;
  std::uint64_t total_rows = 0;
  std::string status;
  double percentage = 0;
};

struct UploadProgress {
  std::string upload_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint32_t current_part = 0;
  std::uint32_t total_parts = 0;
  std::string status;
  double percentage = 0;
  std::uint64_t speed_bytes_per_sec = 0;
  std::uint64_t eta_seconds = 0;
};

// Where an update started from the page stands: "downloading" (`received_bytes` of
// `total_bytes`, 0 while the size is not known), "installing" (the package verified, being
// unpacked and swapped in), "refused" (the package did not pass its signature checks: nothing was
// installed), "waiting" (installed; the restart waits until the running work has finished).
struct UpdateProgress {
  std::string status;
  std::string version;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
};

// The question the window asks before it closes, or before the program restarts into an installed
// update, while work runs: `kind` "close" or "restart"; what stops and what is kept, one line per
// piece of work; the two answers' labels (`keep` leaves the work running, `stop` stops it). The
// page shows it as its own dialog and answers `answer_close_question` with `number`; `open` false
// withdraws question `number` (answered elsewhere, or asked natively instead).
struct CloseQuestion {
  std::uint64_t number = 0;
  std::string kind;
  std::string title;
  std::string intro;
  std::vector<std::string> lines;
  std::string ask;
  std::string keep;
  std::string stop;
  bool open = true;
};

// An event the program sends to the page: its name and the record it carries.
template <class P>
struct Event {
  using Payload = P;
  std::string_view name;
};

inline constexpr Event<ExportProgress> kExportProgressEvent{"export-progress"};
inline constexpr Event<DecryptProgress> kDecryptProgressEvent{"decrypt-progress"};
inline constexpr Event<CsvImportProgress> kCsvImportProgressEvent{"csv-import-progress"};
inline constexpr Event<UploadProgress> kUploadProgressEvent{"upload-progress"};
inline constexpr Event<UpdateProgress> kUpdateProgressEvent{"update-progress"};
inline constexpr Event<CloseQuestion> kCloseQuestionEvent{"close-question"};

// Every event, in the order the page's declarations list them.
inline constexpr auto kEvents = std::make_tuple(kExportProgressEvent, kDecryptProgressEvent, kCsvImportProgressEvent,
                                                kUploadProgressEvent, kUpdateProgressEvent, kCloseQuestionEvent);

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::ExportProgress> {
  using R = kv::records::ExportProgress;
  static constexpr std::string_view name = "ExportProgress";
  static constexpr auto fields = std::make_tuple(req("current_row", &R::current_row), req("total_rows", &R::total_rows),
                                                 req("status", &R::status), req("percentage", &R::percentage));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptProgress> {
  using R = kv::records::DecryptProgress;
  static constexpr std::string_view name = "DecryptProgress";
  static constexpr auto fields = std::make_tuple(
      req("current_row", &R::current_row), req("total_rows", &R::total_rows), req("status", &R::status),
      req("percentage", &R::percentage), req("current_file", &R::current_file), req("total_files", &R::total_files));
};
template <>
struct kv::rec::RecordTraits<kv::records::CsvImportProgress> {
  using R = kv::records::CsvImportProgress;
  static constexpr std::string_view name = "CsvImportProgress";
  static constexpr auto fields =
      std::make_tuple(req("current_file", &R::current_file), req("files_processed", &R::files_processed),
                      req("total_files", &R::total_files), req("rows_loaded", &R::rows_loaded),
                      req("rows_converted", &R::rows_converted), req("rows_imported", &R::rows_imported),
                      req("total_rows", &R::total_rows), req("status", &R::status), req("percentage", &R::percentage));
};
template <>
struct kv::rec::RecordTraits<kv::records::UploadProgress> {
  using R = kv::records::UploadProgress;
  static constexpr std::string_view name = "UploadProgress";
  static constexpr auto fields =
      std::make_tuple(req("upload_id", &R::upload_id), req("total_bytes", &R::total_bytes),
                      req("uploaded_bytes", &R::uploaded_bytes), req("current_part", &R::current_part),
                      req("total_parts", &R::total_parts), req("status", &R::status), req("percentage", &R::percentage),
                      req("speed_bytes_per_sec", &R::speed_bytes_per_sec), req("eta_seconds", &R::eta_seconds));
};
template <>
struct kv::rec::RecordTraits<kv::records::UpdateProgress> {
  using R = kv::records::UpdateProgress;
  static constexpr std::string_view name = "UpdateProgress";
  static constexpr auto fields =
      std::make_tuple(req("status", &R::status), req("version", &R::version), req("received_bytes", &R::received_bytes),
                      req("total_bytes", &R::total_bytes));
};
template <>
struct kv::rec::RecordTraits<kv::records::CloseQuestion> {
  using R = kv::records::CloseQuestion;
  static constexpr std::string_view name = "CloseQuestion";
  static constexpr auto fields =
      std::make_tuple(req("number", &R::number), req("kind", &R::kind), req("title", &R::title),
                      req("intro", &R::intro), req("lines", &R::lines), req("ask", &R::ask), req("keep", &R::keep),
                      req("stop", &R::stop), req("open", &R::open));
};
