// Pausing a running upload and resuming it from its saved state against the backend stand-in:
// only the missing parts travel, the object is the archive byte for byte, and a resume refuses
// states, archives and answers it cannot continue from, and any file that is not a data set
// archive this program made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "crypto/sha256.h"
#include "support/memory_part.h"
#include "upload/part_upload.h"
#include "upload/pause_registry.h"
#include "upload/resume_upload.h"
#include "upload/upload_state.h"
#include "upload_fixture.h"

using namespace kv;
using test::kMiB;
using test::UploadError;
using test::UploadOp;

class Resume : public test::UploadTest {
 protected:
  // Starts an upload, pauses it while `part` is being sent and answers its (paused) result.
  records::UploadResult paused_during(const std::string& path, std::uint32_t part) {
    auto hold = backend->hold_put(part);
    std::optional<std::expected<records::UploadResult, std::string>> r;
    std::thread t([&] { r = upload::upload_to_backend(request(path), services.view, pauses, link()); });
    hold->wait_until_held();
    EXPECT_TRUE(upload::request_upload_pause(pauses, backend->upload_ids().back()));
    hold->release();
    t.join();
    return r->value();
  }

  // The saved state with one key's value replaced (its JSON text), or left out when `value_json`
  // is empty.
  static std::string with(const std::string& state, const std::string& key, const std::string& value_json) {
    auto doc = json::parse(state);
    std::string out = "{";
    for (const auto& m : doc->as_object()) {
      if (m.key == key) {
        if (value_json.empty()) continue;
        out += "\"" + m.key + "\":" + value_json + ",";
      } else {
        json::Writer w;
        w.value(m.value);
        out += "\"" + m.key + "\":" + w.take() + ",";
      }
    }
    out.back() = '}';
    return out;
  }
};

TEST_F(Resume, PauseDuringAPartThenResumeSendsOnlyTheMissingParts) {
  const std::string path = made_archive(35 * kMiB);
  auto paused = paused_during(path, 2);
  EXPECT_FALSE(paused.success);
  EXPECT_EQ(paused.error.value_or(""), "Upload paused by user");
  EXPECT_EQ(statuses().back(), "paused:3:20971520") << "the part in flight finished, the next did not start";
  EXPECT_FALSE(upload::request_upload_pause(pauses, paused.upload_id)) << "a paused upload is no longer registered";
  auto paused_record = records_of("upload_paused");
  ASSERT_EQ(paused_record.size(), 1u);
  EXPECT_EQ(paused_record[0]["part"], "3");
  EXPECT_EQ(paused_record[0]["bytes_sent"], "20971520");
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1, 2}));

  const std::string state = paused.paused_state.value();
  auto resumed = upload::resume_backend_api_upload(state, "  tok \n", services.view, pauses, link());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_TRUE(resumed->success);
  EXPECT_EQ(resumed->upload_id, paused.upload_id);
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1, 2, 3, 4})) << "parts 1 and 2 were not sent again";
  EXPECT_TRUE(object_of(paused.upload_id) == test::read_file(path));
  for (const auto& q : backend->requests())
    if (q.path.starts_with("/api/uploads/" + paused.upload_id)) {
      EXPECT_EQ(q.header("Authorization"), "Bearer tok") << "the trimmed token, " << q.path;
    }
  auto completed = records_of("upload_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["mode"], "resume");
  EXPECT_EQ(completed[0]["parts_sent"], "2");
  EXPECT_EQ(completed[0]["parts_skipped"], "2");
  auto resumed_record = records_of("upload_resumed");
  ASSERT_EQ(resumed_record.size(), 1u);
  EXPECT_EQ(resumed_record[0]["parts_present"], "2");
  EXPECT_EQ(resumed_record[0]["parts_remaining"], "2");
}

