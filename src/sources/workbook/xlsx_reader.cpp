// Office Open XML workbooks (xlsx, xlsm, xlam): the zip package's workbook, relationships,
// shared strings and styles, and each sheet's rows (xlsx_rows.h).
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "sources/workbook/number_formats.h"
#include "sources/workbook/ooxml_package.h"
#include "sources/workbook/ooxml_text.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/xlsx_rows.h"
#include "sources/workbook/xml_part.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {
namespace {

using xmlscan::Attr;
using xmlscan::Go;

// Added once, where an error leaves the reader. load() and the loading helpers return bare
// messages, and their callers pass them through fail().
constexpr const char* kPrefix = "Xlsx error: ";

std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(ZipArchive zip, const ReadLimits& limits) : zip_(std::move(zip)), shared_(limits.shared_strings_bytes) {
    // Set before load() reads any part, so the cap holds for the workbook part as well.
    zip_.cap_parts(limits.part_bytes);
  }

  std::expected<void, std::string> load() {
    // The package names its main part; fall back to the usual place.
    workbook_part_ = "xl/workbook.xml";
    // Unreadable package relationships are passed over and the usual path is kept. Those of the
    // workbook itself, read further down, are an error when they cannot be read.
    if (auto root = read_relationships(zip_, "")) {
      for (const auto& [id, rel] : *root)
        if (rel.type.ends_with("/officeDocument")) workbook_part_ = rel.target;
    }
    if (!zip_.has(workbook_part_)) return std::unexpected("no workbook part in the package");
    auto rels = read_relationships(zip_, workbook_part_);
    if (!rels) return std::unexpected(rels.error());

    // Filled in step with sheets_ during the scan, so that entry i belongs to sheet i until the
    // unlisted sheets are dropped.
    std::vector<std::string> rel_ids;
    SheetList list(workbook_part_);
    struct Book {
      // A local class has the access rights of the function around it, so the handler can write
      // the workbook's private members directly.
      XlsxWorkbook& book;
      SheetList& list;
      std::vector<std::string>& rel_ids;
      // One buffer serves each value_of call here, so a value has to be used or copied before the
      // next call.
      std::string scratch;
      Go start(std::string_view name, std::span<const Attr> attrs, bool) {
        const std::string_view local = local_of(name);
        if (local == "workbookPr") {
          if (const Attr* v = find_attr(attrs, "date1904")) book.date1904_ = xml_true(value_of(*v, scratch));
        } else if (local == "sheet") {
          SheetInfo info;
          if (const Attr* n = find_attr(attrs, "name")) info.name = decode_ooxml_escapes(value_of(*n, scratch));
          if (const Attr* st = find_attr(attrs, "state")) {
            const std::string_view s = value_of(*st, scratch);
            // Unknown state values count as visible, so a sheet is hidden only when the file says
            // so in one of these two words.
            info.visibility = s == "hidden"       ? Visibility::Hidden
                              : s == "veryHidden" ? Visibility::VeryHidden
                                                  : Visibility::Visible;
          }
          const Attr* id = find_attr(attrs, "id");  // r:id
          std::string rel_id = id ? std::string(value_of(*id, scratch)) : std::string();
          // Checked before the vectors grow. Stop does not make scan_part fail, so load() asks
          // list.failed() after the scan.
          if (!list.add(info, rel_id.size())) return Go::Stop;
          rel_ids.push_back(std::move(rel_id));
          book.sheets_.push_back(std::move(info));
        }
        return Go::On;
      }
      Go end(std::string_view) { return Go::On; }
      Go text(std::string_view, bool) { return Go::On; }
    } handler{*this, list, rel_ids, {}};
    if (auto r = scan_part(zip_, workbook_part_, handler); !r) return r;
    if (list.failed()) return std::unexpected(list.error());

    // A sheet without a part of its own (a VBA module sheet with an empty relationship id, a
    // package without the workbook's relationships, a relationship to a part the package lacks)
    // holds no cells: it is not listed.
    std::vector<SheetInfo> listed;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      auto it = rels->find(rel_ids[i]);
      if (rel_ids[i].empty() || it == rels->end() || it->second.target.empty() || !zip_.has(it->second.target))
        continue;
      // Part and sheet are pushed together, which keeps the indexes equal. If the second of three
      // sheets has no part, the third ends up at index 1 in both vectors.
      sheet_parts_.push_back(it->second.target);
      listed.push_back(std::move(sheets_[i]));
    }
    // Must follow the loop, which still reads sheets_ by its old positions.
    sheets_ = std::move(listed);
    for (const auto& [id, rel] : *rels) {
      if (rel.type.ends_with("/sharedStrings")) shared_strings_part_ = rel.target;
      if (rel.type.ends_with("/styles")) styles_part_ = rel.target;
    }
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override {
    std::size_t index = sheet_position(sheet_name);
    // sheet_position answers the number of sheets when the name is unknown, so this test also
    // guards the index into sheet_parts_.
    if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
    const std::string& part = sheet_parts_[index];
    if (part.empty() || !zip_.has(part)) return fail("Worksheet '" + std::string(sheet_name) + "' has no data part");
    // Must precede xlsx_rows, which is given the string pool and the style table to resolve cells
    // with.
    if (auto r = load_shared(); !r) return fail(r.error());
    auto rows = xlsx_rows({zip_, part, shared_, styles_, date1904_}, head);
    if (!rows) return fail(rows.error());
    return rows;
  }

