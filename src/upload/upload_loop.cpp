#include "upload/upload_loop.h"

#include <optional>

#include "telemetry/log.h"
#include "upload/archive_parts.h"
#include "upload/failure_report.h"
#include "upload/part_upload.h"
#include "upload/pause_gate.h"

namespace kv::upload {
namespace {

using telemetry::debug_log;

// What tells the two modes apart once the parts are on their way.
struct ModeRules {
  std::string_view completed_line;  // the debug line of a completed upload
  bool announces_parts;             // a debug line before each part
  // The pause is asked once more before the archive's end is confirmed, and a failure to confirm
  // it counts as the part after the last; otherwise it counts as the last part.
  bool end_is_a_step;
  // A failure answers the saved state too (the page has none yet); otherwise the text alone.
  bool failure_answers_state;
};

constexpr ModeRules kNewRules{"Upload completed successfully", true, false, true};
constexpr ModeRules kResumeRules{"\u2705 Upload resumed and completed successfully", false, true, false};

const ModeRules& rules_of(UploadMode mode) { return mode == UploadMode::New ? kNewRules : kResumeRules; }

}  // namespace

std::set<std::uint32_t> UploadPlan::held_part_numbers() const {
  std::set<std::uint32_t> out;
  for (const auto& p : held) out.insert(p.part_number);
  return out;
}

SavedUpload UploadPlan::saved_state(bool wait) const {
  SavedUpload out = saved;
  if (digest)
    if (auto hex = wait ? digest->wait() : digest->ready()) out.archive_sha256 = std::move(*hex);
  return out;
}

UploadOutcome run_upload(const UploadPlan& plan, const ArchiveFile& archive, const Backend& backend,
                         const PauseRegistration& registration, const UploadLink& link) {
  const ModeRules& rules = rules_of(plan.mode);
  const std::string_view mode = mode_name(plan.mode);
  const records::BackendUploadState& s = plan.saved.state;
  const std::string& upload_id = s.upload_id;
  auto failed = [&](std::string_view stage, std::optional<std::uint32_t> part, std::string text) {
    return UploadOutcome{
        UploadOutcome::Kind::Failed,
        record_upload_failure(upload_id, mode, stage, part, elapsed_ms(link, plan.clock_start), std::move(text)),
        {}};
  };
  const UploadOutcome paused{UploadOutcome::Kind::Paused, {}, {}};

  const auto transfer = link.now();
  const std::set<std::uint32_t> held = plan.held_part_numbers();
  std::vector<records::CompletedPart> completion = plan.held;
  std::uint64_t sent = 0;
  const std::string parts_text = std::to_string(s.total_parts);
  PauseGate gate(registration, link, mode, upload_id);
  const std::uint32_t last = archive.part_count();
  // The last look at the pause flag: before the last part, or before the end where that is a step.
  const std::uint32_t last_look = rules.end_is_a_step ? last + 1 : last;
  // The state closing the program keeps takes the fingerprint as soon as it is there.
  bool fingerprint_kept = !plan.digest;
  auto may_start = [&](std::uint32_t n) {
    if (!fingerprint_kept && plan.digest->ready()) {
      registration.update_saved_state(write_saved_upload(plan.saved_state(false)));
      fingerprint_kept = true;
    }
    if (!gate.part_may_start({n, s.total_parts, sent, s.total_bytes, elapsed_ms(link, plan.clock_start)})) return false;
    // Past it, a pause no longer stops the upload: closing the program now lets it complete.
    if (n == last_look) registration.finishing();
    return true;
  };

  for (std::uint32_t n = 1; n <= last; ++n) {
    if (!may_start(n)) return paused;
    if (rules.announces_parts)
      debug_log([&] { return "=== UPLOADING PART " + std::to_string(n) + "/" + parts_text + " ==="; });
    auto bytes = archive.part(n);
    const bool skipped = held.contains(n);
    if (skipped) {
      debug_log([&] { return "Part " + std::to_string(n) + "/" + parts_text + " already uploaded, skipping"; });
    } else {
      auto etag = upload_part_with_retry(backend, link, upload_id, n, bytes);
      if (!etag && etag.error().archive)
        return failed("read_file", n, "Failed to read file chunk: " + etag.error().text);
      if (!etag) return failed("upload_part", n, etag.error().text);
      completion.push_back({n, std::move(*etag)});
    }
    sent += bytes.size();
    emit_progress(link, upload_id, s.total_bytes, sent, n, s.total_parts, "uploading",
                  pace(sent, s.total_bytes, link.now() - transfer));
    if (!skipped)
      debug_log([&] {
        return "Part " + std::to_string(n) + "/" + parts_text +
               " uploaded. Progress: " + one_decimal(percentage(sent, s.total_bytes)) + "%";
      });
  }
  std::uint32_t end_part = last;
  if (rules.end_is_a_step) {
    end_part = last + 1;
    if (!may_start(end_part)) return paused;
  }
  if (auto end = archive.check_end(); !end)
    return failed("read_file", end_part, "Failed to read file chunk: " + end.error());

  const std::size_t listed = completion.size();
  auto completed = complete_upload(backend, upload_id, s.object_key, std::move(completion));
  if (!completed) return failed("complete", std::nullopt, completed.error());
  emit_progress(link, upload_id, s.total_bytes, s.total_bytes, s.total_parts, s.total_parts, "completed");
  debug_log([&] { return std::string(rules.completed_line); });
  telemetry::log_event(telemetry::Level::Info, "upload_completed",
                       {{"upload_id", upload_id},
                        {"mode", std::string(mode)},
                        {"bytes", std::to_string(s.total_bytes)},
                        {"parts", parts_text},
                        {"parts_sent", std::to_string(listed > held.size() ? listed - held.size() : 0)},
                        {"parts_skipped", std::to_string(held.size())},
                        {"duration_ms", std::to_string(elapsed_ms(link, plan.clock_start).count())}});
  return {UploadOutcome::Kind::Completed, {}, completed->location};
}

std::expected<records::UploadResult, std::string> upload_answer(const UploadPlan& plan, const UploadOutcome& outcome) {
  records::UploadResult result;
  result.upload_id = plan.saved.state.upload_id;
  result.total_bytes = plan.saved.state.total_bytes;
  switch (outcome.kind) {
    case UploadOutcome::Kind::Completed:
      result.success = true;
      result.location = outcome.location;
      return result;
    case UploadOutcome::Kind::Paused:
      result.error = "Upload paused by user";
      break;
    case UploadOutcome::Kind::Failed:
      if (!rules_of(plan.mode).failure_answers_state) return std::unexpected(outcome.error);
      result.error = outcome.error;
      break;
  }
  result.paused_state = write_saved_upload(plan.saved_state(true));
  return result;
}

std::expected<records::UploadResult, std::string> settle_upload(const UploadPlan& plan, const UploadOutcome& outcome,
                                                                const PauseRegistration& registration) {
  auto answer = upload_answer(plan, outcome);
  if (outcome.kind == UploadOutcome::Kind::Completed)
    registration.completed(archive_place(plan.saved));
  else if (answer && answer->paused_state)
    registration.update_saved_state(*answer->paused_state);
  return answer;
}

}  // namespace kv::upload