TEST_F(Resume, PausedAgainWhileTheLastPartIsSentThenCompletesWithTheCompleteRequestOnly) {
  const std::string path = made_archive(15 * kMiB);
  auto first = paused_during(path, 1);
  ASSERT_TRUE(first.paused_state);
  // A resumed run pauses even after its last part: the next read of the archive comes first.
  auto hold = backend->hold_put(2);
  std::optional<std::expected<records::UploadResult, std::string>> again;
  std::thread t(
      [&] { again = upload::resume_backend_api_upload(*first.paused_state, "tok", services.view, pauses, link()); });
  hold->wait_until_held();
  ASSERT_TRUE(upload::request_upload_pause(pauses, first.upload_id));
  hold->release();
  t.join();
  ASSERT_TRUE(*again);
  EXPECT_EQ((*again)->error.value_or(""), "Upload paused by user");
  EXPECT_EQ((*again)->paused_state, first.paused_state) << "the state comes back unchanged";
  EXPECT_EQ(statuses().back(), "paused:3:15728640");

  auto done = upload::resume_backend_api_upload(*first.paused_state, "tok", services.view, pauses, link());
  ASSERT_TRUE(done && done->success);
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(statuses().back(), "completed:2:15728640");
  EXPECT_TRUE(object_of(first.upload_id) == test::read_file(path));
}

// What closing the program says of a running upload: once a new upload's last part is on its way,
// no pause stops it any more (that part completes it), and the registry names it as finishing
// then, not before; a resumed upload looks at its pause flag once more before it completes.
TEST_F(Resume, AnUploadIsFinishingOnlyOnceAPauseCanNoLongerStopIt) {
  const std::string path = made_archive(25 * kMiB);  // three parts
  using Answer = std::optional<std::expected<records::UploadResult, std::string>>;
  // How many uploads the registry names as finishing while `part` is held on its way.
  auto finishing_while = [&](std::uint32_t part, Answer& answer, const std::function<Answer()>& run) {
    auto hold = backend->hold_put(part);
    std::thread t([&] { answer = run(); });
    hold->wait_until_held();
    const std::size_t finishing = pauses.finishing_states().size();
    hold->release();
    t.join();
    return finishing;
  };
  auto fresh = [&] { return Answer(upload::upload_to_backend(request(path), services.view, pauses, link())); };
  Answer a;
  EXPECT_EQ(finishing_while(2, a, fresh), 0u) << "a new upload, part 2 of 3 on its way";
  ASSERT_TRUE(*a && (*a)->success);
  EXPECT_EQ(finishing_while(3, a, fresh), 1u) << "a new upload, its last part on its way";
  ASSERT_TRUE(*a && (*a)->success);
  EXPECT_TRUE(pauses.finishing_states().empty()) << "an upload that ended is no longer registered";

  auto first = paused_during(path, 1);
  ASSERT_TRUE(first.paused_state);
  auto resume = [&] {
    return Answer(upload::resume_backend_api_upload(*first.paused_state, "tok", services.view, pauses, link()));
  };
  EXPECT_EQ(finishing_while(3, a, resume), 0u) << "a resumed upload, its last part on its way";
  ASSERT_TRUE(*a && (*a)->success);
}

TEST_F(Resume, StatusListingPartsOutOfOrderCompletesInAscendingOrder) {
  // The backend holds parts 1 and 3 of four; 2 and 4 are sent, the complete list is ascending.
  const std::string path = made_archive(35 * kMiB);
  backend->add_fault({.op = UploadOp::Put, .part = 2, .times = 4, .status = 500});
  auto failed = upload::upload_to_backend(request(path), services.view, pauses, link());
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->success);
  EXPECT_EQ(failed->error.value_or(""),
            "Failed to upload part 2 after 4 attempts: PUT failed with status 500 Internal Server Error");
  // Part 3 arrives through another client; the saved state resumes both gaps.
  auto link3 = link();
  auto client = link3.build_client();
  upload::Backend direct{**client, backend->base_url(), "tok"};
  std::string part3 = test::read_file(path).substr(20 * kMiB, 10 * kMiB);
  upload::MemoryPart bytes(part3);
  ASSERT_TRUE(upload::upload_part_with_retry(direct, link3, failed->upload_id, 3, bytes));
  auto r = upload::resume_backend_api_upload(*failed->paused_state, "tok", services.view, pauses, link());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(object_of(failed->upload_id) == test::read_file(path));
  const std::string body = backend->upload(failed->upload_id)->complete_body;
  EXPECT_LT(body.find("\"part_number\":1"), body.find("\"part_number\":2"));
  EXPECT_LT(body.find("\"part_number\":2"), body.find("\"part_number\":3"));
  EXPECT_LT(body.find("\"part_number\":3"), body.find("\"part_number\":4"));
}

