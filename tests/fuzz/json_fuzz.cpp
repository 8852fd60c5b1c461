// JSON reading on both paths and record decoding: command arguments (parsed values) and
// settings files and service replies (documents with positions), for records of every depth.
#include "core/json.h"
#include "core/record.h"
#include "fuzz/fuzz_target.h"
#include "records/app_config.h"
#include "records/database_config.h"
#include "records/export_config.h"
#include "records/filter_config.h"

using namespace kv;

namespace {

template <class T>
void decode_both(const json::Value& v, std::string_view text) {
  if (auto r = rec::from_value<T>(v)) (void)rec::to_json(*r);
  (void)rec::from_text<T>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kv::fuzz::bytes(data, size);
  auto doc = json::parse_document(text);
  auto v = json::parse(text);
  if (!v) return 0;
  (void)json::to_string(*v);
  decode_both<records::RowFilter>(*v, text);
  decode_both<records::AppConfig>(*v, text);
  decode_both<records::StreamingExportConfig>(*v, text);
  decode_both<records::DatabaseConfig>(*v, text);
  return 0;
}
