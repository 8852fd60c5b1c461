// The new upload against the backend stand-in: parts of 10 MiB, the object byte for byte, the
// requests and bodies, progress events and telemetry, retries and their waits, and the failures
// before and after the backend opened the upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "crypto/sha256.h"
#include "records/task_results.h"
#include "support/patience.h"
#include "support/plain_http_stand_in.h"
#include "upload/failure_report.h"
#include "upload/part_upload.h"
#include "upload/pause_registry.h"
#include "upload/upload_state.h"
#include "upload_fixture.h"

using namespace kv;
using test::kMiB;
using test::UploadError;
using test::UploadOp;

namespace {

// Copies the matching requests in the order they stand in the list, so a caller can tell the part
// uploads (PUT) from the calls to the service (POST) and still read each group in sequence.
std::vector<test::StandInRequest> with_method(const std::vector<test::StandInRequest>& all, const std::string& m) {
  std::vector<test::StandInRequest> out;
  for (const auto& r : all)
    if (r.method == m) out.push_back(r);
  return out;
}

}  // namespace

// Each test gets its own fixture, but within one test the backend's request list, the waits and
// the telemetry records go on growing from upload to upload. Tests that loop over cases therefore
// clear what they compare whole, or note a size beforehand and look only at what came after it.
class NewUpload : public test::UploadTest {};

// The stand-in files an archive where the upload panel said it would, before the upload started:
// "tabulo / FY2024-25 / zoe-s-ward" for a data set (its name folded as the page folds it).
TEST_F(NewUpload, TheArchiveLandsInTheFolderThePageAnnounces) {
  const std::string path = archive(kMiB);
  auto req = request(path);
  // The name exercises the folding: "ë" becomes "e", the typographic apostrophe and the spaces
  // become "-", and the brackets vanish without leaving a "-" at the end, giving "zoe-s-ward-icu".
  // The year 2024 becomes "FY2024-25".
  req.dataset_folder = records::DatasetFolder{"Zoë\u2019s Ward (ICU)", 2024};
  auto r = upload::upload_to_backend(req, services.view, pauses, link());
  // An upload can fail in two shapes: an unexpected string when no upload was opened, or a result
  // with success false and its own error when one was. The message prints whichever applies.
  ASSERT_TRUE(r && r->success) << (r ? r->error.value_or("") : r.error());
  EXPECT_EQ(r->location, "https://stand-in-bucket.storage.invalid/tabulo/FY2024-25/zoe-s-ward-icu/set.tar.gz");
}

