// "config.json": reading from file text and from the save command's argument, and the compact
// and indented written forms.
#include <gtest/gtest.h>

#include "records/app_config.h"
#include "records/decode_cases.h"

using namespace kv;
using namespace kv::records;
using kv::test::Case;

namespace {

// Holds a `telemetry` section that the configuration type does not keep, so the written forms can
// show that unknown sections are dropped.
const char* kWebCopy = R"({
  "aws": {
    "region": "eu-west-2",
    "cognito": { "userPoolId": "eu-west-2_abc", "userPoolClientId": "client" },
    "kms": { "keyPurpose": "dataset" },
    "s3": { "bucketName": "bucket" }
  },
  "auth": { "loginWith": { "username": false, "email": true, "phone": false } },
  "financialYear": { "startMonth": 4, "startDay": 1 },
  "api": { "uploadEndpoint": "https://api.example.test", "kmsEndpoint": "https://kms.example.test" },
  "telemetry": { "endpoint": "https://t.example.test", "enabled": true }
})";

// A valid configuration with one section replaced (compact text of the parsed-value path).
std::string with(const std::string& key, const std::string& section) {
  // The base text has neither `s3` nor `api`, so its successful reading also shows that both are
  // optional.
  std::string aws = R"({"region":"r","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}})";
  std::string auth = R"({"loginWith":{"username":true,"email":true,"phone":false}})";
  std::string fy = R"({"startMonth":4,"startDay":1})";
  std::string out = "{";
  auto add = [&](const std::string& k, const std::string& v) {
    // An empty replacement removes the section, and an empty key replaces nothing because no
    // section has that name.
    if (k == key && section.empty()) return;
    // The opening brace is already there, so a length above 1 means a section came before and a
    // comma is due.
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + (k == key ? section : v);
  };
  add("aws", aws);
  add("auth", auth);
  add("financialYear", fy);
  // `api` appears only when a case asks for it. The empty value passed here goes unused, since the
  // key matches and `section` is written instead.
  if (key == "api") add("api", "");
  return out + "}";
}

// The path of a command argument: the text is parsed to a value first, so decoding errors carry no
// line or column.
std::string value_result(const std::string& text) {
  auto v = json::parse(text);
  auto r = rec::from_value<AppConfig>(*v);
  return r ? "ok" : r.error();
}

// The path of the file: the text is decoded directly, and errors end with their position.
std::string text_result(const std::string& text) {
  auto r = read_app_config_json(text);
  return r ? "ok" : r.error();
}

}  // namespace

TEST(AppConfigFile, ParsedValueForms) {
  // Numbers are checked for type and the range 0 to 255 only, so month 13 and day 0 are accepted,
  // while 256, -1 and 4.0 are refused. A record may also be given as an array of its fields in
  // order; there an optional field must still hold its place, so the whole configuration needs
  // four elements, with null for a missing `api`.
  const struct {
    std::string in;
    // The first problem met is the one reported: with `userPoolId` missing and `kms` set to 5, the
    // message is about `cognito`, and the wrong `kms` type shows only once that is complete.
    std::string out;
  } cases[] = {
      {with("", ""), "ok"},
      {with("api", "null"), "ok"},
      {with("api", R"({"kmsEndpoint":"k"})"), "missing field `uploadEndpoint`"},
      {with("financialYear", R"({"startMonth":13,"startDay":0})"), "ok"},
      {with("financialYear", R"({"startMonth":256,"startDay":1})"), "invalid value: integer `256`, expected u8"},
      {with("financialYear", R"({"startMonth":-1,"startDay":1})"), "invalid value: integer `-1`, expected u8"},
      {with("financialYear", R"({"startMonth":4.0,"startDay":1})"), "invalid type: floating point `4.0`, expected u8"},
      {with("financialYear", R"({"startMonth":"4","startDay":1})"), "invalid type: string \"4\", expected u8"},
      {with("financialYear", R"({"startMonth":{},"startDay":1})"), "invalid type: map, expected u8"},
      {with("auth", R"({"loginWith":{"username":true,"email":"false","phone":false}})"),
       "invalid type: string \"false\", expected a boolean"},
      {with("aws", R"({"region":null,"cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}})"),
       "invalid type: null, expected a string"},
      {with("aws", R"({"region":"r","cognito":{"userPoolClientId":"c"},"kms":5})"), "missing field `userPoolId`"},
      {with("aws", R"({"region":"r","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":5})"),
       "invalid type: integer `5`, expected struct KmsConfig"},
      {with("aws", R"({"region":"r","cognito":["p","c"],"kms":["k"],"s3":null})"), "ok"},
      {with("aws", R"({"region":"r","cognito":["p","c"],"kms":[]})"),
       "invalid length 0, expected struct KmsConfig with 1 element"},
      {R"({"financialYear":{"startMonth":4,"startDay":1}})", "missing field `aws`"},
      // the smallest key is judged first: api before auth
      {R"({"auth":5,"api":5})", "invalid type: integer `5`, expected struct ApiConfig"},
      {R"([{"region":"r","cognito":["p","c"],"kms":["k"]},[[true,true,true]],[4,1]])",
       "invalid length 3, expected struct AppConfig with 4 elements"},
      {R"([{"region":"r","cognito":["p","c"],"kms":["k"]},[[true,true,true]],[4,1],null])", "ok"},
      {R"([{"region":"r","cognito":["p","c"],"kms":["k"]},[[true,true,true]],[4,1],null,1])",
       "invalid length 5, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct AppConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_result(c.in), c.out) << c.in;
}

