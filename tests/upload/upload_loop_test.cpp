// How an upload run ends, turned into the page's answer: completed, paused or failed, for a new
// upload and for a resume; and what the pause registry keeps of it for a close, which is what the
// page is answered.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "upload/pause_registry.h"
#include "upload/upload_loop.h"
#include "upload/upload_state.h"

using namespace kv;
using upload::UploadMode;
using upload::UploadOutcome;

namespace {

upload::UploadPlan plan(UploadMode mode, std::optional<std::int64_t> mtime) {
  upload::UploadPlan p;
  p.mode = mode;
  p.saved = {{"u-7", "bucket", "uploads/acme/set/set.tar.gz", "https://api.example.com", "/data/set.tar.gz", 26214400,
              3, "acme", "set"},
             mtime};
  p.held = {{1, "e1"}};
  return p;
}

}  // namespace

TEST(UploadAnswer, EachEndOfEachMode) {
  // A new upload's state carries the archive's time; a resume gives back the state it was given,
  // here one saved before that key existed.
  const std::string new_state =
      R"({"upload_id":"u-7","bucket_name":"bucket","object_key":"uploads/acme/set/set.tar.gz",)"
      R"("api_url":"https://api.example.com","archive_path":"/data/set.tar.gz","total_bytes":26214400,"total_parts":3,)"
      R"("client_id":"acme","dataset_name":"set","archive_mtime_ns":1700000000123456789})";
  const std::string resume_state =
      R"({"upload_id":"u-7","bucket_name":"bucket","object_key":"uploads/acme/set/set.tar.gz",)"
      R"("api_url":"https://api.example.com","archive_path":"/data/set.tar.gz","total_bytes":26214400,"total_parts":3,)"
      R"("client_id":"acme","dataset_name":"set"})";
  const std::string done =
      R"({"success":true,"upload_id":"u-7","location":"https://bucket.example/set.tar.gz","total_bytes":26214400,)"
      R"("error":null,"paused_state":null})";
  auto stopped = [](const std::string& error, const std::string& state) {
    return R"({"success":false,"upload_id":"u-7","location":"","total_bytes":26214400,"error":)" + json::quote(error) +
           ",\"paused_state\":" + json::quote(state) + "}";
  };
  const std::string failure =
      "Failed to upload part 2 after 4 attempts: PUT failed with status 500 Internal Server Error";
  const UploadOutcome completed{UploadOutcome::Kind::Completed, {}, "https://bucket.example/set.tar.gz"};
  const UploadOutcome paused{UploadOutcome::Kind::Paused, {}, {}};
  const UploadOutcome failed{UploadOutcome::Kind::Failed, failure, {}};
  const struct {
    const char* what;
    UploadMode mode;
    UploadOutcome outcome;
    std::string answer;  // the result record's JSON; empty: the call fails
    std::string error;   // the call's failure text
  } cases[] = {
      {"new, completed", UploadMode::New, completed, done, ""},
      {"new, paused", UploadMode::New, paused, stopped("Upload paused by user", new_state), ""},
      {"new, failed", UploadMode::New, failed, stopped(failure, new_state), ""},
      {"resume, completed", UploadMode::Resume, completed, done, ""},
      {"resume, paused", UploadMode::Resume, paused, stopped("Upload paused by user", resume_state), ""},
      {"resume, failed", UploadMode::Resume, failed, "", failure},
  };
  for (const auto& k : cases) {
    auto p = plan(k.mode, k.mode == UploadMode::New ? std::optional<std::int64_t>(1700000000123456789) : std::nullopt);
    // The program is closing: the registry keeps how the upload ended.
    upload::UploadPauseRegistry pauses;
    pauses.pause_all();
    // A new upload registers before its fingerprint is there; a resume with the state it was given.
    const std::string registered = upload::write_saved_upload(p.saved);
    std::expected<records::UploadResult, std::string> answer;
    {
      upload::PauseRegistration registration(&pauses, "u-7", registered);
      answer = upload::settle_upload(p, k.outcome, registration);
    }
    if (k.answer.empty()) {
      ASSERT_FALSE(answer) << k.what;
      EXPECT_EQ(answer.error(), k.error) << k.what;
    } else {
      ASSERT_TRUE(answer) << k.what << ": " << answer.error();
      EXPECT_EQ(rec::to_json(*answer), k.answer) << k.what;
    }
    // A completed upload leaves nothing to resume; a stopped one the very state it answered (a
    // failed resume: the state the page already holds).
    const bool completes = k.outcome.kind == UploadOutcome::Kind::Completed;
    EXPECT_EQ(pauses.completed_states(), completes ? std::vector<std::string>{registered} : std::vector<std::string>{})
        << k.what;
    const std::string kept = answer && answer->paused_state ? *answer->paused_state : registered;
    EXPECT_EQ(pauses.saved_states(), completes ? std::vector<std::string>{} : std::vector<std::string>{kept}) << k.what;
  }
}