TEST_F(NewUpload, TwentyFiveMiBGoesUpInThreePartsAndArrivesWhole) {
  const std::string path = archive(25 * kMiB);
  auto e = link();
  e.now = [] { return upload::Clock::time_point{}; };  // the whole transfer within its first second
  auto r = upload::upload_to_backend(request(path), services.view, pauses, e);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->success) << r->error.value_or("");
  const std::string id = r->upload_id;
  // The whole text is compared, so key order counts, and so does the rule that an absent error or
  // saved state is written as null rather than left out.
  EXPECT_EQ(rec::to_json(*r),
            R"({"success":true,"upload_id":")" + id +
                R"(","location":"https://stand-in-bucket.storage.invalid/tabulo/FY2024-25/f/set.tar.gz",)"
                R"("total_bytes":26214400,"error":null,"paused_state":null})");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of archive, which
  // EXPECT_EQ would do.
  EXPECT_TRUE(object_of(id) == test::read_file(path)) << "the stored object is the archive, byte for byte";
  auto stored = backend->upload(id);
  ASSERT_TRUE(stored);
  std::vector<std::uint64_t> sizes;
  for (const auto& [n, p] : stored->parts) sizes.push_back(p.size);
  // 25 MiB is two full parts of 10 MiB and a last part holding the remaining 5 MiB.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10 * kMiB, 10 * kMiB, 5 * kMiB}));
  EXPECT_EQ(
      stored->initiate_body,
      R"({"client_id":"acme","filename":"set.tar.gz","total_size":26214400,"source":"tabulo","dataset_name":"set",)"
      R"("dataset_folder":{"name":"f","financial_year":2024}})");
  std::string complete = R"({"upload_id":")" + id + R"(","object_key":"tabulo/FY2024-25/f/set.tar.gz","parts":[)";
  // The complete request lists the parts in ascending number and gives each ETag bare: substr(1,
  // 32) skips the opening quote of the stored value and takes the 32 characters before the closing
  // one.
  for (std::uint32_t n = 1; n <= 3; ++n)
    complete += (n > 1 ? "," : "") + std::string(R"({"part_number":)") + std::to_string(n) + R"(,"etag":")" +
                stored->parts[n].etag.substr(1, 32) + R"("})";
  EXPECT_EQ(stored->complete_body, complete + "]}");

  // The token goes to the service only; the part addresses get the bytes alone.
  auto all = backend->requests();
  for (const auto& q : with_method(all, "PUT")) EXPECT_EQ(q.header("Authorization"), "") << q.path;
  for (const auto& q : with_method(all, "POST")) EXPECT_EQ(q.header("Authorization"), "Bearer tok") << q.path;
  // Three PUTs for three parts, together with no recorded wait, show that no part was sent twice.
  EXPECT_EQ(with_method(all, "PUT").size(), 3u);
  EXPECT_TRUE(waits.empty());

  EXPECT_EQ(statuses(), (std::vector<std::string>{"initiating:0:0", "uploading:1:10485760", "uploading:2:20971520",
                                                  "uploading:3:26214400", "completed:3:26214400"}));
  // The first event already carries the id and the part count, so it is sent after the service has
  // answered the initiate request, not before.
  EXPECT_EQ(events[0].upload_id, id);
  EXPECT_EQ(events[0].total_parts, 3u);
  // 10 of 25 MiB sent is 40 percent.
  EXPECT_DOUBLE_EQ(events[1].percentage, 40.0);
  EXPECT_EQ(events[1].speed_bytes_per_sec, 10 * kMiB) << "the first second counts as one";
  // 15 MiB remain at 10 MiB per second, which is 1.5 seconds, and the estimate drops the fraction.
  // After the second part 5 MiB remain at 20 MiB per second, a quarter of a second, so the
  // estimate is 0.
  EXPECT_EQ(events[1].eta_seconds, 1u);
  EXPECT_EQ(events[2].speed_bytes_per_sec, 20 * kMiB);
  EXPECT_EQ(events[2].eta_seconds, 0u);
  EXPECT_EQ(events[4].speed_bytes_per_sec, 0u);
  EXPECT_DOUBLE_EQ(events[4].percentage, 100.0);

  using F = std::map<std::string, std::string>;
  ASSERT_EQ(records_of("upload_started").size(), 1u);
  EXPECT_EQ(records_of("upload_started")[0],
            (F{{"mode", "new"}, {"client", "acme"}, {"bytes", "26214400"}, {"parts", "3"}, {"part_size", "10485760"}}));
  auto completed = records_of("upload_completed");
  ASSERT_EQ(completed.size(), 1u);
  // The duration is taken out so that the rest can be compared as a whole map, which also fails on
  // a field that was added or lost.
  completed[0].erase("duration_ms");
  EXPECT_EQ(completed[0], (F{{"upload_id", id},
                             {"mode", "new"},
                             {"bytes", "26214400"},
                             {"parts", "3"},
                             {"parts_sent", "3"},
                             {"parts_skipped", "0"}}));
  EXPECT_EQ(records_of("upload_initiated").size(), 1u);
  EXPECT_TRUE(records_of("upload_failed").empty());
  // A pause request finds its upload by id in the registry and answers false when none is
  // registered. An entry left behind would let a caller believe a finished upload could still be
  // paused.
  EXPECT_FALSE(upload::request_upload_pause(pauses, id)) << "the registration ended with the upload";
}

TEST_F(NewUpload, PartBoundaries) {
  // An empty archive has no parts at all and still completes. Exactly 10 MiB makes one part with
  // no empty one after it, and one byte more makes a second part of a single byte.
  const struct {
    std::uint64_t size;
    std::vector<std::uint64_t> parts;
  } cases[] = {{0, {}}, {10'485'760, {10'485'760}}, {10'485'761, {10'485'760, 1}}};
  for (const auto& k : cases) {
    const std::string path = archive(k.size, "a" + std::to_string(k.size));
    auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
    ASSERT_TRUE(r && r->success) << k.size;
    auto stored = backend->upload(r->upload_id);
    std::vector<std::uint64_t> sizes;
    for (const auto& [n, p] : stored->parts) sizes.push_back(p.size);
    EXPECT_EQ(sizes, k.parts) << k.size;
    EXPECT_TRUE(object_of(r->upload_id) == test::read_file(path)) << k.size;
  }
}