TEST_F(Resume, APartThatFailsEndsTheResumeWithItsTextAlone) {
  const std::string path = made_archive(25 * kMiB);
  auto paused = paused_during(path, 1);
  const std::string state = paused.paused_state.value();
  backend->add_fault({.op = UploadOp::Put, .part = 3, .times = 4, .status = 500});
  auto r = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to upload part 3 after 4 attempts: PUT failed with status 500 Internal Server Error");
  auto failed = records_of("upload_failed").back();
  EXPECT_EQ(failed["mode"], "resume");
  EXPECT_EQ(failed["stage"], "upload_part");
  EXPECT_EQ(failed["part"], "3");
  EXPECT_EQ(statuses().back(), "uploading:2:20971520");
  EXPECT_FALSE(upload::request_upload_pause(pauses, paused.upload_id)) << "the registration ended with the run";
  // The state the page holds still resumes.
  auto done = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_TRUE(done && done->success);
  EXPECT_TRUE(object_of(paused.upload_id) == test::read_file(path));
}

TEST_F(Resume, Refusals) {
  const std::string path = made_archive(12 * kMiB);
  auto paused = paused_during(path, 1);
  const std::string state = paused.paused_state.value();
  auto with = [&](const std::string& key, const std::string& value_json) {
    return Resume::with(state, key, value_json);
  };
  const std::string gone =
      "UPLOAD_GONE: This upload can no longer be resumed \u2014 it is no longer present in cloud storage (it may have "
      "already completed, or expired). Please start a new upload. (status ";
  const struct {
    const char* what;
    std::string state;
    std::string token;
    std::function<void()> before;
    std::string error;
    std::string stage;
  } cases[] = {
      {"blank token", state, " \t ", {}, "Cannot resume upload: no authentication token supplied.", "auth"},
      {"no upload id",
       with("upload_id", ""),
       "tok",
       {},
       "Failed to parse upload state: missing field `upload_id` at line 1 column ",
       "resume_state"},
      {"older state",
       with("client_id", ""),
       "tok",
       {},
       "This upload was paused with an older version of the application. Please start a new upload to continue. (Old "
       "paused state is missing required fields)",
       "resume_state"},
      {"another service",
       with("api_url", "\"https://elsewhere.invalid\""),
       "tok",
       {},
       "The upload address is not the configured upload service; the sign-in token is only sent there",
       "endpoint"},
      {"archive grew",
       with("total_bytes", "12582911"),
       "tok",
       {},
       "Archive file size changed (was 12582911, now 12582912). Cannot resume.",
       "verify_archive"},
      {"archive rewritten",
       with("archive_mtime_ns", "1"),
       "tok",
       {},
       "Archive file was modified after the upload began. Cannot resume.",
       "verify_archive"},
      {"archive gone",
       with("archive_path", "\"/nonexistent/set.tar.gz\""),
       "tok",
       {},
       "Archive file no longer exists: No such file or directory (os error 2)",
       "verify_archive"},
      {"status 404", state, "tok", [&] { backend->add_fault({.op = UploadOp::Status, .status = 404, .body = "{}"}); },
       gone + "404 Not Found)", "status"},
      {"status 410", state, "tok", [&] { backend->add_fault({.op = UploadOp::Status, .status = 410}); },
       gone + "410 Gone)", "status"},
      {"status 500 NoSuchUpload", state, "tok",
       [&] { backend->add_fault({.op = UploadOp::Status, .status = 500, .body = "<Code>NoSuchUpload</Code>"}); },
       gone + "500 Internal Server Error)", "status"},
      {"status 500", state, "tok",
       [&] { backend->add_fault({.op = UploadOp::Status, .status = 500, .body = "at https://x.invalid/q"}); },
       "Failed to check upload status (500 Internal Server Error): at [url]", "status"},
      {"status not a record", state, "tok",
       [&] { backend->add_fault({.op = UploadOp::Status, .status = 200, .body = "[]"}); },
       "Failed to parse status response: invalid length 0, expected struct StatusResponse with 2 elements at line 1 "
       "column 2",
       "status"},
  };
  for (const auto& k : cases) {
    if (k.before) k.before();
    auto r = upload::resume_backend_api_upload(k.state, k.token, services.view, pauses, link());
    ASSERT_FALSE(r) << k.what;
    EXPECT_TRUE(r.error().starts_with(k.error)) << k.what << ": " << r.error();
    EXPECT_EQ(records_of("upload_failed").back()["stage"], k.stage) << k.what;
    EXPECT_EQ(records_of("upload_failed").back()["mode"], "resume") << k.what;
  }
  EXPECT_EQ(records_of("upload_failed")[0]["upload_id"], "-");
  // The upload itself is intact: the state still resumes.
  auto r = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_TRUE(r && r->success);
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1, 2}));
  // Once completed, the upload is gone for good.
  auto again = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), gone + "404 Not Found)");
  EXPECT_EQ(records_of("upload_failed").back()["reason"], "upload_gone");
}