 private:
  // Loaded once; a failure is kept and answered again.
  std::expected<void, std::string> load_shared() {
    // Loading appends to shared_ and to the format list, so running it again after a failure would
    // leave duplicates and shift the indexes. The stored result prevents that.
    if (!shared_loaded_) shared_loaded_ = load_shared_parts();
    return *shared_loaded_;
  }

  std::expected<void, std::string> load_shared_parts() {
    if (!shared_strings_part_.empty() && zip_.has(shared_strings_part_)) {
      shared_.expect(zip_.stated_size(shared_strings_part_));
      struct Strings {
        StringPool& pool;
        std::string current;
        // Depth of open rPh elements, which hold pronunciation hints. An item with the text "AB"
        // and a hint "x" is stored as "AB".
        int phonetic = 0;
        bool text_wanted = false, full = false;
        Go start(std::string_view name, std::span<const Attr>, bool) {
          const std::string_view local = local_of(name);
          // Cleared per item and not per t element, because rich text splits a string over several
          // runs: "Hel" and "lo" join to "Hello".
          if (local == "si")
            current.clear();
          else if (local == "rPh")
            ++phonetic;
          else if (local == "t")
            text_wanted = phonetic == 0;
          return Go::On;
        }
        Go end(std::string_view name) {
          const std::string_view local = local_of(name);
          if (local == "t") {
            // Turned off at once, so that white space between elements does not get into the
            // string.
            text_wanted = false;
          } else if (local == "rPh") {
            --phonetic;
          } else if (local == "si") {
            // Each item adds one entry, even when it is empty, because cells refer to strings by
            // position. Escapes are decoded once the runs are joined.
            if (!pool.add(decode_ooxml_escapes(current))) {
              full = true;
              return Go::Stop;
            }
          }
          return Go::On;
        }
        Go text(std::string_view raw, bool plain) {
          if (!text_wanted) return Go::On;
          // Text flagged as plain is appended as it stands, and the rest goes through
          // xmlscan::append_text.
          if (plain)
            current.append(raw);
          else
            xmlscan::append_text(raw, current);
          return Go::On;
        }
      } strings{shared_};
      if (auto r = scan_part(zip_, shared_strings_part_, strings); !r) return r;
      // A full pool stops the scan without an error from scan_part, so the flag has to be checked
      // separately.
      if (strings.full) return std::unexpected(shared_strings_part_ + ": " + shared_.too_large());
    }
    if (!styles_part_.empty() && zip_.has(styles_part_)) {
      StyleLimit limit(styles_part_);
      struct Styles {
        StyleTable& styles;
        StyleLimit& limit;
        bool in_cell_xfs = false;
        std::string scratch;
        Go start(std::string_view name, std::span<const Attr> attrs, bool) {
          const std::string_view local = local_of(name);
          if (local == "numFmt") {
            const Attr* id = find_attr(attrs, "numFmtId");
            const Attr* code = find_attr(attrs, "formatCode");
            if (id && code) {
              // The copy gives strtoul the terminating zero it needs. "164" gives 164, and a value
              // without digits gives 0.
              const auto n =
                  static_cast<std::uint32_t>(std::strtoul(std::string(value_of(*id, scratch)).c_str(), nullptr, 10));
              std::string text(value_of(*code, scratch));
              // The size is counted before the code is stored, so a file over the limit cannot add
              // one more entry. For a repeated id the last code wins.
              if (!limit.add(text.size())) return Go::Stop;
              styles.custom_codes[n] = std::move(text);
            }
          } else if (local == "cellXfs") {
            // The named styles in cellStyleXfs also consist of xf elements. Cells number only
            // those in cellXfs, so the flag keeps the others out.
            in_cell_xfs = true;
          } else if (local == "xf" && in_cell_xfs) {
            const Attr* id = find_attr(attrs, "numFmtId");
            if (!limit.add(0)) return Go::Stop;
            // An xf without a format id still gets an entry, with 0, because leaving it out would
            // move the later styles down by one.
            styles.xf_format_ids.push_back(
                id ? static_cast<std::uint32_t>(std::strtoul(std::string(value_of(*id, scratch)).c_str(), nullptr, 10))
                   : 0);
          }
          return Go::On;
        }
        Go end(std::string_view name) {
          if (local_of(name) == "cellXfs") in_cell_xfs = false;
          return Go::On;
        }
        Go text(std::string_view, bool) { return Go::On; }
      } styles{styles_, limit};
      if (auto r = scan_part(zip_, styles_part_, styles); !r) return r;
      // Tested before finish(), so a table cut off at the limit is not completed and used.
      if (limit.failed()) return std::unexpected(limit.error());
      styles_.finish();
    }
    return {};
  }

  ZipArchive zip_;
  std::string workbook_part_, shared_strings_part_, styles_part_;
  std::vector<SheetInfo> sheets_;
  // Entry i is the part of sheets_[i] once load() has finished.
  std::vector<std::string> sheet_parts_;
  bool date1904_ = false;
  std::optional<std::expected<void, std::string>> shared_loaded_;
  StringPool shared_;
  StyleTable styles_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::filesystem::path& path, env::Env& env,
                                                                const ReadLimits& limits) {
  auto zip = ZipArchive::open(path, env);
  if (!zip) return fail(zip.error());
  return open_xlsx_package(std::move(*zip), limits);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_package(ZipArchive zip, const ReadLimits& limits) {
  // If load() fails, the half-filled workbook is destroyed on return and the caller sees only the
  // prefixed message.
  auto wb = std::make_unique<XlsxWorkbook>(std::move(zip), limits);
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