// A part gets four attempts with waits of 2000, 4000 and 8000 between them. Three 503 replies use
// up all three waits and the fourth attempt succeeds; a fourth 503 ends the upload with no further
// wait. A 403 to the presign request stops at once, while a 403 to the PUT is tried again, because
// each attempt asks for a new address: the PUT faults therefore count two presigns.
TEST_F(NewUpload, PartFaultsAndTheirRetries) {
  const std::string forbidden = R"({"error":"Forbidden"})";
  const struct {
    const char* what;
    std::vector<UploadError> faults;
    std::vector<std::int64_t> waits;
    std::string error;  // empty: the upload succeeds
    std::size_t presigns;
  } cases[] = {
      {"presign 503 three times",
       {{.op = UploadOp::Presign, .times = 3, .status = 503, .body = "busy"}},
       {2000, 4000, 8000},
       "",
       4},
      {"presign 503 four times",
       {{.op = UploadOp::Presign, .times = 4, .status = 503, .body = "busy"}},
       {2000, 4000, 8000},
       "Failed to upload part 1 after 4 attempts: presigned URL failed (503 Service Unavailable): busy",
       4},
      {"presign 403",
       {{.op = UploadOp::Presign, .status = 403, .body = forbidden}},
       {},
       "presigned URL failed (403 Forbidden): " + forbidden,
       1},
      {"presign 429", {{.op = UploadOp::Presign, .status = 429, .body = "slow down"}}, {2000}, "", 2},
      {"presign 408", {{.op = UploadOp::Presign, .status = 408}}, {2000}, "", 2},
      {"presign reply not JSON", {{.op = UploadOp::Presign, .status = 200, .body = "<html>"}}, {2000}, "", 2},
      {"PUT 500", {{.op = UploadOp::Put, .status = 500}}, {2000}, "", 2},
      {"PUT 403", {{.op = UploadOp::Put, .status = 403}}, {2000}, "", 2},
      {"PUT without ETag", {{.op = UploadOp::Put, .drop_etag = true}}, {2000}, "", 2},
  };
  // 4 MiB fits in one part, so every presign request counted below belongs to part 1 and equals
  // the number of attempts.
  const std::string path = archive(kMiB * 4);
  for (const auto& k : cases) {
    waits.clear();
    // The backend keeps the requests of the earlier cases, so the count below starts from this
    // index.
    const auto before = backend->requests().size();
    for (const auto& f : k.faults) backend->add_fault(f);
    auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
    // Even the cases that fail return a result here, since the upload had been opened by then.
    // Only its success flag and error tell them apart.
    ASSERT_TRUE(r) << k.what << ": " << r.error();
    EXPECT_EQ(waits, k.waits) << k.what;
    EXPECT_EQ(r->error.value_or(""), k.error) << k.what;
    EXPECT_EQ(r->success, k.error.empty()) << k.what;
    if (r->success) {
      EXPECT_TRUE(object_of(r->upload_id) == test::read_file(path)) << k.what;
    } else {
      // The saved state must read back and name the same upload, or there would be nothing to
      // resume from.
      auto saved = upload::read_saved_upload(r->paused_state.value_or(""));
      EXPECT_TRUE(saved && saved->state.upload_id == r->upload_id) << k.what << ": a failed upload keeps its state";
    }
    std::size_t presigns = 0;
    auto all = backend->requests();
    for (std::size_t i = before; i < all.size(); ++i) presigns += all[i].path.ends_with("/part");
    EXPECT_EQ(presigns, k.presigns) << k.what;
  }
  // The telemetry of the refused and the exhausted part.
  auto failed = records_of("upload_part_failed");
  // Only the presign 403 lands here. Running out of attempts has a record of its own, and failures
  // that are tried again are written as retries, the PUT 403 among them.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["status"], "403");
  EXPECT_EQ(failed[0]["retryable"], "false");
  EXPECT_EQ(failed[0]["stage"], "presign");
  auto exhausted = records_of("upload_part_exhausted");
  ASSERT_EQ(exhausted.size(), 1u);
  EXPECT_EQ(exhausted[0]["attempts"], "4");
  auto retries = records_of("upload_part_retry");
  ASSERT_GE(retries.size(), 3u);
  // The strings are joined, not added: "2", "3" and "4" from the first case. The number is that of
  // the attempt about to start, not of the one that failed.
  EXPECT_EQ(retries[0]["attempt"] + retries[1]["attempt"] + retries[2]["attempt"], "234");
  EXPECT_EQ(retries[0]["max_attempts"], "4");
  EXPECT_EQ(retries[0]["detail"], "presigned URL failed (503 Service Unavailable): busy");
}

