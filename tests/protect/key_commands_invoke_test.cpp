// The key service and decryption commands end to end through the headless harness, against the
// backend stand-in named in the user's configuration and trusted through the CA-bundle setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "crypto/cell_cipher.h"
#include "support/backend_stand_in.h"
#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;

namespace {

// The args are pasted in as raw JSON; the id is the key under which the reply is found in
// run.by_id.
std::string req(const std::string& id, const std::string& cmd, const std::string& args) {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(KeyCommands, GenerateAndDecryptThroughTheHarness) {
  test::BackendStandIn backend;
  test::TempDir t;
  const std::filesystem::path root(t.path());
  const auto cfg = root / "config" / "com.kestrowvantel.tabulo";
  write(
      cfg / "config.json",
      R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"p","userPoolClientId":"c"},"kms":{"keyPurpose":"k"}},)"
      R"("auth":{"loginWith":{"username":true,"email":false,"phone":false}},"financialYear":{"startMonth":4,"startDay":1},)"
      R"("api":{"uploadEndpoint":"https://upload.invalid","kmsEndpoint":")" +
          backend.base_url() + "\"}}");
  write(cfg / "network.json", R"({"caBundlePath":")" + backend.ca_file() + "\"}");

  const test::KeyBytes key(32, 0x5a);
  auto cipher = *crypto::new_aes256_cipher(key);
  std::string text = "id,nhs\n", plain = "id,nhs\n";
  // Builds the sealed file and its expected plain text side by side: row 0 is "0," plus the sealed
  // 4000000000 in one, and "0,4000000000" in the other.
  for (int i = 0; i < 3; ++i) {
    text += std::to_string(i) + "," + *crypto::encrypt_text(cipher, "400000000" + std::to_string(i)) + "\n";
    plain += std::to_string(i) + ",400000000" + std::to_string(i) + "\n";
  }
  const std::string in = t.write("export.csv", text);
  const std::string out = t.path().string() + "/decrypted/export.csv";
  const std::string keys = R"("id_token":"tok","encrypted_data_key":")" + backend.wrap(key) + "\"";
  // Shared tail of both decryption configurations. It has no trailing comma, so it has to come
  // last in the object.
  const std::string common = R"("delimiter":",","has_headers":true,"columns_to_decrypt":["nhs"],)" + keys;

  // The batch writes to a path ending in ".2", so its result can be checked apart from that of the
  // single-file command. The "nokey" request leaves out the id_token on purpose.
  auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          req("gen", "generate_dataset_key", R"({"idToken":"tok","clientId":"acme"})"),
          req("test", "test_kms_encryption", "{}"),
          req("one", "decrypt_csv",
              R"({"config":{"input_file_path":")" + in + R"(","output_file_path":")" + out + R"(",)" + common + "}}"),
          req("batch", "decrypt_csv_batch",
              R"({"config":{"files":[{"input_file_path":")" + in + R"(","output_file_path":")" + out + R"(.2"}],)" +
                  common + "}}"),
          req("nokey", "decrypt_csv_batch",
              R"({"config":{"files":[],"delimiter":",","has_headers":true,"columns_to_decrypt":[],"encrypted_data_key":"x"}})"),
      },
      {"XDG_DATA_HOME=" + (root / "data").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
       "HOME=" + t.path().string()},
      root);
  // Two of the five commands fail, yet the process exits with 0: a failed command is a reply under
  // its id, not a failure of the harness.
  EXPECT_EQ(run.exit_code, 0);
  auto made = backend.generated();
  // Only "gen" may create a key. A second entry would mean that the encryption test reached the
  // service without credentials.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(run.by_id["gen"], "ok:\"" + made[0].wrapped + "\"");
  EXPECT_EQ(backend.requests_to("/api/kms/generate-data-key")[0].header("client-id"), "acme");
  // The tokens carried by the other requests do not serve this command, which takes no token of
  // its own here.
  EXPECT_EQ(run.by_id["test"], "Failed to generate data key: KMS credentials not set. Please authenticate first.");
  EXPECT_EQ(
      run.by_id["one"],
      R"(ok:{"success":true,"message":"Successfully decrypted 3 rows","total_rows_processed":3,"output_file_path":")" +
          out + R"(","error":null})");
  EXPECT_EQ(
      run.by_id["batch"],
      R"(ok:{"success":true,"total_files":1,"succeeded_files":1,"total_rows_processed":3,"files":[{"input_file_path":")" +
          in + R"(","output_file_path":")" + out +
          R"(.2","success":true,"total_rows_processed":3,"error":null,"unchanged_columns":[]}]})");
  // The missing token is reported even though the list of files is empty.
  EXPECT_EQ(run.by_id["nokey"], "Failed to setup decryption: KMS id_token required for decryption");
  EXPECT_EQ(test::read_file(out), plain);
  EXPECT_EQ(test::read_file(out + ".2"), plain);
  int events = 0;
  // Counts the events of the whole run: two files at five events each make ten, so the refused
  // batch must add none.
  for (const auto& line : run.lines)
    if (line.find("\"decrypt-progress\"") != std::string::npos) ++events;
  EXPECT_EQ(events, 10);  // per file: start, one per row (3), complete
}
