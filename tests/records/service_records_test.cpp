// Texts exchanged with the backend and kept on disk: key and upload service replies, upload
// request bodies, the saved upload state, the archive's schema file and the update records.
#include <gtest/gtest.h>

#include "records/decode_cases.h"
#include "records/key_service.h"
#include "records/schema_file.h"
#include "records/update_records.h"
#include "records/upload_records.h"

using namespace kv;
using namespace kv::records;
using kv::test::Case;
using kv::test::text_result;

// The position in a message is where the reader stopped. A missing field is noticed only at the
// closing brace, so for {"encryptedKey":"e"} the column is 20, the length of the whole text.
TEST(KeyServiceReplies, TextForms) {
  // As an array, the order is key id, plaintext key, encrypted key. Objects may list their keys in
  // another order, and the first one missing in the struct's order is reported. A repeated key is
  // refused at the end of its second name, column 20, before its value is read. Empty text is
  // reported at column 0.
  const Case generate[] = {
      {R"({"encryptedKey":"e","keyId":"k","plaintextKey":"p"})", "ok"},
      {R"( ["k","p","e"] )", "ok"},
      {R"({"encryptedKey":"e"})", "missing field `keyId` at line 1 column 20"},
      {R"({"keyId":"k","encryptedKey":"e"})", "missing field `plaintextKey` at line 1 column 32"},
      {R"(["k","p"])", "invalid length 2, expected struct GenerateKeyResponse with 3 elements at line 1 column 9"},
      {R"({"keyId":"k","keyId":"k"})", "duplicate field `keyId` at line 1 column 20"},
      {R"({"keyId":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : generate) EXPECT_EQ(text_result<GenerateKeyResponse>(c.in), c.out) << c.in;
  // This reply has a single field. In the array form the reader takes "p" and then reports the
  // second element, which starts at column 6, as trailing characters, not as a wrong length.
  // Unknown keys are skipped, whatever they hold.
  const Case decrypt[] = {
      {R"({"keyId":"k","plaintextKey":"p","other":{"x":[1]}})", "ok"},
      {R"(["p","q"])", "trailing characters at line 1 column 6"},
      {R"({"plaintextKey":"p"} x)", "trailing characters at line 1 column 22"},
  };
  for (const auto& c : decrypt) EXPECT_EQ(text_result<DecryptKeyResponse>(c.in), c.out) << c.in;
  // A required string refuses null as a wrong type, reported at the end of the null, and a key
  // that is absent as a missing field.
  const Case pseudonym[] = {
      {R"({})", "missing field `key` at line 1 column 2"},
      {R"({"key":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"key":""})", "ok"},
      {R"([])", "invalid length 0, expected struct PseudonymisationKeyResponse with 1 element at line 1 column 2"},
  };
  for (const auto& c : pseudonym) EXPECT_EQ(text_result<PseudonymisationKeyResponse>(c.in), c.out) << c.in;

  // text_result only tells that decoding worked, so this reads a reply and checks that the values
  // land in the right members. The encrypted key is compared as base64 text, since the reader does
  // not decode it.
  auto g = read_generate_key_response(R"({"keyId":"arn:k","plaintextKey":"cA==","encryptedKey":"ZQ=="})");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->key_id, "arn:k");
  EXPECT_EQ(g->encrypted_key, "ZQ==");
}

TEST(UploadServiceReplies, TextForms) {
  const Case complete[] = {
      {R"({"upload_id":"u","object_key":"o","bucket_name":"b","location":"l"})", "ok"},
      {R"({"bucket_name":"b","object_key":"o"})", "missing field `location` at line 1 column 36"},
  };
  for (const auto& c : complete) EXPECT_EQ(text_result<CompleteUploadResponse>(c.in), c.out) << c.in;
  // The column is the end of the offending value: -1 ends at column 37, and "1" and 1.0 at 38. A
  // number written with a decimal point is refused for an integer field even when it is whole.
  // Part number 0 passes, because the reader checks only that the value fits u32.
  const Case presigned[] = {
      {R"({"presigned_url":"","part_number":0,"upload_id":"u"})", "ok"},
      {R"({"presigned_url":"x","part_number":-1,"upload_id":"u"})",
       "invalid value: integer `-1`, expected u32 at line 1 column 37"},
      {R"({"presigned_url":"x","part_number":"1","upload_id":"u"})",
       "invalid type: string \"1\", expected u32 at line 1 column 38"},
      {R"({"presigned_url":"x","part_number":1.0,"upload_id":"u"})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 38"},
  };
  for (const auto& c : presigned) EXPECT_EQ(text_result<PresignedUrlResponse>(c.in), c.out) << c.in;
  // uploaded_parts must be present and must be a list: an empty one passes, null does not.
  // 4294967296 is 2^32, one more than a part number can hold, while a size of 5368709120 is
  // accepted.
  const Case status[] = {
      {R"({"upload_id":"u","uploaded_parts":[]})", "ok"},
      {R"({"upload_id":"u","uploaded_parts":[{"part_number":1,"etag":"e","size":5368709120}]})", "ok"},
      {R"({"upload_id":"u"})", "missing field `uploaded_parts` at line 1 column 17"},
      {R"({"upload_id":"u","uploaded_parts":null})", "invalid type: null, expected a sequence at line 1 column 38"},
      {R"({"upload_id":"u","uploaded_parts":[[4294967296,"e",1]]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
      {R"({"upload_id":"u","uploaded_parts":[[1,"e"]]})",
       "invalid length 2, expected struct UploadedPart with 3 elements at line 1 column 42"},
  };
  for (const auto& c : status) EXPECT_EQ(text_result<StatusResponse>(c.in), c.out) << c.in;
  // Part 2 is listed before part 1, and the reader keeps the order of the reply: index 1 holds
  // part 1 with its size of more than 32 bits. Callers that need the parts in ascending order
  // cannot count on the reader for it.
  auto s = read_status_response(R"({"uploaded_parts":[[2,"b",3],[1,"a",5368709120]],"upload_id":"u"})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->uploaded_parts.size(), 2u);
  EXPECT_EQ(s->uploaded_parts[1].size, 5368709120u);
}

// The saved state must survive being written and read back, and a state without its last two
// members must still be readable.
TEST(BackendUploadStateText, ReadWriteAndOlderStates) {
  // The keys stand in the writer's order with no spaces, because the same text is later compared
  // byte for byte with what the writer produces. The quotes in the archive path test unescaping on
  // the way in and escaping on the way out.
  const char* full =
      R"({"upload_id":"u","bucket_name":"b","object_key":"k","api_url":"https://a","archive_path":"/x \"1\".tar.gz",)"
      R"("total_bytes":20971521,"total_parts":3,"client_id":"c","dataset_name":""})";
  auto st = read_backend_upload_state_json(full);
  // The error is printed on failure, and the test stops before the state is dereferenced.
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->archive_path, "/x \"1\".tar.gz");
  EXPECT_EQ(serialize_backend_upload_state(*st), full);  // every key, the empty name too

  // client_id and dataset_name may be left off, so seven elements pass. Six do not, and the
  // message still names the full nine. With ten, nine are read and the last, at column 34, counts
  // as trailing characters. Leaving client_id out is accepted, but an explicit null is refused.
  const Case cases[] = {
      {R"({"upload_id":"u","bucket_name":"b","object_key":"k","api_url":"a","archive_path":"p","total_bytes":1,"total_parts":1,"extra":{}})",
       "ok"},
      {R"(["u","b","k","a","p",1,1])", "ok"},
      {R"(["u","b","k","a","p",1])",
       "invalid length 6, expected struct BackendUploadState with 9 elements at line 1 column 23"},
      {R"(["u","b","k","a","p",1,1,"c","d","x"])", "trailing characters at line 1 column 34"},
      {R"({"upload_id":"u","bucket_name":"b","object_key":"k","archive_path":"p","total_bytes":1,"total_parts":1})",
       "missing field `api_url` at line 1 column 103"},
      {R"({"upload_id":"u","bucket_name":"b","object_key":"k","api_url":"a","archive_path":"p","total_bytes":1,"total_parts":1,"client_id":null})",
       "invalid type: null, expected a string at line 1 column 133"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_result<BackendUploadState>(c.in), c.out) << c.in;
  // The state is read again because the "ok" above says nothing about the values: members that are
  // left out must become empty strings.
  auto older = read_backend_upload_state_json(R"(["u","b","k","a","p",1,1])");
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->client_id.empty());
  EXPECT_TRUE(older->dataset_name.empty());
}

// The first request leaves out the size and the folder, which are then written as null, and the
// second sets both. The folder is nested as an object with its keys, although the reader also
// takes it as an array.
TEST(UploadRequestBodies, WrittenForms) {
  InitiateUploadRequest plain{"client", "ds.tar.gz", std::nullopt, "tabulo", "ds", std::nullopt};
  InitiateUploadRequest filed{"group/client", "ds.tar.gz", 1024, "tabulo", "ds", DatasetFolder{"ds", 2024}};
  // Both requests above pass the source explicitly, so its default needs a check of its own.
  EXPECT_EQ(InitiateUploadRequest{}.source, "tabulo");
  // The etag's value includes its own quote characters. They are part of the tag and are written
  // escaped, not stripped.
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {rec::to_json(plain),
       R"({"client_id":"client","filename":"ds.tar.gz","total_size":null,"source":"tabulo","dataset_name":"ds","dataset_folder":null})"},
      {rec::to_json(filed),
       R"({"client_id":"group/client","filename":"ds.tar.gz","total_size":1024,"source":"tabulo","dataset_name":"ds",)"
       R"("dataset_folder":{"name":"ds","financial_year":2024}})"},
      {rec::to_json(PartUrlRequest{1, 10485760}), R"({"part_number":1,"part_size":10485760})"},
      {rec::to_json(CompleteUploadRequest{"u", "k", {{1, "\"etag\""}}}),
       R"({"upload_id":"u","object_key":"k","parts":[{"part_number":1,"etag":"\"etag\""}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The layout is compared as a whole: two spaces per level, one list element per line, an empty
// list as [] on its key's line, and no newline after the last brace. The expected text is a raw
// string, so reindenting it changes the test.
TEST(SchemaFile, PrettyLayoutAndTimes) {
  using namespace std::chrono;
  // Neither of the two version numbers is set here, so the 2 expected for each is the record's
  // default.
  DatasetSchemaFile s;
  s.dataset = "Cohort";
  s.exported_at = format_exported_at(sys_days{2025y / April / 1} + 9h + 30min);
  // The four values are name, type, nullable and pseudonymized. The members left unset are still
  // written, as null, so both columns carry the same keys.
  SchemaColumn plain{"age", "integer", true, false};
  SchemaColumn nhs{"nhs", "pseudonymized", false, true};
  // reversible has three states: the plain column leaves it unset and gets null, while this one
  // says false.
  nhs.reversible = false;
  nhs.tier = "pseudonymise";
  nhs.pattern = "nhs_number";
  nhs.fields = std::vector<std::string>{"hash", "valid", "placeholder"};
  nhs.validation = "nhs-modulus-11";
  nhs.placeholder_values = std::vector<std::string>{"0000000000"};
  nhs.placeholder_rule = "same-digit";
  // The order is valid, invalid, placeholder, blank. The four numbers differ, so a swapped pair
  // would show.
  nhs.counts = SchemaColumnCounts{5, 1, 2, 0};
  s.sources.push_back({"a.ndjson", "A", {plain, nhs}});
  // A source without columns is still listed, with an empty properties list.
  s.sources.push_back({"b.ndjson", "B", {}});
  EXPECT_EQ(write_schema_file(s),
            R"({
  "dataset": "Cohort",
  "exportedAt": "2025-04-01T09:30:00+00:00",
  "pseudonymSchemeVersion": 2,
  "columnContractVersion": 2,
  "sources": [
    {
      "fileName": "a.ndjson",
      "sourceName": "A",
      "properties": [
        {
          "name": "age",
          "type": "integer",
          "nullable": true,
          "pseudonymized": false,
          "reversible": null,
          "tier": null,
          "pattern": null,
          "fields": null,
          "dateGranularity": null,
          "postcodeLevel": null,
          "keep": null,
          "nullPlaceholders": null,
          "validation": null,
          "placeholderValues": null,
          "placeholderRule": null,
          "counts": null
        },
        {
          "name": "nhs",
          "type": "pseudonymized",
          "nullable": false,
          "pseudonymized": true,
          "reversible": false,
          "tier": "pseudonymise",
          "pattern": "nhs_number",
          "fields": [
            "hash",
            "valid",
            "placeholder"
          ],
          "dateGranularity": null,
          "postcodeLevel": null,
          "keep": null,
          "nullPlaceholders": null,
          "validation": "nhs-modulus-11",
          "placeholderValues": [
            "0000000000"
          ],
          "placeholderRule": "same-digit",
          "counts": {
            "valid": 5,
            "invalid": 1,
            "placeholder": 2,
            "blank": 0
          }
        }
      ]
    },
    {
      "fileName": "b.ndjson",
      "sourceName": "B",
      "properties": []
    }
  ]
})");

  // The start is the last second of a year, so adding one second must carry through to the year,
  // giving 2025-01-01T00:00:00. Nanosecond precision keeps the small additions below from being
  // lost.
  const sys_time<nanoseconds> t0 = sys_days{2024y / December / 31} + 23h + 59min + 59s;
  // The fraction has no digits, three, six or nine, whichever is the shortest that is exact: 120
  // ms gives .120 and not .12, 500 ms plus 1 us gives .500001, and 1 ns gives .000000001.
  const struct {
    nanoseconds add;
    const char* want;
  } times[] = {
      {0ns, "2024-12-31T23:59:59+00:00"},
      {120ms, "2024-12-31T23:59:59.120+00:00"},
      {500ms + 1us, "2024-12-31T23:59:59.500001+00:00"},
      {1ns, "2024-12-31T23:59:59.000000001+00:00"},
      {1s, "2025-01-01T00:00:00+00:00"},
  };
  for (const auto& c : times) EXPECT_EQ(format_exported_at(t0 + c.add), c.want);
}

// Most of these records are only written, but the marker is also read back, so its reader is
// tested as well.
TEST(UpdateRecords, WrittenFormsAndMarker) {
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {rec::to_json(PreflightReport{
           true, {{"install_dir_writable", "Install folder is writable", true, "/opt/x", std::nullopt}}}),
       R"({"ok":true,"checks":[{"id":"install_dir_writable","name":"Install folder is writable","passed":true,"detail":"/opt/x","it_action":null}]})"},
      {rec::to_json(InstallKind{false, "/home/u/app", "installed for the current user"}),
       R"({"managed":false,"install_dir":"/home/u/app","reason":"installed for the current user"})"},
      {rec::to_json(LastUpdateResult{"none", std::nullopt, std::nullopt}),
       R"({"status":"none","attempted_version":null,"current_version":null})"},
      {rec::to_json(LastUpdateResult{"failed", "1.2.0", "1.1.0"}),
       R"({"status":"failed","attempted_version":"1.2.0","current_version":"1.1.0"})"},
      {rec::to_json(UpdateMarker{"1.2.0", 1700000000123}),
       R"({"target_version":"1.2.0","started_at_ms":1700000000123})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // The start time must be an unsigned integer. 1.7e12 is whole but written as a floating number,
  // so it is refused, and the message shows it as 1700000000000.0 instead of as typed. Unknown
  // keys are ignored, while a repeated key or a second value after the first is an error.
  const Case marker[] = {
      {R"({"target_version":"1.2.0","started_at_ms":1700000000123,"x":1})", "ok"},
      {R"(["1.2.0",0])", "ok"},
      {R"({"target_version":"1.2.0"})", "missing field `started_at_ms` at line 1 column 26"},
      {R"({})", "missing field `target_version` at line 1 column 2"},
      {R"({"target_version":"1.2.0","started_at_ms":1.7e12})",
       "invalid type: floating point `1700000000000.0`, expected u64 at line 1 column 48"},
      {R"({"target_version":"1.2.0","started_at_ms":-5})",
       "invalid value: integer `-5`, expected u64 at line 1 column 44"},
      {R"(["1.2.0"])", "invalid length 1, expected struct UpdateMarker with 2 elements at line 1 column 9"},
      {R"({"target_version":"1","target_version":"2","started_at_ms":1})",
       "duplicate field `target_version` at line 1 column 38"},
      {R"({"target_version":"1","started_at_ms":1}{})", "trailing characters at line 1 column 41"},
  };
  for (const auto& c : marker) EXPECT_EQ(text_result<UpdateMarker>(c.in), c.out) << c.in;
}