// Each of these failures comes back as an unexpected string with no result, because there is no
// upload id yet and so no state to save.
TEST_F(NewUpload, RefusedBeforeTheUploadOpens) {
  const std::string path = archive(100);
  const std::string huge = (dir / "huge.tar.gz").string();
  { std::ofstream(huge, std::ios::binary); }
  // Growing the file with truncate sets its length without writing the data. 10,000 parts of
  // 10,485,760 bytes plus one byte is 104,857,600,001, the smallest size that needs part 10,001.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(10'000 * 10'485'760ull + 1)), 0);
  const struct {
    const char* what;
    // Works on a fresh request and link for each case, so a change made for one case does not
    // carry over to the next.
    std::function<void(upload::NewUpload&, upload::UploadLink&)> change;
    std::string error;
    std::string stage;  // of the failure report; empty: none
  } cases[] = {
      {"another address", [&](auto& u, auto&) { u.api_url = "https://elsewhere.invalid"; },
       "The upload address is not the configured upload service; the sign-in token is only sent there", "endpoint"},
      {"no configured address",
       [](auto&, auto& e) { e.configured_endpoint = [] { return std::expected<std::string, std::string>(""); }; },
       "The upload service address is not configured (api.uploadEndpoint in config.json)", "endpoint"},
      {"plain http off this machine",
       [](auto& u, auto& e) {
         // The request and the configured address are changed together, so this case is about the
         // scheme. They differ by a trailing slash, and the answer is still the scheme message,
         // not the one about another address.
         u.api_url = "http://upload.invalid";
         e.configured_endpoint = [] { return std::expected<std::string, std::string>("http://upload.invalid/"); };
       },
       "The upload service address must start with https:// (plain http only to this machine): [url]", "endpoint"},
      {"no scheme",
       [](auto& u, auto& e) {
         // Without a scheme the text is shown in the message as it stands, whereas an address with
         // one is replaced by "[url]", as in the case above.
         u.api_url = "upload.example.com/api";
         e.configured_endpoint = [] { return std::expected<std::string, std::string>("upload.example.com/api"); };
       },
       "The upload service address must start with https:// (plain http only to this machine): upload.example.com/api",
       "endpoint"},
      {"missing archive", [&](auto& u, auto&) { u.archive_path = (dir / "none.tar.gz").string(); },
       "Failed to read file: No such file or directory (os error 2)", "stat_file"},
      {"path ending in ..", [&](auto& u, auto&) { u.archive_path = dir.path().string() + "/.."; },
       "Failed to extract filename from archive path", ""},
      {"more than 10,000 parts", [&](auto& u, auto&) { u.archive_path = huge; },
       "The archive file is too large to upload: its 104857600001 bytes make 10001 parts of 10 MiB, more than the "
       "10000 parts one upload can hold",
       "stat_file"},
      {"token that would add a header", [](auto& u, auto&) { u.auth_token = "tok\r\nX-Other: 1"; },
       "Failed to initiate upload: invalid header value: the authorization token holds a line break or NUL",
       "initiate"},
      {"initiate refused",
       [&](auto&, auto&) {
         backend->add_fault({.op = UploadOp::Initiate, .status = 500, .body = "down at https://x.invalid/y"});
       },
       "API request failed (500 Internal Server Error): down at [url]", "initiate"},
      {"initiate reply not a record",
       [&](auto&, auto&) {
         // The reply is 17 characters long, and the missing field is noticed at the closing brace,
         // hence column 17.
         backend->add_fault({.op = UploadOp::Initiate, .status = 200, .body = R"({"upload_id":"u"})"});
       },
       R"(Failed to parse initiate response: missing field `bucket_name` at line 1 column 17 | Response was: {"upload_id":"u"})",
       "initiate"},
      // The id goes into the later requests' addresses: one that would leave its path segment
      // (and take the token to another address of the service) is refused where it is received.
      {"initiate reply with an id of other characters",
       [&](auto&, auto&) {
         // The reply is a 200 and a whole record, so status and parsing both pass, and only the
         // check of the id's characters can stop it.
         backend->add_fault({.op = UploadOp::Initiate,
                             .status = 200,
                             .body = R"({"upload_id":"../../admin/secrets?q=","bucket_name":"b","object_key":"k"})"});
       },
       "The upload service's answer cannot be used: the upload id holds a character other than letters, digits, \"-\", "
       "\"_\", \".\" "
       "and \"~\", so it is not one the upload service gives",
       "initiate"},
  };
  for (const auto& k : cases) {
    auto u = request(path);
    auto e = link();
    k.change(u, e);
    const auto initiates = backend->upload_ids().size();
    const auto failures = records_of("upload_failed").size();
    auto r = upload::upload_to_backend(u, services.view, pauses, e);
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error(), k.error) << k.what;
    EXPECT_EQ(backend->upload_ids().size(), initiates) << k.what << ": no upload was opened";
    auto reports = records_of("upload_failed");
    // One report for each failure that names a stage, and none for the path without a file name.
    EXPECT_EQ(reports.size(), failures + (k.stage.empty() ? 0 : 1)) << k.what;
    // Without a new report, back() would read an earlier case's record, or an empty list.
    if (!k.stage.empty() && reports.size() > failures) {
      EXPECT_EQ(reports.back()["stage"], k.stage) << k.what;
      // No id has been accepted and no part begun, so both fields hold "-" instead of being left
      // out.
      EXPECT_EQ(reports.back()["upload_id"], "-") << k.what;
      EXPECT_EQ(reports.back()["part"], "-") << k.what;
    }
  }
  EXPECT_TRUE(with_method(backend->requests(), "PUT").empty());
}

