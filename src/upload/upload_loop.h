// The one part loop of an upload, new or resumed, and the one step that turns how it ended into
// the page's answer. The loop takes the archive its caller opened (and checked), asks the pause
// gate before every part, sends the parts the backend does not hold yet (each with its retries),
// reports progress, confirms that the archive ends where it should, unchanged, and completes the
// upload. Runs on the upload's own thread; its requests go out one after another.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/task_results.h"
#include "records/upload_records.h"
#include "upload/archive_digest.h"
#include "upload/archive_parts.h"
#include "upload/backend_calls.h"
#include "upload/pause_registry.h"
#include "upload/upload_link.h"
#include "upload/upload_state.h"

namespace kv::upload {

enum class UploadMode { New, Resume };

// "new" or "resume", as the upload's telemetry names the mode.
constexpr std::string_view mode_name(UploadMode mode) { return mode == UploadMode::New ? "new" : "resume"; }

// Where the loop starts from, once the backend has the upload open.
struct UploadPlan {
  UploadMode mode = UploadMode::New;
  // The state the page keeps to resume: for a new upload made from the backend's initiate answer,
  // for a resume the state it was given (sent back unchanged on a pause).
  SavedUpload saved;
  // The parts the backend already holds, with their ETags, as its status answer lists them
  // (resume only): they are not sent again, but count in the bytes sent.
  std::vector<records::CompletedPart> held;
  // Durations count from here: a new upload's part phase, a resume's start.
  Clock::time_point clock_start{};
  // A new upload's archive fingerprint, still being worked out while the parts go; the saved state
  // takes it once it is there (a resume's state carries it already).
  ArchiveDigest* digest = nullptr;

  std::set<std::uint32_t> held_part_numbers() const;
  // The saved state with the fingerprint if it is there yet (`wait`: worked out to its end first).
  SavedUpload saved_state(bool wait) const;
};

// How a run ended. A failure is already recorded as `upload_failed`; `error` is the text shown.
struct UploadOutcome {
  enum class Kind { Completed, Paused, Failed };
  Kind kind = Kind::Failed;
  std::string error;     // Failed
  std::string location;  // Completed: where the backend stored the archive
};

UploadOutcome run_upload(const UploadPlan& plan, const ArchiveFile& archive, const Backend& backend,
                         const PauseRegistration& registration, const UploadLink& link);

// The page's answer: a completed upload with its location; a paused one with "Upload paused by
// user" and the saved state; a failed new upload likewise with the failure text, a failed resume
// with the failure text alone (its state is the one the page already holds).
std::expected<records::UploadResult, std::string> upload_answer(const UploadPlan& plan, const UploadOutcome& outcome);

// `upload_answer`, with `registration` told how the upload ended, so that what closing the program
// keeps is what the page is answered: a completed upload leaves nothing to resume; a stopped one
// keeps the very state it answers.
std::expected<records::UploadResult, std::string> settle_upload(const UploadPlan& plan, const UploadOutcome& outcome,
                                                                const PauseRegistration& registration);

}  // namespace kv::upload
