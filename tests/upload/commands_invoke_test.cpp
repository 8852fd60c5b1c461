// The four archive and upload commands through the headless harness, against the backend stand-in
// named as the upload service in the user's configuration: archive, upload, pause while a part is
// on its way, resume, and the argument errors.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/json.h"
#include "support/backend_stand_in.h"
#include "support/invoke_session.h"

using namespace kv;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The "ok" member of an answer line, as compact JSON text, or the error text.
std::string outcome(const std::optional<std::string>& line) {
  // The markers in angle brackets let a missing or malformed answer fail a comparison with a
  // readable text.
  if (!line) return "<no answer>";
  // The document keeps members in their printed order.
  auto doc = json::parse_document(*line);
  if (doc.error || !doc.root.is_object()) return "<not JSON>";
  // The value is cut from the line by its offsets, not printed again, so member order and number
  // format are compared too: a null result gives "ok:null".
  if (const auto* ok = doc.root.find("ok")) return "ok:" + line->substr(ok->begin, ok->end - ok->begin);
  const auto* err = doc.root.find("err");
  return err && err->is_string() ? err->as_string() : "<no outcome>";
}

// Takes the text outcome gives for a success and drops its "ok:" before parsing. An absent key or
// a value that is not a string gives "", so callers check the "ok:" prefix first.
std::string member(const std::string& json_text, const std::string& key) {
  auto v = json::parse(json_text.substr(3));
  const auto* m = v ? v->find(key) : nullptr;
  return m && m->is_string() ? m->as_string() : "";
}

// Gives the text with its JSON quotes and escapes, ready to be spliced into the raw request
// literals below.
std::string quoted(const std::string& s) {
  json::Writer w;
  w.string(s);
  return w.take();
}

}  // namespace

