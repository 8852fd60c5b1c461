// Upload failure texts: redaction, reason codes and the "upload_failed" record; the pause
// registry.
#include <gtest/gtest.h>

#include "telemetry/state.h"
#include "upload/failure_report.h"
#include "upload/part_upload.h"
#include "upload/pause_registry.h"

using namespace kv;
using upload::classify_upload_error;
using upload::redact_upload_error;

// Checks how the text of a failed upload becomes something fit to report, then how uploads are
// paused and how a part's reply is read. Redaction comes first, classification picks one reason
// from the text, and record_upload_failure joins the two: it returns the redacted text and queues
// a record holding it. Most checks are tables of input and expected output that share nothing. The
// record test works on the shared telemetry state and must leave it off and empty, while the
// registry test depends on the lifetime of its registrations.
TEST(UploadErrors, Redaction) {
  const std::string ascii301(301, 'a');
  // 299 letters and two bytes make 301. A cut at 300 would keep only the first byte of the
  // character, so the result ends at 299 and stays valid UTF-8.
  const std::string two_byte_at_299 = std::string(299, 'a') + "\xC3\xA9";  // é straddles byte 300
  // URLs match in either letter case and lose their query, but a closing bracket or quote after a
  // URL or path stays. A lone "/tmp", a media type, a fraction and a drive path with forward
  // slashes pass unchanged.
  const struct {
    std::string in, out;
  } cases[] = {
      {"error sending request for url (https://api.example.com/api/uploads/initiate?x=1)",
       "error sending request for url ([url])"},
      {"Failed to open file: C:\\data\\x.tgz The system cannot find the file specified. (os error 2)",
       "Failed to open file: [path] The system cannot find the file specified. (os error 2)"},
      {"Failed to open file: C:/data/x.tgz", "Failed to open file: C:/data/x.tgz"},
      {"Failed to open file: /home/alice/exports/set.tar.gz No such file", "Failed to open file: [path] No such file"},
      {"certificate file '/home/bob/ca.pem' unreadable", "certificate file '[path]' unreadable"},
      {"path=/srv/data/x", "path=[path]"},
      {"see /tmp and application/json and 10/20", "see /tmp and application/json and 10/20"},
      {"HTTPS://A.example/x and ftp://b/c", "[url] and [url]"},
      {"", ""},
      {ascii301, std::string(300, 'a')},
      {two_byte_at_299, std::string(299, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_upload_error(c.in), c.out) << c.in;
}

TEST(UploadErrors, ReasonCodes) {
  // Several rows fix which reason wins: "token expired; request timed out" is auth, not timeout. A
  // status counts after "status " or alone in brackets, so "(401)" is auth while "(403 Forbidden)"
  // is other.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"error sending request for url ([url])", "connection"},
      {"UPLOAD_GONE: This upload can no longer be resumed", "upload_gone"},
      {"<Code>NoSuchUpload</Code>", "upload_gone"},
      {"PUT failed with status 403 Forbidden", "auth"},
      {"API request failed (403 Forbidden): x", "other"},
      {"x (401) y", "auth"},
      {"token expired; request timed out", "auth"},
      {"Operation TIMED OUT after 30000 ms", "timeout"},
      {"Connection refused", "connection"},
      {"dns lookup failed", "connection"},
      {"PUT failed with status 503 Service Unavailable", "server_error"},
      {"presigned URL failed (500 Internal Server Error): busy", "other"},
      {"Failed to parse initiate response", "parse"},
      {"Failed to open file: [path]", "file"},
      {"", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_upload_error(c.text), c.reason) << c.text;
  EXPECT_TRUE(upload::error_mentions_status("failed (404)", "404"));
  // The brackets must hold the code and nothing else; the next line shows that the word before a
  // code is matched in lower case.
  EXPECT_FALSE(upload::error_mentions_status("failed (404 not found)", "404"));
  EXPECT_FALSE(upload::error_mentions_status("Status 404", "404"));
}

TEST(UploadErrors, FailureRecord) {
  auto& s = telemetry::state();
  {
    // The lock ends with this block, before record_upload_failure adds to the same queue.
    std::lock_guard lk(s.mu);
    s.enabled = true;
    s.queue.clear();
  }
  // An empty upload id and an absent part are both recorded as "-", so each field is present in
  // every record checked here.
  EXPECT_EQ(upload::record_upload_failure("", "new", "stat_file", std::nullopt, std::chrono::milliseconds(42),
                                          "Failed to read file: /home/carol/set.tar.gz missing"),
            "Failed to read file: [path] missing");
  upload::record_upload_failure("u-1", "resume", "upload_part", 3, std::chrono::milliseconds(7),
                                "PUT failed with status 503 Service Unavailable");
  // Held to the end of the test, so reading the queue and the reset at the end happen under one
  // lock.
  std::lock_guard lk(s.mu);
  ASSERT_EQ(s.queue.size(), 2u);
  // These are copies: taking "session" out leaves the queue as it was, and the remaining fields
  // can be compared as whole maps, where an extra field fails too.
  auto first = s.queue[0].fields, second = s.queue[1].fields;
  first.erase("session");
  second.erase("session");
  using F = std::map<std::string, std::string>;
  EXPECT_EQ(s.queue[0].code, "upload_failed");
  EXPECT_EQ(s.queue[0].level, "error");
  EXPECT_EQ(first, (F{{"upload_id", "-"},
                      {"mode", "new"},
                      {"stage", "stat_file"},
                      {"part", "-"},
                      {"reason", "file"},
                      {"duration_ms", "42"},
                      {"detail", "Failed to read file: [path] missing"}}));
  EXPECT_EQ(second, (F{{"upload_id", "u-1"},
                       {"mode", "resume"},
                       {"stage", "upload_part"},
                       {"part", "3"},
                       {"reason", "server_error"},
                       {"duration_ms", "7"},
                       {"detail", "PUT failed with status 503 Service Unavailable"}}));
  // Later tests in the same process find telemetry off and no records left over.
  s.enabled = false;
  s.queue.clear();
}

TEST(PauseRegistry, RegisterPauseRemove) {
  const std::string id = "registry-test";
  upload::UploadPauseRegistry pauses;
  EXPECT_EQ(upload::request_upload_pause(pauses, id).error(), "Backend upload not found with id: registry-test");
  {
    // The registration lasts as long as this object, so the inner block stands for the running
    // upload and its end for the upload's end.
    upload::PauseRegistration first(&pauses, id);
    EXPECT_FALSE(first.pause_requested());
    EXPECT_TRUE(upload::request_upload_pause(pauses, id));
    EXPECT_TRUE(upload::request_upload_pause(pauses, id)) << "a second request is answered too";
    EXPECT_TRUE(first.pause_requested());
    upload::PauseRegistration again(&pauses, id);  // replaces the entry: the old flag is never set again
    // Registering the same id again starts with a clear flag; the pause asked of the earlier
    // registration does not carry over.
    EXPECT_FALSE(again.pause_requested());
    EXPECT_TRUE(upload::request_upload_pause(pauses, id));
    EXPECT_TRUE(again.pause_requested());
  }
  EXPECT_FALSE(upload::request_upload_pause(pauses, id)) << "gone once the upload ended";
}

TEST(PartReply, UsableETag) {
  // In the first column nullopt means no header was sent; in the second it means the value is
  // refused. Quotes come off only as one outer pair, and none may remain: ""a"b"" still holds
  // quotes after that, and W/"abc" does not begin with one.
  const struct {
    std::optional<std::string> header;
    std::optional<std::string> etag;
  } cases[] = {
      // A token of printable ASCII, plain or quoted.
      {"\"abc\"", "abc"},
      {"abc", "abc"},
      {"\"d41d8cd98f00b204e9800998ecf8427e-3\"", "d41d8cd98f00b204e9800998ecf8427e-3"},
      {"\"a!#$%&'()*+,-./:;<=>?@[]^_`{|}~\"", "a!#$%&'()*+,-./:;<=>?@[]^_`{|}~"},
      // Anything else is no ETag the complete request can use.
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"", std::nullopt},
      {"\"\"a\"b\"\"", std::nullopt},
      {"a\"b", std::nullopt},
      {"\"abc", std::nullopt},
      {"abc\"", std::nullopt},
      {"W/\"abc\"", std::nullopt},
      {"a\tb", std::nullopt},
      {"\"a b\"", std::nullopt},
      {"a\x01b", std::nullopt},
      {"a\x7f", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    net::HttpResponse r;
    r.status = 200;
    // An absent header adds nothing to the reply, which keeps that case apart from the one with an
    // empty value.
    if (c.header) r.headers.push_back({"ETag", *c.header});
    EXPECT_EQ(upload::usable_etag(r), c.etag) << c.header.value_or("<none>");
  }
}
