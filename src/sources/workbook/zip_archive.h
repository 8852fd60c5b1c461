// Read-only access to the members of a zip archive, in a file or in memory (minizip to walk the
// directory, whose entries and local headers are read here, Zip64 extra fields included; isa-l
// for the inflating), member by member and in pieces, so large sheet parts are never held whole.
// Member names compare without letter case, as the package formats say; a name that two members
// share but for their letter case is refused wherever it is read, since either could be meant.
// Every member read to its end has its size and CRC-32 checked. One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "env/env.h"

namespace kv::workbook {

class ZipArchive {
 public:
  // The archive at `path`, read on `env`.
  static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path, env::Env& env);
  // An archive held in memory (an encrypted workbook's package, decrypted there and never
  // written out); archives opened on the same bytes share them.
  static std::expected<ZipArchive, std::string> open_bytes(std::shared_ptr<const std::string> bytes);
  ZipArchive(ZipArchive&&) noexcept;
  ~ZipArchive();

  // True when a member has this name (letter case aside); a name two members share counts, and
  // reading it is refused.
  bool has(std::string_view member) const;
  // Caps every member inflated from now on at `bytes` (a member past it reads as damaged): fuzzing
  // caps them at a few MiB so that long inflations end in milliseconds; the program sets none.
  void cap_parts(std::uint64_t bytes) { part_cap_ = bytes; }
  // The size the archive states for the member once inflated (a claim, checked as it is read);
  // 0 when there is no such member.
  std::uint64_t stated_size(std::string_view member) const;

  // The whole member; one larger than `limit` bytes is refused.
  std::expected<std::string, std::string> read(std::string_view member, std::uint64_t limit = 16u << 20) const;

  // A member inflated as a stream (deflated or stored members). Its errors name the member:
  // "damaged part ...", "checksum mismatch in part ...". While it is open the archive serves
  // nothing else.
  class Inflater {
   public:
    ~Inflater();
    Inflater(Inflater&&) noexcept;
    Inflater& operator=(Inflater&&) = delete;
    // Up to `cap` bytes into `out`; 0 once the member is complete and its size and checksum
    // were found right.
    std::expected<std::size_t, std::string> read(char* out, std::size_t cap);
    // Inflates the rest without handing it out, checking the member whole.
    std::expected<void, std::string> finish();
    // Bytes handed out (or passed over by `finish`) so far.
    std::uint64_t total() const { return total_; }

   private:
    friend class ZipArchive;
    struct State;
    explicit Inflater(std::unique_ptr<State> s);
    std::expected<std::size_t, std::string> read_deflated(char* out, std::size_t cap);
    std::unique_ptr<State> s_;
    std::uint64_t total_ = 0;
  };
  std::expected<Inflater, std::string> inflate(std::string_view member) const;

 private:
  // Defined before the inline constructor below, which needs the complete type for `members_`.
  struct Member {
    std::string name;
    std::uint64_t size = 0, compressed_size = 0, local_offset = 0;
    std::uint32_t crc = 0;
    std::uint16_t flags = 0, method = 0;
  };
  // Where the archive's bytes are read at their offsets: a file or memory.
  class Source;
  explicit ZipArchive(std::shared_ptr<const Source> source);
  static std::expected<ZipArchive, std::string> open_source(std::shared_ptr<const Source> source);
  // The one member of that name (letter case aside), or why there is none to read.
  std::expected<const Member*, std::string> find(std::string_view member) const;
  bool index();

  void* handle_ = nullptr;
  std::shared_ptr<const Source> source_;
  std::uint64_t file_size_ = 0;
  std::uint64_t part_cap_ = UINT64_MAX;
  std::vector<Member> members_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;  // folded name → members
};

// Resolves a relationship target against the folder of the part that names it
// ("worksheets/sheet1.xml" from "xl/workbook.xml" → "xl/worksheets/sheet1.xml";
// "/xl/x.xml" → "xl/x.xml"; ".." steps up).
std::string resolve_part(std::string_view base_part, std::string_view target);

}  // namespace kv::workbook
