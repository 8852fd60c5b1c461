// Redaction of field values: user folders, e-mail addresses, identifiers and long numbers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "telemetry/redact.h"

using namespace kv::telemetry;

namespace {

struct Case {
  const char* key;
  std::string value;
  std::string want;
};

TEST(Redaction, Table) {
  const std::string d7 = "1234567", d10 = "1234567890", d20 = "12345678901234567890";
  const Case cases[] = {
      // user folders
      {"path", R"(C:\Users\u1\Documents\x.csv)", R"(%USERPROFILE%\Documents\x.csv)"},
      {"path", "c:/users/AB CD/file", "%USERPROFILE% CD/file"},
      {"path", R"(D:\USERS\x\y)", R"(%USERPROFILE%\y)"},
      {"path", R"(\\server\Users\x)", R"(\\server\Users\x)"},
      {"path", R"(C:\Users\)", R"(C:\Users\)"},
      {"path", "/home/alice/Documents/x.csv", "%USERPROFILE%/Documents/x.csv"},
      {"path", "open /home/bob failed", "open %USERPROFILE% failed"},
      {"path", "/srv/home/alice/x", "/srv/home/alice/x"},
      // identifiers and addresses
      {"id", "run 3f2504e0-4f89-11d3-9a0c-0305e82c3301 done", "run 3f2504e0-4f89-11d3-9a0c-0305e82c3301 done"},
      {"id", "3F2504E0-4F89-11D3-9A0C-030512345678", "3F2504E0-4F89-11D3-9A0C-030512345678"},
      {"who", "john.doe+tag@mail.example.org wrote", "[redacted-email] wrote"},
      {"n", "nhs " + d10, "nhs [redacted-id]"},
      {"n", "12345678901", "[redacted-num]"},
      {"n", "123456", "[redacted-num]"},
      {"n", "12345", "12345"},
      {"n", "abc" + d7, "abc" + d7},
      {"n", "x_" + d7, "x_" + d7},
      {"n", "id:" + d10, "id:[redacted-id]"},
      {"n", "\u0661\u0662\u0663\u0664\u0665\u0666", "[redacted-num]"},  // Unicode digits
      // numeric keys
      {"rows", d7, d7},
      {"rows", d10, "[redacted-id]"},
      {"rows", d20, d20},
      {"rows", d20 + "1", "[redacted-num]"},
      {"rows", "-5", "-5"},
      {"bytes", "", ""},
      {"row", d7, "[redacted-num]"},
      // secrets: by field name, whatever the value; by form, in any field
      {"idToken", "abc", "[redacted-secret]"},
      {"api_key", "x", "[redacted-secret]"},
      {"Authorization", "Bearer abc", "[redacted-secret]"},
      {"client_secret", "s", "[redacted-secret]"},
      {"PASSWORD", "hunter2", "[redacted-secret]"},
      {"refresh_token", "", ""},
      {"message", "got eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl back", "got [redacted-token] back"},
      {"message", "key " + std::string(64, 'a') + ".", "key [redacted-key]."},
      {"message", std::string(62, 'a') + "f", std::string(62, 'a') + "f"},
      // length
      {"text", std::string(2000, 'a'), std::string(1024, 'a')},
      {"text", std::string(1023, 'a') + "\u00e9", std::string(1023, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_field_value(c.key, c.value), c.want) << c.key << " " << c.value;
}

TEST(Redaction, OwnHomeFolderOutsideHome) {
  // The running user's home counts as the profile folder wherever it lies.
  const char* home = std::getenv("HOME");
  if (!home || std::string(home).starts_with("/home/") || std::string(home).size() < 2) GTEST_SKIP();
  std::string h = home;
  EXPECT_EQ(redact_text(h + "/.config/x"), "%USERPROFILE%/.config/x");
  EXPECT_EQ(redact_text(h + "suffix/x"), h + "suffix/x");
}

TEST(SanitizeToken, Table) {
  struct T {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const T cases[] = {
      {"", 128, "unknown"},
      {"db /query failed", 128, "db__query_failed"},
      {"a\\b:c.d-e_f", 128, "a_b:c.d-e_f"},
      {"\u00e9\u00e9x", 2, "__"},
      {std::string(200, 'x'), 128, std::string(128, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_token(c.in, c.max, "unknown"), c.want) << c.in;
}

TEST(CleanedFields, FirstTwentyKeysCleanedAndRedacted) {
  using Map = std::map<std::string, std::string>;
  Map many;
  for (int i = 0; i < 24; ++i) many["k" + std::to_string(100 + i)] = "v";
  many["Zeta"] = "z";  // upper case sorts first
  const struct {
    const char* what;
    Map given, want;
  } cases[] = {
      {"a key given twice after cleaning: the later wins", {{"a b", "spaced"}, {"a_b", "kept"}}, {{"a_b", "kept"}}},
      {"empty and non-ASCII keys", {{"", "y"}, {"\u00e9", "x"}}, {{"field", "y"}, {"_", "x"}}},
      {"values redacted for their cleaned key",
       {{"api token", "hunter2"}, {"note", "mail a@b.example"}},
       {{"api_token", "[redacted-secret]"}, {"note", "mail [redacted-email]"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_fields(c.given), c.want) << c.what;

  auto first = cleaned_fields(many);
  ASSERT_EQ(first.size(), kMaxRecordFields);
  EXPECT_EQ(first.begin()->first, "Zeta");
  EXPECT_EQ(first.begin()->second, "z");
  EXPECT_TRUE(first.contains("k118"));
  EXPECT_FALSE(first.contains("k119"));
}

}  // namespace
