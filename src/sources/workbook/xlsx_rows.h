// The rows of one xlsx sheet part: one cell decoder over the one XML reader, in three uses. A
// first pass checks the part, settles the used range and maps where its rows lie (cut into
// pieces read on every thread, or read in one piece where the pieces cannot be trusted); chunks
// of rows are then inflated again in order and parsed on any thread. A part whose cells are not
// in sheet order (or not where sheets keep them) is collected whole instead. Used by the xlsx
// reader only.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "sources/workbook/number_formats.h"
#include "sources/workbook/sheet_rows.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {

struct XlsxSheetParts {
  const ZipArchive& zip;
  std::string part;
  const StringPool& shared;
  const StyleTable& styles;
  bool date1904 = false;
};

// The sheet's rows, or the part's error ("xl/worksheets/sheet1.xml: bad number 'x'", an XML
// error with its line, the sheet's bounds), without the reader's prefix.
std::expected<std::unique_ptr<SheetRows>, std::string> xlsx_rows(const XlsxSheetParts& parts, const SheetOpen& head);

}  // namespace kv::workbook
