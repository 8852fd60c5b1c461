// The export commands end to end through the headless harness, with the key service answered by
// the loopback backend stand-in: encrypted and pseudonymised NDJSON that decrypts back to the
// source, progress events, and the argument error of a malformed request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.h"
#include "crypto/cell_cipher.h"
#include "support/backend_stand_in.h"
#include "support/run_invoke.h"

using namespace kv;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Path = std::filesystem::path;

std::vector<std::string> xdg(const Path& t) {
  return {"XDG_DATA_HOME=" + (t / "data").string(), "XDG_CONFIG_HOME=" + (t / "config").string(), "HOME=" + t.string()};
}

void configure(const Path& t, const test::BackendStandIn& backend) {
  const auto dir = t / "config" / "com.kestrowvantel.tabulo";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json")
      << R"({"aws":{"region":"","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
      << R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
      << R"("api":{"uploadEndpoint":"https://upload.invalid","kmsEndpoint":)" << json::quote(backend.base_url())
      << "}}";
  std::ofstream(dir / "network.json") << R"({"caBundlePath":)" << json::quote(backend.ca_file()) << "}";
}

std::string columns_json() {
  return R"([{"name":"nhs","should_import":true,"should_pseudonymize":true,"should_anonymize":false,"anon_pattern":"nhs_number","column_type":"string","nullable":true},)"
         R"({"name":"mrn","should_import":true,"should_pseudonymize":true,"should_anonymize":false,"anon_pattern":"patient_id","column_type":"string","nullable":true},)"
         R"({"name":"age","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"integer","nullable":true}])";
}

}  // namespace

TEST(ExportCommands, EncryptedNdjsonDecryptsBackToTheSource) {
  test::TempDir dir;
  const Path t = dir.path();
  test::BackendStandIn backend;
  configure(t, backend);
  std::string csv = "nhs,mrn,age\n";
  for (int i = 0; i < 150; ++i) csv += "9434765919,M" + std::to_string(i) + "," + std::to_string(i) + "\n";
  csv += "0000000000,UNKNOWN,7\n";
  std::ofstream(t / "in.csv") << csv;
  const auto out = t / "out.ndjson";
  const std::string config = R"({"input_file_path":)" + json::quote((t / "in.csv").string()) +
                             R"(,"output_file_path":)" + json::quote(out.string()) +
                             R"(,"delimiter":",","has_headers":true,"columns":)" + columns_json() +
                             R"(,"encryption_enabled":true,"id_token":"token-abc"})";
  auto run =
      test::run_invoke(test::build_dir() / "invoke",
                       {R"({"id":"nd","cmd":"streaming_ndjson_export","args":{"config":)" + config + "}}",
                        R"({"id":"bad","cmd":"streaming_csv_export","args":{"config":{"input_file_path":"x"}}})"},
                       xdg(t), t);
  ASSERT_EQ(run.exit_code, 0);
  const std::string answer = run.by_id["nd"];
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  auto result = json::parse(answer.substr(3));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->find("message")->as_string(), "Successfully exported 151 rows to NDJSON");
  ASSERT_EQ(backend.generated().size(), 1u);
  EXPECT_EQ(result->find("encryption_key_info")->find("encrypted_key_base64")->as_string(),
            backend.generated()[0].wrapped);
  EXPECT_NE(run.by_id["bad"].find("missing field `output_file_path`"), std::string::npos) << run.by_id["bad"];

  std::vector<std::string> statuses;
  for (const auto& line : run.lines)
    if (line.find("\"export-progress\"") != std::string::npos) {
      auto e = json::parse(line);
      statuses.push_back(e->find("payload")->find("status")->as_string());
    }
  EXPECT_EQ(statuses, (std::vector<std::string>{"Starting NDJSON export...", "Processing row 100 of 151",
                                                "NDJSON export completed"}));

  auto cipher = crypto::new_aes256_cipher(backend.generated()[0].key);
  ASSERT_TRUE(cipher);
  std::istringstream lines(slurp(out));
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    if (n < 150) {
      EXPECT_EQ(crypto::decrypt_text(*cipher, v->find("nhs")->find("encrypted")->as_string()), "9434765919");
      EXPECT_EQ(crypto::decrypt_text(*cipher, v->find("mrn")->find("encrypted")->as_string()), "M" + std::to_string(n));
      EXPECT_NE(line.find("{\"age\":" + std::to_string(n) + ","), std::string::npos) << line;
    } else {
      EXPECT_EQ(line, R"({"age":7,"mrn":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true},)"
                      R"("nhs":{"anonymized":null,"encrypted":null,"hash":null,"placeholder":true}})");
    }
    ++n;
  }
  EXPECT_EQ(n, 151);
  const std::string report = answer.substr(answer.find("\"identifier_report\""));
  EXPECT_NE(report.find("\"placeholder\":1"), std::string::npos) << report;
}
