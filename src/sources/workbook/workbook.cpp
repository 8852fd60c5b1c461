// Format detection and the pieces shared by every reader.
#include "sources/workbook/workbook.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/text.h"
#include "sources/file_kind.h"
#include "sources/workbook/compound_file.h"
#include "sources/workbook/encrypted_package.h"
#include "sources/workbook/xml_part.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

const Cell* Range::at(std::uint64_t r, std::uint64_t c) const {
  if (r >= height || c >= width) return nullptr;
  if (!sparse.empty()) {
    static const Cell kEmpty{};
    auto it = std::lower_bound(sparse.begin(), sparse.end(), std::pair{r, c}, [](const Placed& p, const auto& key) {
      return std::pair<std::uint64_t, std::uint64_t>{p.row, p.col} < key;
    });
    return it != sparse.end() && it->row == r && it->col == c ? &it->cell : &kEmpty;
  }
  std::uint64_t i = r * width + c;
  return i < cells.size() ? &cells[i] : nullptr;
}

std::string outside_sheet_text(std::uint64_t row, std::uint64_t col) {
  return "the cell at row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) +
         " lies outside the largest sheet a workbook can hold (" + std::to_string(kSheetRows) + " rows, " +
         std::to_string(kSheetColumns) + " columns)";
}

std::string too_many_cells_text() {
  return "the sheet holds more than " + std::to_string(RangeBuilder::kMaxCells) + " cells";
}

std::string range_too_large_text(std::uint64_t height, std::uint64_t width) {
  return "the used range of " + std::to_string(height) + " rows and " + std::to_string(width) +
         " columns is too large to read (more than " + std::to_string(RangeBuilder::kMaxCells) + " cells)";
}

void RangeBuilder::refuse(std::string why) {
  error_ = std::move(why);
  std::vector<std::vector<Entry>>().swap(blocks_);
}

void RangeBuilder::add(std::uint32_t row, std::uint32_t col, Cell cell) {
  if (cell.is_empty() || failed()) return;
  if (row >= kSheetRows || col >= kSheetColumns) {
    refuse(outside_sheet_text(row, col));
    return;
  }
  if (count_ >= kMaxCells) {
    refuse(too_many_cells_text());
    return;
  }
  if (count_ > 0 && (row < last_row_ || (row == last_row_ && col <= last_col_))) sorted_ = false;
  last_row_ = row;
  last_col_ = col;
  min_row_ = std::min(min_row_, row);
  max_row_ = std::max(max_row_, row);
  min_col_ = std::min(min_col_, col);
  max_col_ = std::max(max_col_, col);
  if (blocks_.empty() || blocks_.back().size() == kBlock) {
    blocks_.emplace_back();
    blocks_.back().reserve(kBlock);
  }
  blocks_.back().push_back({row, col, std::move(cell)});
  ++count_;
}

