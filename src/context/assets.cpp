/*
 * Finds the embedded entry for a path and unpacks an entry's Brotli stream into a string held in
 * memory.
 */
#include "context/assets.h"

#include <brotli/decode.h>

namespace kv::context {

const AssetEntry* AssetSet::find(std::string_view path) const {
  if (slots_.empty()) {
    for (const auto& e : entries_)
      if (e.path == path) return &e;
    return nullptr;
  }
  auto slot = slots_[asset_hash(seed_, path) % slots_.size()];
  if (slot < 0) return nullptr;
  const auto& e = entries_[static_cast<std::size_t>(slot)];
  // A path outside the set can land on an occupied slot, so the stored path decides. There is no
  // second probe: each path needs a slot of its own.
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> decompress(const AssetEntry& e) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = e.data;
  std::size_t avail_in = e.size;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[64 * 1024];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buf);
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  // A truncated stream ends the loop by asking for more input and fails here, as do bytes left
  // over after a complete stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace kv::context
