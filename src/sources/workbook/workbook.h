// Opening a workbook file and reading its sheets: one interface over the
// xlsx/xlsm/xlam, xlsb, xls/xla and ods readers. A Workbook is used by one
// thread at a time; separate Workbooks may be used on separate threads.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/workbook/cell.h"
#include "sources/workbook/sheet_rows.h"

namespace kv::workbook {

enum class Format { Xls, Xlsx, Xlsb, Ods };

enum class Visibility { Visible, Hidden, VeryHidden };

struct SheetInfo {
  std::string name;
  Visibility visibility = Visibility::Visible;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet in the order the workbook lists them, hidden ones included.
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  // The used range of the named sheet; the error text says what failed
  // ("Xlsx error: ...", "Ods error: ...").
  virtual std::expected<Range, std::string> read_range(std::string_view sheet_name) = 0;
  // The named sheet's rows as a stream (sheet_rows.h): the same cells and errors as read_range,
  // without holding the sheet whole where the format allows. This workbook must outlive them.
  virtual std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                           const SheetOpen& head);
  // True when dates are stored in the 1904 date system.
  virtual bool uses_1904_dates() const = 0;

  std::vector<std::string> sheet_names() const;

 protected:
  // `streamed`, or when there is none (a sheet the stream does not take) the sheet read whole.
  std::expected<std::unique_ptr<SheetRows>, std::string> streamed_or_whole(std::unique_ptr<SheetRows> streamed,
                                                                           std::string_view sheet_name);
  // Position of the named sheet (the last one when names repeat); sheets().size() when absent.
  std::size_t sheet_position(std::string_view sheet_name) const;
};

// Opens `path` as the given format. Errors are "I/O error: ..." when the file
// cannot be read (or is no regular file), else prefixed with the format
// ("Xls error: ..."). A file whose first bytes are neither a compound document
// nor a zip archive is refused before it is read, with what it is instead.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_as(const std::filesystem::path& path,
                                                                       Format format);

// Chooses the format from the file name's extension, compared exactly:
// xls/xla, xlsx/xlsm/xlam, xlsb, ods. Any other extension (an upper-case one
// too) goes by the first bytes: a compound document is tried as xls, a zip
// archive as xlsx, xlsb and ods in that order; when none opens the file the
// error starts "Cannot detect file format".
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path);

// Per-format openers (one file each).
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::filesystem::path& path);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::filesystem::path& path);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods(const std::filesystem::path& path);
std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::filesystem::path& path);

}  // namespace kv::workbook