std::expected<Range, std::string> RangeBuilder::finish() {
  Range range;
  if (failed()) return std::unexpected(error_);
  if (count_ == 0) return range;
  range.first_row = min_row_;
  range.first_col = min_col_;
  // Both sides are below the sheet's bounds, so the product cannot wrap.
  range.height = std::uint64_t{max_row_} - min_row_ + 1;
  range.width = std::uint64_t{max_col_} - min_col_ + 1;
  const std::uint64_t area = range.height * range.width;
  if (area > kMaxCells) return std::unexpected(range_too_large_text(range.height, range.width));
  // Dense storage only where the cells fill the rectangle well enough to pay for its gaps.
  const bool dense = area <= 4 * count_ + 65'536;
  auto index = [&](const Entry& e) { return (std::uint64_t{e.row} - min_row_) * range.width + (e.col - min_col_); };
  auto placed = [&](Entry& e) { return Range::Placed{e.row - min_row_, e.col - min_col_, std::move(e.cell)}; };
  if (sorted_) {
    // Cells arrived in sheet order: pack them block by block, releasing each block as it is used.
    if (dense)
      range.cells.reserve(area);
    else
      range.sparse.reserve(count_);
    for (auto& block : blocks_) {
      for (auto& e : block) {
        if (dense) {
          range.cells.resize(index(e));
          range.cells.push_back(std::move(e.cell));
        } else {
          range.sparse.push_back(placed(e));
        }
      }
      std::vector<Entry>().swap(block);
    }
    if (dense) range.cells.resize(area);
  } else {
    // A later record for the same position replaces an earlier one.
    std::vector<Entry> all;
    all.reserve(count_);
    for (auto& block : blocks_) {
      for (auto& e : block) all.push_back(std::move(e));
      std::vector<Entry>().swap(block);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    if (dense) {
      range.cells.resize(area);
      for (auto& e : all) range.cells[index(e)] = std::move(e.cell);
    } else {
      for (auto& e : all) {
        if (!range.sparse.empty() && range.sparse.back().row == e.row - min_row_ &&
            range.sparse.back().col == e.col - min_col_)
          range.sparse.back().cell = std::move(e.cell);
        else
          range.sparse.push_back(placed(e));
      }
    }
  }
  std::vector<std::vector<Entry>>().swap(blocks_);
  count_ = 0;
  return range;
}

std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& s : sheets()) names.push_back(s.name);
  return names;
}

std::size_t Workbook::sheet_position(std::string_view sheet_name) const {
  const auto& all = sheets();
  std::size_t index = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name == sheet_name) index = i;
  return index;
}