TEST_F(NewUpload, FailuresAfterOpeningAnswerWithTheSavedState) {
  const std::string path = archive(kMiB);
  // Taken before the uploads, which only read the archive, so the same time must appear in each
  // saved state.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The state names the archive it began with: its modification time and its SHA-256.
  crypto::Sha256 hash;
  hash.update(test::read_file(path));
  const std::string sha = hash.hex_digest();
  const struct {
    const char* what;
    UploadError fault;
    std::string error;
  } cases[] = {
      // A refusal is a failure even when its body reads as a complete reply.
      {"complete refused",
       {.op = UploadOp::Complete,
        .status = 500,
        .body = R"({"location":"l","bucket_name":"b","object_key":"k","upload_id":"u"})"},
       R"(Failed to complete upload (500 Internal Server Error): {"location":"l","bucket_name":"b","object_key":"k","upload_id":"u"})"},
      {"complete reply not a record",
       {.op = UploadOp::Complete, .status = 200, .body = "{}"},
       "Failed to parse complete response: missing field `location` at line 1 column 2"},
  };
  for (const auto& k : cases) {
    backend->add_fault(k.fault);
    auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
    ASSERT_TRUE(r) << k.what;
    EXPECT_FALSE(r->success) << k.what;
    EXPECT_EQ(r->error.value_or(""), k.error) << k.what;
    // The state is compared as a whole text, so any extra field, such as the sign-in token, would
    // fail here. The modification time is whole seconds times 1,000,000,000 plus the nanoseconds,
    // and the ll suffix keeps that product in 64 bits.
    EXPECT_EQ(
        r->paused_state.value_or(""),
        R"({"upload_id":")" + r->upload_id +
            R"(","bucket_name":"stand-in-bucket","object_key":"tabulo/FY2024-25/f/set.tar.gz",)"
            R"("api_url":")" +
            backend->base_url() + R"(","archive_path":")" + path +
            R"(","total_bytes":1048576,"total_parts":1,"client_id":"acme","dataset_name":"set","archive_mtime_ns":)" +
            std::to_string(st.st_mtim.tv_sec * 1'000'000'000ll + st.st_mtim.tv_nsec) + R"(,"archive_sha256":")" + sha +
            "\"}")
        << k.what;
    EXPECT_EQ(records_of("upload_failed").back()["stage"], "complete") << k.what;
  }
}

