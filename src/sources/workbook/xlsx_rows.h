// The rows of one xlsx sheet part, streamed: a first pass over the part checks it, settles the
// used range and maps where its rows lie; chunks of rows are then inflated again in order and
// parsed on any thread. Used by the xlsx reader only.
#pragma once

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

// The streamed rows, or null when the part must be read whole instead: anything this reader
// does not take for certain, and every error (the whole read gives its exact text).
std::unique_ptr<SheetRows> stream_xlsx_rows(const XlsxSheetParts& parts, const SheetOpen& head);

}  // namespace kv::workbook