TEST(AppConfigFile, TextPathMessagesAndDuplicates) {
  // Column 45 in the expected message is the closing quote of the second `auth` key, so the repeat
  // is refused before its section is read.
  const std::string dup = R"({"auth":{"loginWith":[true,true,true]},"auth":{"loginWith":[false,false,false]}})";
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"aws":{"region":"r","cognito":["p","c"],"kms":["k"]},"auth":[[true,true,true]],"financialYear":[4,1]} {})",
       "trailing characters at line 1 column 104"},
      {"{\n  \"auth\": [[true, true, true]]\n}", "missing field `aws` at line 3 column 1"},
      {R"([{"region":"r","cognito":["p","c"],"kms":["k"]},[[true,true,true]],[4,1],null,1])",
       "trailing characters at line 1 column 79"},
      {R"({"financialYear":[256,1]})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_result(c.in), c.out) << c.in;
  EXPECT_EQ(text_result(dup), "duplicate field `auth` at line 1 column 45");
  // the same object as a command argument keeps the later section (then misses `aws`)
  EXPECT_EQ(value_result(dup), "missing field `aws`");
}

TEST(AppConfigFile, WrittenFormsDropUnknownSectionsAndWriteNulls) {
  auto cfg = read_app_config_json(kWebCopy);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->financial_year.start_month, 4);
  ASSERT_TRUE(cfg->api);
  EXPECT_EQ(cfg->api->kms_endpoint, "https://kms.example.test");
  // The sections come out in the order of the record, without white space and without `telemetry`.
  EXPECT_EQ(rec::to_json(*cfg),
            R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"eu-west-2_abc","userPoolClientId":"client"},)"
            R"("kms":{"keyPurpose":"dataset"},"s3":{"bucketName":"bucket"}},"auth":{"loginWith":{"username":false,)"
            R"("email":true,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},"api":{"uploadEndpoint":)"
            R"("https://api.example.test","kmsEndpoint":"https://kms.example.test"}})");

  // Optional parts that are unset are written as null instead of being left out, both inside `api`
  // and inside `aws`.
  cfg->api->kms_endpoint.reset();
  cfg->aws.s3.reset();
  cfg->aws.region = "a\"b\\c\td\x01/é";
  const std::string pretty = serialize_app_config_pretty(*cfg);
  // Two spaces per level, one space after each colon and no line break at the end.
  EXPECT_EQ(pretty,
            "{\n"
            "  \"aws\": {\n"
            "    \"region\": \"a\\\"b\\\\c\\td\\u0001/é\",\n"
            "    \"cognito\": {\n"
            "      \"userPoolId\": \"eu-west-2_abc\",\n"
            "      \"userPoolClientId\": \"client\"\n"
            "    },\n"
            "    \"kms\": {\n"
            "      \"keyPurpose\": \"dataset\"\n"
            "    },\n"
            "    \"s3\": null\n"
            "  },\n"
            "  \"auth\": {\n"
            "    \"loginWith\": {\n"
            "      \"username\": false,\n"
            "      \"email\": true,\n"
            "      \"phone\": false\n"
            "    }\n"
            "  },\n"
            "  \"financialYear\": {\n"
            "    \"startMonth\": 4,\n"
            "    \"startDay\": 1\n"
            "  },\n"
            "  \"api\": {\n"
            "    \"uploadEndpoint\": \"https://api.example.test\",\n"
            "    \"kmsEndpoint\": null\n"
            "  }\n"
            "}");
  // Reading the indented text back shows that the nulls return as unset fields and the escapes as
  // the same characters. The two are compared through their compact form.
  auto back = read_app_config_json(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(rec::to_json(*back), rec::to_json(*cfg));

  // An unset section at the top level is also written as null, which the reader accepts just like
  // a missing one.
  cfg->api.reset();
  EXPECT_TRUE(rec::to_json(*cfg).ends_with(R"("financialYear":{"startMonth":4,"startDay":1},"api":null})"));
}
