// Office Open XML workbooks (xlsx, xlsm, xlam): the zip package's workbook,
// relationships, shared strings and styles, and each sheet's XML streamed.
#include <charconv>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "sources/workbook/number_formats.h"
#include "sources/workbook/ooxml_text.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/xlsx_rows.h"
#include "sources/workbook/xml_stream.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Xlsx error: ";

std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

// Parses a whole XML part held in the zip, streaming it through `xml`.
std::expected<void, std::string> parse_part(const ZipArchive& zip, const std::string& part, XmlStream& xml) {
  std::string error;
  auto r = zip.stream(part, [&](std::string_view chunk) {
    if (auto f = xml.feed(chunk, false); !f) {
      error = f.error();
      return false;
    }
    return !xml.stopped();
  });
  if (!r) return std::unexpected(r.error());
  if (!error.empty()) return std::unexpected(part + ": " + error);
  if (auto f = xml.feed({}, true); !f) return std::unexpected(part + ": " + f.error());
  return {};
}

std::expected<std::unordered_map<std::string, std::pair<std::string, std::string>>, std::string> read_rels(
    const ZipArchive& zip, const std::string& part) {
  // Id → (type, resolved target)
  std::unordered_map<std::string, std::pair<std::string, std::string>> rels;
  auto slash = part.rfind('/');
  std::string rels_part = (slash == std::string::npos ? std::string() : part.substr(0, slash + 1)) + "_rels/" +
                          part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
  if (!zip.has(rels_part)) return rels;
  XmlStream xml;
  xml.on_start = [&](std::string_view name, const XmlAttrs& a) {
    if (name != "Relationship") return;
    const char* id = a.get("Id");
    const char* type = a.get("Type");
    const char* target = a.get("Target");
    const char* mode = a.get("TargetMode");
    if (!id || !target || (mode && std::string_view(mode) == "External")) return;
    rels[id] = {type ? type : "", resolve_part(part, target)};
  };
  if (auto r = parse_part(zip, rels_part, xml); !r) return std::unexpected(r.error());
  return rels;
}

