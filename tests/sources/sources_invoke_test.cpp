// The CSV source commands end to end through the headless harness and the real dispatcher.
#include <gtest/gtest.h>

#include "support/run_invoke.h"
#include "support/temp_dir.h"

using namespace kv;
using test::TempDir;
using test::write_file;

namespace {

std::string req(const std::string& id, const std::string& cmd, const std::string& args) {
  return R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

std::string q(const std::filesystem::path& p) { return json::quote(p.string()); }

}  // namespace

TEST(SourceCommandsThroughHarness, ValidatePreviewCountAndCancel) {
  TempDir t;
  const auto csv = t / "people.csv";
  write_file(csv, "name;age;seen\n\xC9mile;41;2024-01-15\nAda;36;2024-02-01\n");
  const auto run = test::run_invoke(
      test::build_dir() / "invoke",
      {
          req("v", "validate_csv_file", R"({"filePath":)" + q(csv) + "}"),
          req("p", "preview_csv_data", R"({"filePath":)" + q(csv) + R"(,"delimiter":";","filter":{"enabled":true,"root":{"logic":"and","conditions":[{"column":"age","operator":"gt","value":"40"}]}}})"),
          req("c", "count_csv_rows", R"({"countId":"n1","filePath":)" + q(csv) + R"(,"delimiter":";"})"),
          req("x", "cancel_row_count", R"({"countId":"n1"})"),
          req("xbad", "cancel_row_count", R"({"countId":5})"),
          req("pmiss", "preview_csv_data", R"({"filePath":)" + q(t / "missing.csv") + "}"),
          req("cbad", "count_csv_rows", R"({"filePath":)" + q(csv) + "}"),
      },
      {"HOME=" + t.path().string(), "XDG_DATA_HOME=" + (t / "data").string(), "XDG_CONFIG_HOME=" + (t / "config").string()},
      t.path());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.by_id.at("v"),
            R"j(ok:{"is_valid":true,"error":null,"detected_delimiter":";","detected_encoding":"windows-1252 (detected)","estimated_rows":3,"has_header":true})j");
  EXPECT_EQ(run.by_id.at("p"),
            R"(ok:{"columns":[{"name":"name","type":"string","nullable":true,"format":null,"renamed_from":null,"derived":null},)"
            R"({"name":"age","type":"integer","nullable":true,"format":null,"renamed_from":null,"derived":null},)"
            R"({"name":"seen","type":"date","nullable":true,"format":"%Y-%m-%d","renamed_from":null,"derived":null}],)"
            "\"rows\":[{\"age\":\"41\",\"name\":\"\xC3\x89mile\",\"seen\":\"2024-01-15\"}],"
            R"j("total_rows":1,"file_size":52,"encoding":"windows-1252 (detected)","total_rows_is_estimate":false})j");
  EXPECT_EQ(run.by_id.at("c"), R"(ok:{"count":2,"cancelled":false})");
  EXPECT_EQ(run.by_id.at("x"), "ok:null");
  EXPECT_EQ(run.by_id.at("xbad"), "invalid args `countId` for command `cancel_row_count`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run.by_id.at("pmiss"), "Failed to read file metadata: No such file or directory (os error 2)");
  EXPECT_EQ(run.by_id.at("cbad"), "invalid args `countId` for command `count_csv_rows`: command count_csv_rows missing required key countId");
}