// A saved state is input when it comes back: a resume proves the archive is the one the upload
// began with (the file at the recorded path, of the recorded size, modification time and SHA-256)
// and that the upload id is the backend's own, before anything is sent, and refuses a tampered
// state with why; the untouched state then resumes byte for byte.
TEST_F(Resume, ATamperedStateIsRefusedBeforeAnythingIsSent) {
  const std::string path = made_archive(12 * kMiB);
  auto paused = paused_during(path, 1);
  const std::string state = paused.paused_state.value();
  auto saved = upload::read_saved_upload(state);
  ASSERT_TRUE(saved && saved->archive_sha256) << state;
  const std::string original = test::read_file(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Gives a file the archive's modification time, or one `later` seconds after it.
  auto same_time = [&](const std::string& file, int later = 0) {
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + later, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // Another file: the same length, one byte different, given the archive's time.
  std::string other_bytes = original;
  other_bytes[5 * kMiB] ^= 1;
  const std::string other = (dir / "other.tar.gz").string();
  std::ofstream(other, std::ios::binary) << other_bytes;
  same_time(other);
  const std::string elsewhere = (dir / "elsewhere.tar.gz").string();
  std::ofstream(elsewhere, std::ios::binary) << original;  // the same bytes, written later
  same_time(elsewhere, 1);

  const std::string id_refusal = "This paused upload cannot be resumed: the upload id ";
  const std::string not_the_one =
      "Archive file is not the one this upload began with (its SHA-256 differs). Cannot resume.";
  const struct {
    const char* what;
    std::string state;
    std::function<void()> before, after;
    std::string error;
    std::string stage;
  } cases[] = {
      {"id with a slash",
       with(state, "upload_id", "\"../../admin/secrets?q=\""),
       {},
       {},
       id_refusal + "holds a character other than letters, digits, \"-\", \"_\", \".\" and \"~\", so it is not one the "
                    "upload service "
                    "gives. Upload the archive again as a new upload.",
       "resume_state"},
      {"id ..", with(state, "upload_id", "\"..\""), {}, {}, id_refusal + "is \".\" or \"..\"", "resume_state"},
      {"id with ?",
       with(state, "upload_id", "\"" + paused.upload_id + "?x=1\""),
       {},
       {},
       id_refusal + "holds a character",
       "resume_state"},
      {"id with %",
       with(state, "upload_id", "\"" + paused.upload_id + "%2F\""),
       {},
       {},
       id_refusal + "holds a character",
       "resume_state"},
      {"another file of another size",
       with(state, "archive_path", "\"/etc/passwd\""),
       {},
       {},
       "Archive file size changed (was 12582912, now ",
       "verify_archive"},
      {"another file written later",
       with(state, "archive_path", json::quote(elsewhere)),
       {},
       {},
       "Archive file was modified after the upload began. Cannot resume.",
       "verify_archive"},
      {"another file of the same size and time",
       with(state, "archive_path", json::quote(other)),
       {},
       {},
       not_the_one,
       "verify_archive"},
      {"the archive changed in place", state,
       [&] {
         std::ofstream(path, std::ios::binary) << other_bytes;
         same_time(path);
       },
       [&] {
         std::ofstream(path, std::ios::binary) << original;
         same_time(path);
       },
       not_the_one, "verify_archive"},
      {"another fingerprint",
       with(state, "archive_sha256", "\"" + std::string(64, '0') + "\""),
       {},
       {},
       not_the_one,
       "verify_archive"},
      {"no fingerprint",
       with(state, "archive_sha256", ""),
       {},
       {},
       "This paused upload cannot be resumed: it does not record the archive's modification time and SHA-256 as this "
       "program writes "
       "them, so it cannot show that the archive is the one whose parts were sent. Upload the archive again as a new "
       "upload.",
       "verify_archive"},
      {"no modification time",
       with(state, "archive_mtime_ns", ""),
       {},
       {},
       "This paused upload cannot be resumed: it does not record",
       "verify_archive"},
  };
  const std::size_t requests = backend->requests().size();
  for (const auto& k : cases) {
    if (k.before) k.before();
    auto r = upload::resume_backend_api_upload(k.state, "tok", services.view, pauses, link());
    if (k.after) k.after();
    ASSERT_FALSE(r) << k.what;
    EXPECT_TRUE(r.error().starts_with(k.error)) << k.what << ": " << r.error();
    auto report = records_of("upload_failed").back();
    EXPECT_EQ(report["stage"], k.stage) << k.what;
    if (k.stage == "resume_state") {
      EXPECT_EQ(report["upload_id"], "-") << k.what << ": the id is not repeated";
    }
  }
  EXPECT_EQ(backend->requests().size(), requests) << "nothing was sent for a refused state";
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1}));

  auto r = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_TRUE(r && r->success) << (r ? "" : r.error());
  EXPECT_EQ(backend->puts(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(object_of(paused.upload_id) == original);
}

// A saved state may name any file whose size, time and SHA-256 its writer knows (a profile written
// by someone else): a resume sends only an archive this program made, and refuses anything else
// before any request.
TEST_F(Resume, AStateNamingAFileThisProgramDidNotMakeIsRefusedBeforeAnyRequest) {
  const std::string path = made_archive(12 * kMiB);
  auto paused = paused_during(path, 1);
  const std::string state = paused.paused_state.value();
  // The state of the upload with `file` and its own fingerprint in place of the archive's.
  auto naming = [&](const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    const std::string bytes = test::read_file(file);
    crypto::Sha256 sha;
    sha.update(bytes);
    std::string s = with(state, "archive_path", json::quote(file));
    s = with(s, "total_bytes", std::to_string(bytes.size()));
    s = with(s, "archive_mtime_ns", std::to_string(st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec));
    return with(s, "archive_sha256", json::quote(sha.hex_digest()));
  };
  auto made = [&](const std::string& name, const std::string& bytes) {
    const std::string file = (dir / name).string();
    test::write_file(file, bytes);
    return file;
  };
  std::string foreign_gzip = archive_start("set");
  foreign_gzip[9] = 3;  // the system another gzip writer names
  const std::string not_made =
      "This paused upload cannot be resumed: the file it names is not a data set archive made by this program (";
  const struct {
    const char* what;
    std::string file, why;
  } cases[] = {
      {"a system file", "/etc/passwd", "it does not start as this program's archives do"},
      {"a text file", made("notes.txt", "patient,nhs\nAda,9434765919\n"),
       "it does not start as this program's archives do"},
      {"another program's gzip", made("other.tar.gz", foreign_gzip), "it does not start as this program's archives do"},
      {"an archive without its schema first", made("rows.tar.gz", archive_of("set/rows.ndjson", "{\"a\":1}\n")),
       "its first entry is set/rows.ndjson, not a data set's schema.json"},
      {"a schema that describes nothing", made("empty.tar.gz", archive_of("set/schema.json", "[]")),
       "its schema.json is not a data set description ("},
      {"a schema of another data set",
       made("moved.tar.gz", archive_of("set/schema.json", records::write_schema_file({"other", "x", 2, 2, {}}))),
       "its schema.json describes the data set \"other\", not \"set\" whose folder holds it"},
      {"a cut archive", made("cut.tar.gz", archive_start("set").substr(0, 20)), "it ends before its first entry does"},
  };
  const std::size_t requests = backend->requests().size();
  for (const auto& c : cases) {
    auto r = upload::resume_backend_api_upload(naming(c.file), "tok", services.view, pauses, link());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(not_made + c.why)) << c.what << ": " << r.error();
    EXPECT_EQ(records_of("upload_failed").back()["stage"], "verify_archive") << c.what;
  }
  EXPECT_EQ(backend->requests().size(), requests) << "nothing was sent for a refused state";

  // The archive this program made resumes.
  auto r = upload::resume_backend_api_upload(state, "tok", services.view, pauses, link());
  ASSERT_TRUE(r && r->success) << (r ? "" : r.error());
  EXPECT_TRUE(object_of(paused.upload_id) == test::read_file(path));
}