bool type_is(const std::string& type, std::string_view suffix) { return type.ends_with(suffix); }

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

  std::expected<void, std::string> load() {
    // The package names its main part; fall back to the usual place.
    workbook_part_ = "xl/workbook.xml";
    auto root = read_rels(zip_, "");
    if (root) {
      for (const auto& [id, rel] : *root)
        if (type_is(rel.first, "/officeDocument")) workbook_part_ = rel.second;
    }
    if (!zip_.has(workbook_part_)) return std::unexpected("no workbook part in the package");
    auto rels = read_rels(zip_, workbook_part_);
    if (!rels) return std::unexpected(rels.error());

    std::vector<std::string> rel_ids;
    XmlStream xml;
    xml.on_start = [&](std::string_view name, const XmlAttrs& a) {
      if (name == "workbookPr") {
        if (const char* v = a.get("date1904")) date1904_ = xml_true(v);
      } else if (name == "sheet") {
        SheetInfo info;
        if (const char* n = a.get("name")) info.name = decode_ooxml_escapes(n);
        if (const char* st = a.get("state")) {
          std::string_view s(st);
          info.visibility = s == "hidden" ? Visibility::Hidden : s == "veryHidden" ? Visibility::VeryHidden
                                                                                   : Visibility::Visible;
        }
        const char* id = a.get("id");  // r:id
        rel_ids.emplace_back(id ? id : "");
        sheets_.push_back(std::move(info));
      }
    };
    if (auto r = parse_part(zip_, workbook_part_, xml); !r) return std::unexpected(r.error());

    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      auto it = rels->find(rel_ids[i]);
      std::string target;
      if (it != rels->end()) target = it->second.second;
      sheet_parts_.push_back(target);
    }
    for (const auto& [id, rel] : *rels) {
      if (type_is(rel.first, "/sharedStrings")) shared_strings_part_ = rel.second;
      if (type_is(rel.first, "/styles")) styles_part_ = rel.second;
    }
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<Range, std::string> read_range(std::string_view sheet_name) override {
    std::size_t index = sheet_position(sheet_name);
    if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
    const std::string& part = sheet_parts_[index];
    if (part.empty() || !zip_.has(part)) return fail("Worksheet '" + std::string(sheet_name) + "' has no data part");
    if (auto r = load_shared(); !r) return fail(r.error());
    return read_sheet(part);
  }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override {
    std::size_t index = sheet_position(sheet_name);
    if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
    const std::string& part = sheet_parts_[index];
    if (part.empty() || !zip_.has(part)) return fail("Worksheet '" + std::string(sheet_name) + "' has no data part");
    if (auto r = load_shared(); !r) return fail(r.error());
    return streamed_or_whole(stream_xlsx_rows({zip_, part, shared_, styles_, date1904_}, head), sheet_name);
  }

 private:
  // Loaded once; a failure is kept and answered again.
  std::expected<void, std::string> load_shared() {
    if (!shared_loaded_) shared_loaded_ = load_shared_parts();
    return *shared_loaded_;
  }

  std::expected<void, std::string> load_shared_parts() {
    if (!shared_strings_part_.empty() && zip_.has(shared_strings_part_)) {
      XmlStream xml;
      std::string current;
      int phonetic = 0;
      xml.on_start = [&](std::string_view name, const XmlAttrs&) {
        if (name == "si") current.clear();
        else if (name == "rPh") ++phonetic;
        else if (name == "t") xml.text_wanted = phonetic == 0;
      };
      xml.on_end = [&](std::string_view name) {
        if (name == "t") xml.text_wanted = false;
        else if (name == "rPh") --phonetic;
        else if (name == "si") shared_.add(decode_ooxml_escapes(current));
      };
      xml.on_text = [&](std::string_view t) { current.append(t); };
      if (auto r = parse_part(zip_, shared_strings_part_, xml); !r) return r;
    }
    if (!styles_part_.empty() && zip_.has(styles_part_)) {
      XmlStream xml;
      bool in_cell_xfs = false;
      xml.on_start = [&](std::string_view name, const XmlAttrs& a) {
        if (name == "numFmt") {
          const char* id = a.get("numFmtId");
          const char* code = a.get("formatCode");
          if (id && code) styles_.custom_codes[static_cast<std::uint32_t>(std::strtoul(id, nullptr, 10))] = code;
        } else if (name == "cellXfs") {
          in_cell_xfs = true;
        } else if (name == "xf" && in_cell_xfs) {
          const char* id = a.get("numFmtId");
          styles_.xf_format_ids.push_back(id ? static_cast<std::uint32_t>(std::strtoul(id, nullptr, 10)) : 0);
        }
      };
      xml.on_end = [&](std::string_view name) {
        if (name == "cellXfs") in_cell_xfs = false;
      };
      if (auto r = parse_part(zip_, styles_part_, xml); !r) return r;
      styles_.finish();
    }
    return {};
  }

  std::expected<Range, std::string> read_sheet(const std::string& part) {
    RangeBuilder builder;
    XmlStream xml;
    std::uint32_t row = 0, col = 0;
    bool have_row = false;
    std::string type, value, inline_text;
    std::uint64_t style = 0;
    bool have_value = false, have_inline = false, in_value = false;
    int phonetic = 0;
    std::string error;

    auto make_cell = [&](std::string& err) -> Cell {
      if (type == "inlineStr" || (have_inline && !have_value)) {
        if (!have_inline) return Cell::empty();
        return Cell::make_text(decode_ooxml_escapes(inline_text));
      }
      if (!have_value) return Cell::empty();
      if (type == "str") return Cell::make_text(decode_ooxml_escapes(value));
      if (value.empty()) return Cell::empty();  // <v/>: no value stored
      if (type == "s") {
        std::uint64_t idx = std::strtoull(value.c_str(), nullptr, 10);
        if (idx >= shared_.size()) {
          err = "shared string index " + value + " out of range";
          return Cell::empty();
        }
        return Cell::make_text(std::string(shared_[idx]));
      }
      if (type == "b") return Cell::make_bool(xml_true(value));
      if (type == "e") return Cell::make_error(value);
      if (type == "d") return Cell::make_iso_datetime(value);
      // Number
      if (value.empty()) return Cell::empty();
      char* end = nullptr;
      double d = std::strtod(value.c_str(), &end);
      if (end == value.c_str()) {
        err = "bad number '" + value + "'";
        return Cell::empty();
      }
      return styles_.number_cell(d, style, date1904_);
    };
    xml.on_start = [&](std::string_view name, const XmlAttrs& a) {
      if (name == "row") {
        const char* r = a.get("r");
        std::uint32_t next = have_row ? row + 1 : 0;
        row = r ? static_cast<std::uint32_t>(std::strtoul(r, nullptr, 10) - 1) : next;
        have_row = true;
        col = 0;
      } else if (name == "c") {
        const char* r = a.get("r");
        if (r) {
          auto ref = parse_cell_ref(r);
          if (!ref) {
            error = "bad cell reference '" + std::string(r) + "'";
            xml.stop();
            return;
          }
          row = ref->row;
          col = ref->col;
        }
        const char* t = a.get("t");
        type = t ? t : "n";
        const char* s = a.get("s");
        style = s ? std::strtoull(s, nullptr, 10) : 0;
        value.clear();
        inline_text.clear();
        have_value = have_inline = false;
      } else if (name == "v") {
        in_value = true;
        have_value = true;
        xml.text_wanted = true;
      } else if (name == "is") {
        have_inline = true;
      } else if (name == "rPh") {
        ++phonetic;
      } else if (name == "t" && have_inline) {
        in_value = false;
        xml.text_wanted = phonetic == 0;
      }
    };
    xml.on_text = [&](std::string_view t) {
      if (in_value) value.append(t);
      else inline_text.append(t);
    };
    xml.on_end = [&](std::string_view name) {
      if (name == "v") {
        in_value = false;
        xml.text_wanted = false;
      } else if (name == "t") {
        xml.text_wanted = false;
      } else if (name == "rPh") {
        --phonetic;
      } else if (name == "c") {
        auto cell = make_cell(error);
        if (!error.empty()) {
          xml.stop();
          return;
        }
        builder.add(row, col, std::move(cell));
        ++col;
      }
    };


    if (auto r = parse_part(zip_, part, xml); !r) return fail(r.error());
    if (!error.empty()) return fail(part + ": " + error);
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return range;
  }

  ZipArchive zip_;
  std::string workbook_part_, shared_strings_part_, styles_part_;
  std::vector<SheetInfo> sheets_;
  std::vector<std::string> sheet_parts_;
  bool date1904_ = false;
  std::optional<std::expected<void, std::string>> shared_loaded_;
  StringPool shared_;
  StyleTable styles_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  auto wb = std::make_unique<XlsxWorkbook>(std::move(*zip));
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
