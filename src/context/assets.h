// The embedded web assets: a fixed set of paths, each stored as one Brotli stream, with the script
// hash lists computed when the program was built. Read-only after construction; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::context {

struct AssetEntry {
  std::string_view path;               // absolute, begins with "/"
  const std::uint8_t* data = nullptr;  // one complete Brotli stream
  std::size_t size = 0;
  std::span<const std::string_view> page_hashes;  // "sha256-..." per script element (HTML only)
};

// A lookup over build-time entries. `slots` is an open table indexed by `asset_hash(seed, path)`
// modulo its size, each slot an index into `entries` or -1; an empty `slots` falls back to a scan
// (small hand-made sets in tests).
class AssetSet {
 public:
  AssetSet(std::span<const AssetEntry> entries, std::span<const std::string_view> global_hashes,
           std::span<const std::int32_t> slots = {}, std::uint32_t seed = 0)
      : entries_(entries), global_(global_hashes), slots_(slots), seed_(seed) {}

  const AssetEntry* find(std::string_view path) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // Digests of every script file of the set.
  std::span<const std::string_view> global_hashes() const { return global_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_;
  std::span<const std::int32_t> slots_;
  std::uint32_t seed_;
};

// FNV-1a over the path, started from `seed`; the build-time generator uses the same function.
constexpr std::uint32_t asset_hash(std::uint32_t seed, std::string_view s) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Decompresses one stored stream in full; nothing when the stream is damaged.
std::optional<std::string> decompress(const AssetEntry& e);

// The set compiled into the program (generated from the web build).
const AssetSet& embedded_assets();

}  // namespace kv::context
