// Read-only access to the members of a zip archive (minizip), member by member
// and in chunks, so large sheet parts are never held whole. One thread at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::workbook {

class ZipArchive {
 public:
  static std::expected<ZipArchive, std::string> open(const std::filesystem::path& path);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  bool has(std::string_view member) const;
  // Feeds the member's uncompressed bytes to `sink` chunk by chunk; `sink`
  // returns false to stop early (not an error). Errors name the member.
  std::expected<void, std::string> stream(std::string_view member,
                                          const std::function<bool(std::string_view)>& sink) const;
  std::expected<std::string, std::string> read(std::string_view member) const;

 private:
  explicit ZipArchive(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Resolves a relationship target against the folder of the part that names it
// ("worksheets/sheet1.xml" from "xl/workbook.xml" → "xl/worksheets/sheet1.xml";
// "/xl/x.xml" → "xl/x.xml"; ".." steps up).
std::string resolve_part(std::string_view base_part, std::string_view target);

}  // namespace kv::workbook
