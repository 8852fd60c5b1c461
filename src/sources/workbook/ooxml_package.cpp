/*
 * Turns the relationships part that belongs to a package part into a map keyed by relationship id.
 * It works out that part's path, then scans its XML with a handler whose `start` callback does the
 * collecting while an entry limit counts what is held. A scan error or an exceeded limit discards
 * the map and returns a text.
 */
#include "sources/workbook/ooxml_package.h"

#include "sources/workbook/xml_part.h"

namespace kv::workbook {

std::expected<std::unordered_map<std::string, Relationship>, std::string> read_relationships(const ZipArchive& zip,
                                                                                             const std::string& part) {
  std::unordered_map<std::string, Relationship> rels;
  const auto slash = part.rfind('/');
  // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and "" gives "_rels/.rels".
  const std::string rels_part = (slash == std::string::npos ? std::string() : part.substr(0, slash + 1)) + "_rels/" +
                                part.substr(slash == std::string::npos ? 0 : slash + 1) + ".rels";
  if (!zip.has(rels_part)) return rels;
  EntryLimit limit(rels_part, "relationships", 1'048'576);
  struct Handler {
    const std::string& part;
    std::unordered_map<std::string, Relationship>& rels;
    EntryLimit& limit;
    std::string a, b, c, d;
    xmlscan::Go start(std::string_view name, std::span<const xmlscan::Attr> attrs, bool) {
      if (local_of(name) != "Relationship") return xmlscan::Go::On;
      const xmlscan::Attr* id = find_attr(attrs, "Id");
      const xmlscan::Attr* type = find_attr(attrs, "Type");
      const xmlscan::Attr* target = find_attr(attrs, "Target");
      const xmlscan::Attr* mode = find_attr(attrs, "TargetMode");
      // These entries are passed over before the limit counts them. A missing Type alone is
      // accepted and left empty.
      if (!id || !target || (mode && value_of(*mode, d) == "External")) return xmlscan::Go::On;
      Relationship rel{type ? std::string(value_of(*type, b)) : std::string(),
                       resolve_part(part, value_of(*target, c))};
      const std::string key(value_of(*id, a));
      // The limit remembers its failure, so the check after the scan can report it.
      if (!limit.add(key.size() + rel.type.size() + rel.target.size())) return xmlscan::Go::Stop;
      // A repeated id replaces the earlier entry, though both count towards the limit.
      rels[key] = std::move(rel);
      return xmlscan::Go::On;
    }
    xmlscan::Go end(std::string_view) { return xmlscan::Go::On; }
    xmlscan::Go text(std::string_view, bool) { return xmlscan::Go::On; }
  } handler{part, rels, limit, {}, {}, {}, {}};
  if (auto r = scan_part(zip, rels_part, handler); !r) return std::unexpected(r.error());
  if (limit.failed()) return std::unexpected(limit.error());
  return rels;
}

}  // namespace kv::workbook
