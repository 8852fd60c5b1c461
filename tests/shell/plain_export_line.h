// A test helper of the shell's harness tests: the request line of a plain CSV export, every column
// copied, nothing encrypted or pseudonymised (no key service is asked). Test threads only.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "support/run_invoke.h"

namespace kv::test {

// The file's columns "id" (integer) and "note" (text).
inline std::string plain_export_line(const std::string& id, const std::filesystem::path& in,
                                     const std::filesystem::path& out) {
  const std::string columns =
      R"([{"name":"id","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"integer","nullable":true},)"
      R"({"name":"note","should_import":true,"should_pseudonymize":false,"should_anonymize":false,"column_type":"string","nullable":true}])";
  return request_line(id, "streaming_csv_export",
                      R"({"config":{"input_file_path":)" + json::quote(in.string()) + R"(,"output_file_path":)" +
                          json::quote(out.string()) +
                          R"(,"delimiter":",","has_headers":true,"include_headers":true,"columns":)" + columns +
                          R"(,"encryption_enabled":false}})");
}

// A CSV file of those columns, `rows` rows long.
inline std::string plain_export_input(int rows) {
  std::string csv = "id,note\n";
  for (int i = 0; i < rows; ++i) csv += std::to_string(i) + ",row number " + std::to_string(i * 7) + " of the file\n";
  return csv;
}

}  // namespace kv::test
