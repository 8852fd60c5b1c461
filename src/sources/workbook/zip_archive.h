// Read-only access to the members of a zip archive (minizip), member by member
// and in chunks, so large sheet parts are never held whole. One thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::workbook {

class ZipArchive {
 public:
  // A part may inflate to at most this many times its stored size once it passes
  // kInflateGrace bytes: a package that does more is a decompression bomb, not a workbook.
  static constexpr std::uint64_t kMaxInflateRatio = 100;
  static constexpr std::uint64_t kInflateGrace = std::uint64_t{32} << 20;
  // Fuzzing caps every part at a few MiB so that decompression bombs are told apart in
  // milliseconds; the program never sets it.
  static void cap_parts_for_fuzzing(std::uint64_t bytes);

  static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  bool has(std::string_view member) const;
  // Feeds the member's uncompressed bytes to `sink` chunk by chunk; `sink`
  // returns false to stop early (not an error). Errors name the member; a member
  // that inflates beyond the ratio above is one.
  std::expected<void, std::string> stream(std::string_view member,
                                          const std::function<bool(std::string_view)>& sink) const;
  // The whole member; one larger than `limit` bytes is refused.
  std::expected<std::string, std::string> read(std::string_view member, std::uint64_t limit = 16u << 20) const;

  // A member inflated as a stream by the fast inflater, for the sheet readers that read a part
  // twice. It answers `Trouble` for anything but a member that inflates cleanly to its stated
  // size and checksum within the ratio above (an unusual method, encryption, damage): the caller
  // then reads the member through `stream`, whose answer is the one to give. While it is open the
  // archive serves nothing else.
  class Inflater {
   public:
    struct Trouble {};
    ~Inflater();
    Inflater(Inflater&&) noexcept;
    Inflater& operator=(Inflater&&) = delete;
    // Up to `cap` bytes into `out`; 0 once the member is complete and checked.
    std::expected<std::size_t, Trouble> read(char* out, std::size_t cap);
    // Bytes handed out so far.
    std::uint64_t total() const { return total_; }

   private:
    friend class ZipArchive;
    struct State;
    explicit Inflater(std::unique_ptr<State> s);
    std::expected<bool, Trouble> refill();
    std::unique_ptr<State> s_;
    std::uint64_t total_ = 0;
  };
  std::expected<Inflater, Inflater::Trouble> inflate(std::string_view member) const;

 private:
  ZipArchive(void* handle, std::uint64_t file_size) : handle_(handle), file_size_(file_size) {}
  void* handle_ = nullptr;
  std::uint64_t file_size_ = 0;
};

// Resolves a relationship target against the folder of the part that names it
// ("worksheets/sheet1.xml" from "xl/workbook.xml" → "xl/worksheets/sheet1.xml";
// "/xl/x.xml" → "xl/x.xml"; ".." steps up).
std::string resolve_part(std::string_view base_part, std::string_view target);

}  // namespace kv::workbook