TEST_F(NewUpload, ArchiveThatChangesDuringTheUploadIsNeverASuccess) {
  auto cut_to = [](std::uint64_t n) {
    // A failed ASSERT returns only from this lambda. The test itself goes on, so the hold is still
    // released and the thread joined.
    return [n](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(n)), 0); };
  };
  const struct {
    std::uint64_t size;
    std::function<void(const std::string&)> change;
    // The part is where the change is noticed. Cut to 15 MiB, the archive still holds all of part
    // 1, and part 2, from 10 to 20 MiB, runs short after 15,728,640 bytes. In the other two cases
    // the only part is also the last.
    std::string error, part;
  } cases[] = {
      {25 * kMiB, cut_to(15 * kMiB),
       "Failed to read file chunk: the archive ended after 15728640 of its 26214400 bytes; it changed during the "
       "upload",
       "2"},
      {kMiB, cut_to(kMiB + 1),
       "Failed to read file chunk: the archive holds more than the 1048576 bytes it had when the upload began; it "
       "changed during the upload",
       "1"},
      // Written over in place, its length kept: the parts sent may be neither the old nor the new.
      {kMiB,
       [](const std::string& p) {
         // Opening for both reading and writing does not empty the file. The temporary stream
         // closes at the end of this statement, so its byte is written out before the time is set
         // below; a later write would replace that time.
         std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write("x", 1);
         // A second on, whatever the clock's grain.
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       "Failed to read file chunk: the archive was written to during the upload, so the parts sent may not be the "
       "archive",
       "1"},
  };
  for (const auto& k : cases) {
    const std::string path = archive(k.size);
    // The hold is placed before the thread starts, since otherwise the PUT could get through
    // before the archive is changed.
    auto hold = backend->hold_put(1);
    // Written by the upload thread and read only after join, so it needs no lock.
    std::optional<std::expected<records::UploadResult, std::string>> r;
    std::thread t([&] { r = upload::upload_to_backend(request(path), services.view, pauses, link()); });
    hold->wait_until_held();
    k.change(path);
    hold->release();
    t.join();
    // The outer optional is filled by the thread; this checks the expected inside it. The upload
    // was open, so the failure arrives as a result with a saved state.
    ASSERT_TRUE(*r);
    EXPECT_FALSE((*r)->success) << k.size;
    EXPECT_EQ((*r)->error.value_or(""), k.error);
    EXPECT_EQ(records_of("upload_failed").back()["stage"], "read_file");
    EXPECT_EQ(records_of("upload_failed").back()["part"], k.part);
    // The upload must stay open at the backend: completing it would store an object that matches
    // neither the old archive nor the new one.
    EXPECT_FALSE(backend->upload((*r)->upload_id)->completed);
  }
}

TEST_F(NewUpload, ConnectionCutMidPartIsSentAgain) {
  // Cut twice: a cut on a reused connection may be resent by the HTTP client itself, so at least
  // one of the two reaches the part's own retry.
  const std::string path = archive(25 * kMiB);
  backend->add_fault({.op = UploadOp::Put, .part = 2, .times = 2, .cut_after = kMiB});
  auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
  ASSERT_TRUE(r && r->success) << (r ? r->error.value_or("") : r.error());
  EXPECT_TRUE(object_of(r->upload_id) == test::read_file(path));
  auto puts = backend->puts();
  EXPECT_EQ(std::count(puts.begin(), puts.end(), 2u), 3) << "two cut, one whole";
  // One wait if the HTTP client resent one of the cut requests itself, two if both cuts came back
  // to the part's retry.
  EXPECT_TRUE(waits == std::vector<std::int64_t>{2000} || waits == (std::vector<std::int64_t>{2000, 4000}));
  auto retry = records_of("upload_part_retry");
  ASSERT_EQ(retry.size(), waits.size());
  EXPECT_EQ(retry[0]["part"], "2");
  EXPECT_TRUE(retry[0]["detail"].starts_with("PUT error: ")) << retry[0]["detail"];
}

// Records the limits of each request on its way to the real client.
struct LimitsSeen final : net::HttpClient {
  // Owns the real client, which does the sending.
  net::HttpClientPtr inner;
  // Not owned: it points to the test's vector, which must outlive this client.
  std::vector<std::string>* seen;
  std::expected<net::HttpResponse, net::HttpError> send(const net::HttpRequest& r) override {
    // Each request becomes one line, for example "PUT no timeout low-speed 1024/60 reply 1048576":
    // no limit on the whole request, a stall limit of 1024 bytes per second over a window of 60,
    // and at most 1 MiB of reply.
    std::string s = r.method + (r.timeout ? " timeout " + std::to_string(r.timeout->count()) : " no timeout");
    if (r.low_speed)
      s += " low-speed " + std::to_string(r.low_speed->bytes_per_second) + "/" +
           std::to_string(r.low_speed->window.count());
    seen->push_back(s + " reply " + std::to_string(r.reply_limit.bytes));
    return inner->send(r);
  }
};

