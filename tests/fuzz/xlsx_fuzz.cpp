// The xlsx reader over arbitrary bytes.
#include "fuzz/workbook_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kv::fuzz::read_workbook(kv::fuzz::bytes(data, size), "xlsx", kv::workbook::Format::Xlsx);
}
