// The CSV folder scan behind scan_csv_folder and both imports.
#include "import/folder_scan.h"

#include <algorithm>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"
#include "env/env.h"
#include "import/import_naming.h"
#include "import/import_types.h"
#include "preview/csv_preview.h"
#include "sources/csv/csv_validation.h"
#include "sources/file_kind.h"
#include "sources/text_decoding.h"
#include "telemetry/log.h"

namespace kv::import {

namespace {

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool has_csv_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return text::ascii_iequals(std::string_view(name).substr(dot + 1), "csv");
}

void add_file(const std::string& path, const std::string& name, std::vector<records::CsvFileInfo>& out,
              const ScanOptions& o, env::Env& env) {
  records::CsvFileInfo info;
  info.file_name = utf8::lossy(name);
  info.file_path = utf8::lossy(path);
  std::string delimiter;
  if (o.unified) {
    delimiter = o.delimiter.value_or("");
  } else if (o.auto_detect) {
    auto d = detect_file_delimiter(path, env);
    delimiter = d ? std::string(1, *d) : o.delimiter.value_or(",");
  } else {
    delimiter = o.delimiter.value_or(",");
  }
  info.delimiter_confidence = o.auto_detect && !o.unified ? 0.8 : 1.0;
  preview::CsvPreviewRequest req;
  req.file_path = path;
  req.delimiter = o.unified ? o.delimiter : std::optional<std::string>(delimiter);
  req.has_headers = true;
  req.preview_rows = o.preview_rows.value_or(100);
  auto preview = preview::preview_csv_data(req, env);
  info.table_name = table_name_for_csv_path(path);
  info.detected_delimiter = o.unified ? (delimiter.empty() ? "," : delimiter) : delimiter;
  if (!preview) {
    telemetry::debug_log([&] {
      return std::string(o.unified ? "Failed to analyze CSV file " : "Failed to preview CSV file ") + info.file_name +
             ": " + preview.error();
    });
    // Listed with its problem, so that the import counts it as a file not imported.
    info.error = preview.error();
    out.push_back(std::move(info));
    return;
  }
  if (names_no_column(preview->columns)) {
    // No column, no table: listed with its problem like a file the preview could not read.
    info.error = no_columns_problem(path, env);
    telemetry::debug_log([&] { return "Found CSV: " + info.file_name + " -> not imported: " + *info.error; });
    out.push_back(std::move(info));
    return;
  }
  info.estimated_rows = preview->total_rows;
  info.columns = std::move(preview->columns);
  // The types the import will store the columns in, as far as the previewed rows tell.
  if (!info.detected_delimiter.empty())
    info.columns = storage_columns(info, info.detected_delimiter[0], env, req.preview_rows);
  telemetry::debug_log([&] {
    if (o.unified)
      return "Analyzed CSV: " + info.file_name + " -> table: " + info.table_name + " (" +
             std::to_string(info.columns.size()) + " columns, " + std::to_string(info.estimated_rows) + " rows)";
    return "Found CSV: " + info.file_name + " -> table: " + info.table_name;
  });
  out.push_back(std::move(info));
}

}  // namespace

std::optional<char> detect_file_delimiter(const std::string& path, env::Env& env) {
  auto f = env.open_readable(path);
  if (!f) return std::nullopt;
  // Ten lines are enough; a line longer than 1 MiB ends the sample there. The lines are read as
  // the preview reads the file: a byte-order mark decides the encoding (UTF-16 included), else
  // the bytes are UTF-8 text (a delimiter is ASCII whatever else the file holds).
  constexpr std::size_t kLineBytes = 1u << 20;
  std::string sample;
  std::string line;
  int lines = 0;
  auto take = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    sample += (lines++ ? "\n" : "") + line;
    line.clear();
  };
  std::optional<sources::StreamDecoder> decoder;
  std::string text;
  char buf[65536];
  bool end = false;
  while (lines < 10 && !end) {
    auto n = (*f)->read(buf, sizeof buf);
    if (!n) return std::nullopt;
    std::string_view raw(buf, *n);
    text.clear();
    if (!decoder) {
      const sources::EncodingPlan plan = sources::plan_encoding(raw.substr(0, 5), true);
      decoder.emplace(plan.encoding);
      raw.remove_prefix(std::min(plan.skip, raw.size()));
    }
    if (*n == 0) {
      decoder->finish(text);
      end = true;
    } else {
      decoder->decode(raw, text);
    }
    for (std::string_view rest(text); !rest.empty() && lines < 10;) {
      const std::size_t stop = rest.find('\n');
      const std::string_view piece = rest.substr(0, stop);
      line.append(piece.substr(0, kLineBytes - std::min(kLineBytes, line.size())));
      if (stop == std::string_view::npos) break;
      take();
      rest.remove_prefix(stop + 1);
    }
  }
  if (end && !line.empty() && lines < 10) take();  // a last line without a line feed
  return sources::detect_csv_delimiter(sample);
}

bool names_no_column(const std::vector<records::CsvColumn>& columns) { return columns.empty(); }

std::string no_columns_problem(const std::string& path, env::Env& env) {
  auto st = env.stat(path);
  return st && st->size == 0 ? "the file is empty" : "the file has no header row: it holds only blank lines";
}

std::expected<void, std::string> scan_folder_for_csv(const std::string& folder, std::vector<records::CsvFileInfo>& out,
                                                     const ScanOptions& o, env::Env& env) {
  auto names = env.list_folder(folder);
  if (!names)
    return std::unexpected("Failed to read directory " + utf8::lossy(folder) + ": " + names.error().message());
  for (const std::string& name : *names) {
    const std::string path = join(folder, name);
    // Not following links: a link to a folder is not walked (it could lead outside the tree or
    // round in a loop); a link to a file is taken like the file.
    auto own = env.stat_no_follow(path);
    if (!own) continue;
    if (own->directory) {
      if (auto r = scan_folder_for_csv(path, out, o, env); !r)
        telemetry::debug_log([&] { return "Failed to scan subdirectory " + utf8::lossy(path) + ": " + r.error(); });
      continue;
    }
    if (own->link) {
      auto target = env.stat(path);
      if (!target || target->directory) continue;
    }
    if (!has_csv_extension(name)) continue;
    // The lock file Excel keeps beside a CSV file open in it ("~$data.csv") holds no rows: it is
    // passed over, not listed as a file that failed (the file it locks is imported itself).
    if (name.starts_with("~$")) {
      if (auto kind = sources::sniff_file(path, env); kind && *kind == sources::FileKind::OfficeOwnerFile) {
        telemetry::debug_log(
            [&] { return "Skipped " + utf8::lossy(name) + ": the lock file of a file open in Excel"; });
        continue;
      }
    }
    add_file(path, name, out, o, env);
  }
  return {};
}

std::expected<std::vector<records::CsvFileInfo>, std::string> scan_csv_folder(const std::string& folder,
                                                                              const ScanOptions& o, env::Env& env) {
  telemetry::debug_log([&] {
    return (o.unified ? "Scanning folder using unified CSV preview: "
                      : "Scanning folder and subfolders for CSV files: ") +
           folder;
  });
  if (!env.stat(folder)) return std::unexpected(std::string("Folder does not exist"));
  std::vector<records::CsvFileInfo> out;
  if (auto r = scan_folder_for_csv(folder, out, o, env); !r) return std::unexpected(r.error());
  telemetry::debug_log([&] {
    return (o.unified ? "Found " + std::to_string(out.size()) + " CSV files with unified analysis"
                      : "Found " + std::to_string(out.size()) + " CSV files (including subfolders)");
  });
  return out;
}

}  // namespace kv::import