TEST_F(NewUpload, PartsHaveNoWholeRequestLimitOnlyAStallLimit) {
  auto e = link();
  std::vector<std::string> seen;
  e.build_client = [&]() -> std::expected<net::HttpClientPtr, std::string> {
    auto c = std::make_unique<LimitsSeen>();
    c->inner = *net::build_http_client(network, net::kServiceConnectTimeout);
    c->seen = &seen;
    return c;
  };
  auto r = upload::upload_to_backend(request(archive(kMiB)), services.view, pauses, e);
  ASSERT_TRUE(r && r->success);
  // In order these are initiate, presign, the part itself and complete. Only the part goes without
  // a whole-request limit, because its duration depends on the network's speed; the stall limit
  // stands in for it.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST timeout 30000 reply 1048576", "POST timeout 30000 reply 1048576",
                                            "PUT no timeout low-speed 1024/60 reply 1048576",
                                            "POST timeout 30000 reply 1048576"}));

  // Scaled down: a part answered after three times the request limit still counts. The limit
  // leaves the service's own requests room on a busy machine (a refused one never reaches the PUT);
  // the part is held that long by the clock, as a slow network would.
  e.request_timeout = test::patience(std::chrono::seconds(2));
  auto hold = backend->hold_put(1);
  std::optional<std::expected<records::UploadResult, std::string>> slow;
  std::thread t([&] { slow = upload::upload_to_backend(request(archive(kMiB)), services.view, pauses, e); });
  hold->wait_until_held();
  std::this_thread::sleep_for(3 * e.request_timeout);
  hold->release();
  t.join();
  ASSERT_TRUE(*slow && (*slow)->success);
  // The slow part counted on its first attempt. If it had timed out and been sent again, a wait
  // would stand here.
  EXPECT_TRUE(waits.empty());

  // The service's own requests keep their whole-request limit.
  backend->script("/api/uploads/initiate", {.status = 200, .body = "{}", .delay = 2 * e.request_timeout});
  auto late = upload::upload_to_backend(request(archive(kMiB)), services.view, pauses, e);
  ASSERT_FALSE(late);
  // Only the beginning is compared, since the elapsed time that follows differs from run to run.
  EXPECT_TRUE(late.error().starts_with("Failed to initiate upload: Operation timed out after")) << late.error();
  EXPECT_EQ(records_of("upload_failed").back()["reason"], "timeout");
}

