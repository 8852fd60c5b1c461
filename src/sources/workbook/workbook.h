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

#include "env/env.h"
#include "sources/workbook/cell.h"
#include "sources/workbook/sheet_rows.h"
#include "sources/workbook/string_pool.h"

namespace kv::workbook {

enum class Format { Xls, Xlsx, Xlsb, Ods };

enum class Visibility { Visible, Hidden, VeryHidden };

// What reading one workbook may take. The program keeps the defaults; tests lower the shared
// strings' bound to try it on small tables, and fuzzing caps every part at a few MiB.
struct ReadLimits {
  std::uint64_t shared_strings_bytes = StringPool::kMaxBytes;  // held to that bound at the most
  std::uint64_t part_bytes = UINT64_MAX;                       // a part past it reads as damaged
};

struct SheetInfo {
  std::string name;
  Visibility visibility = Visibility::Visible;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet in the order the workbook lists them, hidden ones included.
  virtual const std::vector<SheetInfo>& sheets() const = 0;
  // The named sheet's rows (sheet_rows.h), through the format's one reader; the error text says
  // what failed ("Xlsx error: ...", "Ods error: ..."). This workbook must outlive them.
  virtual std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                           const SheetOpen& head) = 0;
  // True when dates are stored in the 1904 date system.
  virtual bool uses_1904_dates() const = 0;

  std::vector<std::string> sheet_names() const;

 protected:
  // Position of the named sheet (the last one when names repeat); sheets().size() when absent.
  std::size_t sheet_position(std::string_view sheet_name) const;
};

// Opens `path`, read on `env`, as the given format. Errors are "I/O error: ..." when the file
// cannot be read (or is no regular file), else prefixed with the format
// ("Xls error: ..."). A file whose first bytes are neither a compound document
// nor a zip archive is refused before it is read, with what it is instead. A workbook
// encrypted with Excel's default password is decrypted in memory and read (an xlsx or xlsb
// package as the format asked for, or, asked as another, as whichever of the two opens it); one
// with another password is refused with a text of its own ("This workbook is protected with a
// password: ...").
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_as(const std::filesystem::path& path, env::Env& env,
                                                                       Format format, const ReadLimits& limits = {});

// Chooses the format from the file name's extension, compared exactly:
// xls/xla, xlsx/xlsm/xlam, xlsb, ods. Any other extension (an upper-case one
// too) goes by the first bytes: a compound document is tried as xls, a zip
// archive as xlsx, xlsb and ods in that order; when none opens the file the
// error starts "Cannot detect file format".
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path, env::Env& env,
                                                                    const ReadLimits& limits = {});

// "This workbook is protected with a password: ..." (what the openers answer for one).
std::string password_protected_text();

// Per-format openers (one file each).
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::filesystem::path& path, env::Env& env,
                                                                const ReadLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::filesystem::path& path, env::Env& env,
                                                                const ReadLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods(const std::filesystem::path& path, env::Env& env,
                                                               const ReadLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::filesystem::path& path, env::Env& env,
                                                               const ReadLimits& limits);
// The xls reader over a compound document already read, or the reason it could not be.
class CompoundFile;
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_document(
    const std::expected<CompoundFile, std::string>& document, const ReadLimits& limits);
// The xlsx and xlsb readers over a package already opened (an encrypted workbook's, decrypted
// in memory); errors as `open_xlsx` and `open_xlsb` word them.
class ZipArchive;
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_package(ZipArchive zip, const ReadLimits& limits);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_package(ZipArchive zip, const ReadLimits& limits);

}  // namespace kv::workbook
