// Strict Base64: decoding any text, and every encoding decoding back to its bytes.
#include <cstdlib>

#include "core/base64.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kv::fuzz::bytes(data, size);
  if (auto d = kv::base64::decode(input)) {
    if (kv::base64::encode(*d) != input) std::abort();  // canonical input only
  }
  auto back = kv::base64::decode(kv::base64::encode(input));
  if (!back || *back != input) std::abort();
  return 0;
}