TEST(UploadCommands, ArchiveUploadPauseResumeThroughTheHarness) {
  test::BackendStandIn backend;
  test::TempDir t;
  const fs::path root = t.path();
  const auto cfg = root / "config" / "com.kestrowvantel.tabulo";
  // Both configuration files are in place before the session starts. The endpoint written here is
  // the address upload_args passes as apiUrl; the last request shows that another one is refused.
  write(
      cfg / "config.json",
      R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
      R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
      R"("api":{"uploadEndpoint":")" +
          backend.base_url() + "\"}}");
  write(cfg / "network.json", R"({"caBundlePath":")" + backend.ca_file() + "\"}");
  write(root / "out" / "a.ndjson", "{\"id\":1}\n");
  write(root / "out" / "b.ndjson", "{\"id\":2}\n");
  test::InvokeSession s(test::build_dir() / "invoke", test::xdg_env(root));
  const std::string archive = (root / "set.tar.gz").string();
  s.send(test::request_line("arc", "create_dataset_archive",
                            R"({"config":{"dataset_name":"set","archive_path":)" + quoted(archive) +
                                R"(,"ndjson_files":[)"
                                R"({"file_path":)" +
                                quoted((root / "out" / "a.ndjson").string()) +
                                R"(,"entry_name":"a.ndjson","source_name":"A","columns":[]},)"
                                R"({"file_path":)" +
                                quoted((root / "out" / "b.ndjson").string()) +
                                R"(,"entry_name":"b.ndjson","source_name":"B","columns":[]}]}})"));
  EXPECT_EQ(outcome(s.answer("arc")),
            R"(ok:{"success":true,"archive_path":)" + quoted(archive) + R"(,"error":null,"files_included":2})");
  // A successful archive removes its source files, so the upload below has only the archive to
  // read.
  EXPECT_FALSE(fs::exists(root / "out" / "a.ndjson"));
  // An archive of two parts for the pause and the resume: the one the program just made, then
  // random bytes (a resume sends only an archive that starts as the program's do).
  std::string big = test::read_file(archive);
  // The fixed seed gives the same filler on each run. The file ends at 11 * 1024 * 1024 = 11534336
  // bytes, the total_bytes expected below: a first part of 10 MiB and a second of 1 MiB.
  std::mt19937 rng(3);
  while (big.size() < 11 * 1024 * 1024) big.push_back(static_cast<char>(rng()));
  write(root / "big.tar.gz", big);

  auto upload_args = [&](const std::string& path) {
    return R"({"apiUrl":)" + quoted(backend.base_url()) + R"(,"authToken":"tok","archivePath":)" + quoted(path) +
           R"(,"clientId":"acme","datasetName":"set","datasetFolder":null})";
  };
  s.send(test::request_line("up", "upload_to_s3_via_backend_api", upload_args(archive)));
  const std::string up = outcome(s.answer("up"));
  // Stops the test here on failure, because the id read next names the stored object and the
  // events to wait for.
  ASSERT_TRUE(up.starts_with(R"(ok:{"success":true,"upload_id":")")) << up;
  const std::string first_id = member(up, "upload_id");
  EXPECT_EQ(test::read_file(backend.object_path(first_id)), test::read_file(archive));
  // Skips events of other uploads and earlier statuses. The quote after the id keeps a longer id
  // with the same beginning from matching.
  auto progress = s.wait_for([&](const std::string& l) {
    return l.starts_with(R"({"event":"upload-progress","payload":{"upload_id":")" + first_id + "\"") &&
           l.find("\"completed\"") != std::string::npos;
  });
  ASSERT_TRUE(progress);
  auto file_size = fs::file_size(archive);
  const std::string n = std::to_string(file_size);
  EXPECT_EQ(
      *progress,
      R"({"event":"upload-progress","payload":{"upload_id":")" + first_id + R"(","total_bytes":)" + n +
          R"(,"uploaded_bytes":)" + n +
          R"(,"current_part":1,"total_parts":1,"status":"completed","percentage":100.0,"speed_bytes_per_sec":0,"eta_seconds":0}})");

  s.send(test::request_line("nope", "pause_s3_upload", R"({"uploadId":"nope"})"));
  EXPECT_EQ(outcome(s.answer("nope")), "Backend upload not found with id: nope");

  // Pause the second upload while its first part is held at the stand-in.
  auto hold = backend.hold_put(1);
  s.send(test::request_line("big", "upload_to_s3_via_backend_api", upload_args((root / "big.tar.gz").string())));
  hold->wait_until_held();
  // Read only once the part is held: by then the backend has given this upload its id, and it is
  // the newest in the list.
  const std::string id = backend.upload_ids().back();
  s.send(test::request_line("pause", "pause_s3_upload", R"({"uploadId":)" + quoted(id) + "}"));
  // The pause is answered while the upload's own request is still open. Waiting for it before the
  // release means the pause is in place when part 1 ends, so part 2 does not start.
  EXPECT_EQ(outcome(s.answer("pause")), "ok:null");
  hold->release();
  const std::string paused = outcome(s.answer("big"));
  ASSERT_TRUE(
      paused.starts_with(R"(ok:{"success":false,"upload_id":")" + id +
                         R"(","location":"","total_bytes":11534336,"error":"Upload paused by user","paused_state":)"))
      << paused;
  // The state is JSON text inside a JSON string: member takes the escapes off, and quoted puts
  // them back for the resume.
  const std::string state = member(paused, "paused_state");

  s.send(test::request_line("resume", "resume_backend_api_upload_cmd",
                            R"({"uploadStateJson":)" + quoted(state) + R"(,"authToken":"tok"})"));
  const std::string resumed = outcome(s.answer("resume"));
  EXPECT_TRUE(resumed.starts_with(R"(ok:{"success":true,"upload_id":")" + id + "\"")) << resumed;
  // Compared inside EXPECT_TRUE so that a mismatch does not print 11 MiB of bytes.
  EXPECT_TRUE(test::read_file(backend.object_path(id)) == big);
  // The list spans both uploads: part 1 of the small archive, part 1 of the big one before its
  // pause, then part 2 from the resume.
  EXPECT_EQ(backend.puts(), (std::vector<std::uint32_t>{1, 1, 2})) << "the resume sent part 2 only";

  s.send(test::request_line("noargs", "resume_backend_api_upload_cmd", R"({"authToken":"tok"})"));
  EXPECT_EQ(outcome(s.answer("noargs")),
            "invalid args `uploadStateJson` for command `resume_backend_api_upload_cmd`: command "
            "resume_backend_api_upload_cmd missing required key uploadStateJson");
  // The archive and token are the ones that worked above, so only the address can cause the
  // refusal.
  s.send(test::request_line("elsewhere", "upload_to_s3_via_backend_api",
                            R"({"apiUrl":"https://elsewhere.invalid","authToken":"tok","archivePath":)" +
                                quoted(archive) + R"(,"clientId":"acme","datasetName":"set"})"));
  EXPECT_EQ(outcome(s.answer("elsewhere")),
            "The upload address is not the configured upload service; the sign-in token is only sent there");
  // Refused commands are ordinary answers; the session still ends with 0 after them.
  EXPECT_EQ(s.finish(), 0);
}
