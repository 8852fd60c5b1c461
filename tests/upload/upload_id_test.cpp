// The upload id as the program takes it in (the backend's form: one path segment of letters,
// digits, "-", "_", "." and "~") and as it goes into a request's address.
#include "upload/upload_id.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(UploadId, OnlyOnePathSegmentOfSafeCharactersIsTaken) {
  const std::string chars = "holds a character other than letters, digits, \"-\", \"_\", \".\" and \"~\"";
  // Lengths 1024 and 1025 sit on either side of the limit. "." and ".." use only permitted
  // characters, so they need a reason of their own. The id with a NUL is built with an explicit
  // length, as the literal would otherwise end at "a".
  const struct {
    std::string id;
    std::string why;  // empty: taken
  } cases[] = {
      {"upl-1-a1b2c3", ""},
      {"VXBsb2FkIElE.Zm9yIHRoZQ~_-x", ""},
      {std::string(1024, 'a'), ""},
      {"", "is empty"},
      {std::string(1025, 'a'), "is longer than 1024 characters"},
      {".", "is \".\" or \"..\""},
      {"..", "is \".\" or \"..\""},
      {"../../admin/secrets?q=", chars},
      {"a/b", chars},
      {"a?b", chars},
      {"a%2Fb", chars},
      {"a#b", chars},
      {"a b", chars},
      {std::string("a\0b", 3), chars},
      {"caf\xC3\xA9", chars},
  };
  for (const auto& k : cases) {
    auto r = upload::check_upload_id(k.id);
    if (k.why.empty()) {
      EXPECT_TRUE(r) << k.id << ": " << r.error();
    } else {
      // Stops the test here on an accepted id, because error() may only be read when there is no
      // value.
      ASSERT_FALSE(r) << k.id;
      EXPECT_EQ(r.error(), "the upload id " + k.why + ", so it is not one the upload service gives") << k.id;
    }
  }
}

TEST(UploadId, RequestPathsHoldTheIdAsOneEncodedSegment) {
  EXPECT_EQ(upload::upload_request_path("upl-1.x~_", "part"), "/api/uploads/upl-1.x~_/part");
  // The path builder encodes even ids that the check above refuses, so slashes and "?" cannot
  // split the segment.
  EXPECT_EQ(upload::upload_request_path("../../admin/secrets?q=", "status"),
            "/api/uploads/..%2F..%2Fadmin%2Fsecrets%3Fq%3D/status");
  // "%" itself becomes %25, so "%2F" turns into "%252F", and each UTF-8 byte is encoded
  // separately.
  EXPECT_EQ(upload::upload_request_path("a%2F b\xC3\xA9", "complete"), "/api/uploads/a%252F%20b%C3%A9/complete");
}