// A retried upload is one upload: where an upload failed and the same archive was then uploaded
// in full to the same place by another upload (a retry that began anew, another view's upload),
// the failed upload's saved state sends nothing, neither a request nor a part. What completed is
// known for the run of the program (the page drops such states as the upload completes): the
// registry of another run resumes the state.
TEST_F(Resume, AStateOfAnArchiveUploadedInFullSinceSendsNothing) {
  const std::string path = made_archive(25 * kMiB);
  backend->add_fault({.op = UploadOp::Put, .part = 2, .times = 4, .status = 400});
  auto failed = upload::upload_to_backend(request(path), services.view, pauses, link());
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->success);
  ASSERT_TRUE(failed->paused_state);
  auto again = upload::upload_to_backend(request(path), services.view, pauses, link());
  ASSERT_TRUE(again && again->success);
  ASSERT_NE(again->upload_id, failed->upload_id);
  EXPECT_EQ(backend->upload(failed->upload_id)->object_key, backend->upload(again->upload_id)->object_key);

  const std::size_t before = backend->requests().size();
  auto r = upload::resume_backend_api_upload(*failed->paused_state, "tok", services.view, pauses, link());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "This paused upload cannot be resumed: its archive has since been uploaded in full to the same place "
            "(upload " +
                again->upload_id + "), so it is not sent again.");
  EXPECT_EQ(backend->requests().size(), before) << "nothing is sent";
  EXPECT_FALSE(backend->upload(failed->upload_id)->completed);
  EXPECT_EQ(records_of("upload_failed").back()["stage"], "resume_state");

  // A new upload of the archive, begun after it was there in full, was asked for anew: its own
  // state resumes.
  auto asked = paused_during(path, 1);
  ASSERT_TRUE(asked.paused_state);
  auto anew = upload::resume_backend_api_upload(*asked.paused_state, "tok", services.view, pauses, link());
  ASSERT_TRUE(anew) << anew.error();
  EXPECT_TRUE(anew->success);

  upload::UploadPauseRegistry fresh;
  auto elsewhere = upload::resume_backend_api_upload(*failed->paused_state, "tok", services.view, fresh, link());
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(elsewhere->success);
}