namespace {

// The start of the error for a file of no format its name gives, told by what it holds.
constexpr std::string_view kUndetected = "Cannot detect file format: ";

std::string_view format_prefix(Format format) {
  switch (format) {
    case Format::Xls:
      return "Xls error: ";
    case Format::Xlsx:
      return "Xlsx error: ";
    case Format::Xlsb:
      return "Xlsb error: ";
    case Format::Ods:
      return "Ods error: ";
  }
  return "";
}

std::expected<std::unique_ptr<Workbook>, std::string> open_as(const std::filesystem::path& path, env::Env& env,
                                                              Format format, const ReadLimits& limits) {
  switch (format) {
    case Format::Xls:
      return open_xls(path, env, limits);
    case Format::Xlsx:
      return open_xlsx(path, env, limits);
    case Format::Xlsb:
      return open_xlsb(path, env, limits);
    case Format::Ods:
      return open_ods(path, env, limits);
  }
  return std::unexpected("Cannot detect file format");
}

// An Office Open XML package encrypted with a password, in a compound document: decrypted in
// memory with the default password and read as the format asked for; asked as another format
// (an .xls name, or none), as an xlsx package, else as an xlsb one.
std::expected<std::unique_ptr<Workbook>, std::string> open_encrypted(const CompoundFile& file, Format format,
                                                                     const ReadLimits& limits) {
  auto package = decrypt_package(file);
  if (!package) {
    if (package.error().password) return std::unexpected(password_protected_text());
    return std::unexpected(std::string(format_prefix(format == Format::Xlsb ? Format::Xlsb : Format::Xlsx)) +
                           package.error().text);
  }
  const auto bytes = std::make_shared<const std::string>(std::move(*package));
  auto open = [&](Format as) -> std::expected<std::unique_ptr<Workbook>, std::string> {
    auto zip = ZipArchive::open_bytes(bytes);
    if (!zip) return std::unexpected(std::string(format_prefix(as)) + zip.error());
    zip->cap_parts(limits.part_bytes);
    return as == Format::Xlsb ? open_xlsb_package(std::move(*zip), limits) : open_xlsx_package(std::move(*zip), limits);
  };
  if (format == Format::Xlsx || format == Format::Xlsb) return open(format);
  auto xlsx = open(Format::Xlsx);
  if (xlsx) return xlsx;
  auto xlsb = open(Format::Xlsb);
  return xlsb ? std::move(xlsb) : std::move(xlsx);
}

// What the files of a format are, and the extension they take.
struct FormatName {
  std::string_view what, extension;
};
FormatName format_name(Format format) {
  switch (format) {
    case Format::Xls:
      return {"an Excel 97-2003 workbook (.xls)", ".xls"};
    case Format::Xlsx:
      return {"an Excel workbook (.xlsx)", ".xlsx"};
    case Format::Xlsb:
      return {"an Excel binary workbook (.xlsb)", ".xlsb"};
    case Format::Ods:
      return {"an OpenDocument spreadsheet (.ods)", ".ods"};
  }
  return {};
}

// A workbook of another format than its name says, refused with what it is.
std::unexpected<std::string> named_as_another(Format asked, std::string_view what, std::string_view extension) {
  return std::unexpected(std::string(format_prefix(asked)) + "This is " + std::string(what) + ", not " +
                         std::string(format_name(asked).what) + " as its name says: rename it to " +
                         std::string(extension) + " and choose it again");
}

// A compound document: an encrypted package's workbook, or the legacy reader's. Asked as another
// format, one that holds a workbook stream is named for what it is.
std::expected<std::unique_ptr<Workbook>, std::string> open_compound(const std::filesystem::path& path, env::Env& env,
                                                                    Format format, const ReadLimits& limits) {
  auto file = CompoundFile::read(path, env);
  if (file && file->has_stream("EncryptedPackage")) return open_encrypted(*file, format, limits);
  if (format == Format::Xls) return open_xls_document(file, limits);
  if (file && (file->has_stream("Workbook") || file->has_stream("Book")))
    return named_as_another(format, format_name(Format::Xls).what, format_name(Format::Xls).extension);
  return std::unexpected(std::string(format_prefix(format)) +
                         "This is an Office document that holds no workbook (a compound document), not " +
                         std::string(format_name(format).what));
}

// What an Office package holds when its content types part gives its main document the type of a
// Word document or a PowerPoint presentation; none for any other package (or one whose content
// types cannot be read: the reader asked for says what is wrong with it).
std::optional<sources::FileKind> other_office_document(const ZipArchive& zip) {
  const std::string types_part = "[Content_Types].xml";
  if (!zip.has(types_part)) return std::nullopt;
  struct Types {
    std::optional<sources::FileKind> what;
    std::string scratch;
    xmlscan::Go start(std::string_view name, std::span<const xmlscan::Attr> attrs, bool) {
      const xmlscan::Attr* type = local_of(name) == "Override" ? find_attr(attrs, "ContentType") : nullptr;
      if (type) what = sources::office_document_kind(value_of(*type, scratch));
      return what ? xmlscan::Go::Stop : xmlscan::Go::On;
    }
    xmlscan::Go end(std::string_view) { return xmlscan::Go::On; }
    xmlscan::Go text(std::string_view, bool) { return xmlscan::Go::On; }
  } types;
  if (!scan_part(zip, types_part, types)) return std::nullopt;
  return types.what;
}

// A zip archive holding a workbook of another format than the one asked (its workbook part where
// Excel puts it, or the OpenDocument spreadsheet type), or a Word document, PowerPoint
// presentation or OpenDocument text: the error that names what it is, after the format's prefix. Other packages are
// left to the reader asked for.
std::optional<std::unexpected<std::string>> package_named_as_another(const std::filesystem::path& path, env::Env& env,
                                                                     sources::FileKind kind,
                                                                     std::optional<Format> format,
                                                                     const ReadLimits& limits) {
  if (kind == sources::FileKind::Zip) return std::nullopt;
  auto zip = ZipArchive::open(path, env);
  if (!zip) return std::nullopt;
  zip->cap_parts(limits.part_bytes);
  std::optional<Format> held;
  const auto type = zip->read("mimetype", 256);
  if (zip->has("xl/workbook.xml"))
    held = Format::Xlsx;
  else if (zip->has("xl/workbook.bin"))
    held = Format::Xlsb;
  else if (type && type->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
    held = Format::Ods;
  else if (type && type->starts_with("application/vnd.oasis.opendocument.text"))
    return std::unexpected(std::string(format ? format_prefix(*format) : kUndetected) +
                           sources::not_a_workbook_message(sources::FileKind::OpenDocumentText));
  else if (auto what = other_office_document(*zip))
    return std::unexpected(std::string(format ? format_prefix(*format) : kUndetected) +
                           sources::not_a_workbook_message(*what));
  if (!held || !format || *held == *format) return std::nullopt;
  return named_as_another(*format, format_name(*held).what, format_name(*held).extension);
}

// A file that is no workbook at all, refused with what it is after `prefix` (the format asked for,
// or that none was told). An Office program's lock file is told as the CSV editor tells it, without
// a prefix: it is no file of any format, and the words name the file to choose.
std::unexpected<std::string> not_a_workbook(sources::FileKind kind, const std::filesystem::path& path,
                                            std::string_view prefix) {
  if (kind == sources::FileKind::OfficeOwnerFile) return std::unexpected(sources::not_a_workbook_message(kind, path));
  return std::unexpected(std::string(prefix) + sources::not_a_workbook_message(kind, path));
}

// The file's kind from its first bytes: only a regular file is looked at.
std::expected<sources::FileKind, std::string> container_of(const std::filesystem::path& path, env::Env& env) {
  auto kind = sources::sniff_file(path, env);
  if (!kind) return std::unexpected("I/O error: " + kind.error());
  return *kind;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_as(const std::filesystem::path& path, env::Env& env,
                                                                       Format format, const ReadLimits& limits) {
  auto kind = container_of(path, env);
  if (!kind) return std::unexpected(kind.error());
  // What is no workbook at all is told by its first bytes, before any reader takes it in.
  if (!sources::is_workbook_container(*kind)) return not_a_workbook(*kind, path, format_prefix(format));
  if (*kind == sources::FileKind::CompoundDocument) return open_compound(path, env, format, limits);
  if (auto other = package_named_as_another(path, env, *kind, format, limits)) return *other;
  return open_as(path, env, format, limits);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path, env::Env& env,
                                                                    const ReadLimits& limits) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext == "xls" || ext == "xla") return open_workbook_as(path, env, Format::Xls, limits);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_workbook_as(path, env, Format::Xlsx, limits);
  if (ext == "xlsb") return open_workbook_as(path, env, Format::Xlsb, limits);
  if (ext == "ods") return open_workbook_as(path, env, Format::Ods, limits);
  auto kind = container_of(path, env);
  if (!kind) return std::unexpected(kind.error());
  if (!sources::is_workbook_container(*kind)) return not_a_workbook(*kind, path, kUndetected);
  if (auto other = package_named_as_another(path, env, *kind, std::nullopt, limits)) return *other;
  // A compound document is a legacy workbook or an encrypted package; a zip archive one of the
  // others.
  if (*kind == sources::FileKind::CompoundDocument) {
    auto file = CompoundFile::read(path, env);
    if (file && file->has_stream("EncryptedPackage")) return open_encrypted(*file, Format::Xls, limits);
    auto wb = open_xls_document(file, limits);
    if (wb || wb.error() == password_protected_text()) return wb;
    return std::unexpected("Cannot detect file format");
  }
  for (Format f : {Format::Xlsx, Format::Xlsb, Format::Ods}) {
    auto wb = open_as(path, env, f, limits);
    if (wb || wb.error() == password_protected_text()) return wb;
  }
  return std::unexpected("Cannot detect file format");
}

std::string password_protected_text() {
  return "This workbook is protected with a password: open it in Excel or LibreOffice Calc, remove the password "
         "(in Excel under File > Info > Protect Workbook) and save it, then choose it again";
}

}  // namespace kv::workbook