TEST_F(NewUpload, ThePartGoesOnlyWhereTheAddressRuleAllowsAndComesBackWithAUsableETag) {
  const std::string path = archive(kMiB);
  test::PlainHttpStandIn elsewhere(test::plain_reply(200, "", {{"ETag", "\"x\""}}), "127.0.0.2");
  // The storage handler reads this by reference, so each case sets it before its upload starts. It
  // is declared first so that it outlives the server.
  std::string etag;
  test::PlainHttpStandIn storage([&](const test::StandInRequest& r, test::ReplyWriter& w) {
    if (r.path == "/redirect")
      w.head(307, {{"Location", elsewhere.url("/took")}}, 0);
    else
      w.head(200, {{"ETag", etag}}, 0);
  });
  // Builds a presign reply that sends the part to an address chosen by the test instead of the
  // backend's own.
  auto presigned = [](const std::string& url) {
    return R"({"presigned_url":")" + url + R"(","part_number":1,"upload_id":"u"})";
  };
  // In the case without a scheme the message ends at "/b/k": the query, which carries the
  // signature, is left out.
  const std::string refused = "The presigned part address must start with https:// (plain http only to this machine): ";
  const struct {
    const char* what;
    std::string address, etag;
    std::string error;
    // One for an address refused outright, four where each attempt fails and is tried again.
    std::size_t presigns;
  } cases[] = {
      // The archive would go out in clear: refused at once, nothing sent, no retry.
      {"plain http to another host", "http://storage.example.com/b/k?X-Amz-Signature=s", "", refused + "[url]", 1},
      {"no scheme", "storage.example.com/b/k?X-Amz-Signature=s", "", refused + "storage.example.com/b/k", 1},
      // The storage may not pass the part on to another host.
      {"redirect to another host", storage.url("/redirect"), "",
       "Failed to upload part 1 after 4 attempts: PUT error: the server redirected the request to another host "
       "([url]); it was not sent there",
       4},
      // An ETag the complete request could not use is a failed attempt.
      {"weak ETag", storage.url("/put"), "W/\"abc\"",
       "Failed to upload part 1 after 4 attempts: PUT succeeded but the reply carried no usable ETag (status 200 OK)",
       4},
      {"ETag with a blank", storage.url("/put"), "\"a b\"",
       "Failed to upload part 1 after 4 attempts: PUT succeeded but the reply carried no usable ETag (status 200 OK)",
       4},
      {"unbalanced quote", storage.url("/put"), "\"abc",
       "Failed to upload part 1 after 4 attempts: PUT succeeded but the reply carried no usable ETag (status 200 OK)",
       4},
  };
  for (const auto& k : cases) {
    etag = k.etag;
    const auto before = backend->requests().size();
    const auto puts = backend->puts().size();
    // The crafted reply is given as many times as there are attempts. With fewer, a later attempt
    // would get the backend's real address and the upload would succeed.
    backend->add_fault(
        {.op = UploadOp::Presign, .times = static_cast<int>(k.presigns), .status = 200, .body = presigned(k.address)});
    auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
    ASSERT_TRUE(r) << k.what << ": " << r.error();
    EXPECT_FALSE(r->success) << k.what;
    EXPECT_EQ(r->error.value_or(""), k.error) << k.what;
    std::size_t presigns = 0, completes = 0;
    auto all = backend->requests();
    for (std::size_t i = before; i < all.size(); ++i) {
      presigns += all[i].path.ends_with("/part");
      completes += all[i].path.ends_with("/complete");
    }
    EXPECT_EQ(presigns, k.presigns) << k.what;
    // Without a usable ETag for its part the upload must not be completed.
    EXPECT_EQ(completes, 0u) << k.what;
    EXPECT_EQ(backend->puts().size(), puts) << k.what;
  }
  // Checked once after all cases: the redirect target must have received nothing, not even a
  // request without a body.
  EXPECT_TRUE(elsewhere.requests().empty());
  auto failed = records_of("upload_part_failed");
  // The two refused addresses give one record each, and the first case's comes first.
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed[0]["stage"], "presigned_address");
  EXPECT_EQ(failed[0]["retryable"], "false");
}

TEST_F(NewUpload, TheServiceIsHeldToItsOwnAddressAndRepliesOfAServiceSize) {
  const std::string path = archive(100);
  // A redirect of the initiate request to another host: not followed with the body or the token.
  test::PlainHttpStandIn elsewhere(test::plain_reply(200, "{}"), "127.0.0.2");
  // A 307 asks the client to repeat the same method and body at the new address, so following it
  // would hand the request to the other host.
  backend->route("/api/uploads/initiate", [&](const test::StandInRequest&) {
    return test::StandInResponse{307, "", "text/plain", {{"Location", elsewhere.url("/api/uploads/initiate")}}};
  });
  auto r = upload::upload_to_backend(request(path), services.view, pauses, link());
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "Failed to initiate upload: the server redirected the request to another host ([url]); it was not sent there");
  EXPECT_TRUE(elsewhere.requests().empty());

  // An upload service whose reply never ends.
  test::PlainHttpStandIn endless([](const test::StandInRequest&, test::ReplyWriter& w) {
    // Each chunk is 64 KiB, so 16 of them fill the 1 MiB a reply may hold and the next one passes
    // it.
    if (w.head(200)) w.endless(std::string(65536, '{'));
  });
  auto u = request(path);
  u.api_url = endless.url("");
  auto e = link();
  // The configured address follows the request's, so the address check passes and the request
  // really goes out to the endless server.
  e.configured_endpoint = [&] { return std::expected<std::string, std::string>(u.api_url); };
  r = upload::upload_to_backend(u, services.view, pauses, e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to parse initiate response: expected value at line 1 column 1 | Response was: Failed to read "
            "response body: "
            "the reply is larger than 1 MiB, the most this request accepts");
}
