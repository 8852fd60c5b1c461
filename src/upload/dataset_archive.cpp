#include "upload/dataset_archive.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "core/byte_sink.h"
#include "core/text.h"
#include "env/held_folders.h"
#include "env/staged_output.h"
#include "protect/placeholders.h"
#include "telemetry/log.h"
#include "upload/column_descriptors.h"
#include "upload/gzip_writer.h"
#include "upload/schema_columns.h"
#include "upload/tar_writer.h"

namespace kv::upload {
namespace {

using records::DatasetArchiveResult;
using telemetry::debug_log;

constexpr std::size_t kArchiveBufferBytes = 32 * 1024;

std::string json_quoted_list(const std::vector<std::string>& items) {
  return "[" +
         text::join(items, ", ",
                    [](const std::string& item) {
                      std::string quoted = "\"";
                      for (char c : item) {
                        if (c == '"' || c == '\\') quoted += '\\';
                        quoted += c;
                      }
                      return quoted + "\"";
                    }) +
         "]";
}

// 644, or 444 when nobody may write the file.
std::uint32_t archive_mode(std::uint32_t m) { return (m & 0222) ? 0644 : 0444; }

std::int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// Names the archive cannot hold, found before anything is written: the data set folder and each
// entry must be one plain name, entries must differ from each other and from "schema.json", and
// the archive must not be one of the files it packs (they are deleted afterwards).
std::expected<void, std::string> check_layout(const records::DatasetArchiveConfig& c,
                                              const std::vector<env::FileInfo>& inputs, env::Env& env) {
  if (auto n = check_archive_name(c.dataset_name); !n)
    return std::unexpected("Failed to add schema.json to archive: the data set name " + n.error());
  std::set<std::string> taken{"schema.json"};
  for (const auto& f : c.ndjson_files) {
    if (auto n = check_archive_name(f.entry_name); !n)
      return std::unexpected("Failed to add " + f.entry_name + " to archive: the entry name " + n.error());
    if (!taken.insert(f.entry_name).second)
      return std::unexpected("Failed to add " + f.entry_name +
                             " to archive: another entry of the archive already has this name");
  }
  if (auto out = env.stat(c.archive_path))
    for (std::size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i].device == out->device && inputs[i].inode == out->inode)
        return std::unexpected("Failed to create archive file: the archive path is the NDJSON file " +
                               c.ndjson_files[i].file_path + ", which is one of the files to pack");
  return {};
}

// Why the written archive could not be put in place under its name: its folder was removed (or
// replaced by something else) while the archive was written, or what the system said of the last
// writes, the sync, the close or the rename.
std::string commit_failure(const std::string& archive_path, const std::string& error, env::Env& env) {
  const std::filesystem::path path(archive_path);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  auto st = env.stat(folder);
  if (!st || !st->directory)
    return "The archive's folder " + folder +
           " was removed while the archive was being written, so no archive was made (" + error + ")";
  return "Failed to finalize gzip compression: " + error;
}

}  // namespace

std::expected<void, std::string> check_archive_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("is empty"));
  if (name == "." || name == "..") return std::unexpected("\"" + std::string(name) + "\" is not a file or folder name");
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return std::unexpected("\"" + std::string(name) + "\" must be a single name without \"/\" or \"\\\"");
  return {};
}

records::DatasetArchiveResult create_dataset_archive(const records::DatasetArchiveConfig& c,
                                                     const services::View& services,
                                                     const protect::IdentifierPlaceholderStore* placeholder_settings) {
  env::Env& env = services.env;
  DatasetArchiveResult result;
  result.archive_path = c.archive_path;
  auto fail = [&](std::string error) {
    result.success = false;
    result.error = std::move(error);
    return result;
  };

  debug_log([&] { return "Creating dataset archive: " + c.archive_path; });
  debug_log([&] { return "Dataset: " + c.dataset_name; });
  debug_log([&] { return "Files to include: " + std::to_string(c.ndjson_files.size()); });

  bool any_without_report = false;
  for (const auto& f : c.ndjson_files) any_without_report = any_without_report || !f.identifier_report;
  auto placeholders = any_without_report && placeholder_settings
                          ? placeholder_settings->current()
                          : std::expected<records::CompiledIdentifierPlaceholders, std::string>(
                                protect::default_identifier_placeholders());
  if (!placeholders) return fail(placeholders.error());

  std::vector<env::FileInfo> inputs;
  for (const auto& f : c.ndjson_files) {
    auto st = env.stat(f.file_path);
    if (!st) return fail("NDJSON file not found: " + f.file_path);
    inputs.push_back(*st);
  }
  if (auto checked = check_layout(c, inputs, env); !checked) return fail(std::move(checked.error()));

  // Abandoned (the sibling removed) on every early return below.
  auto archive = env::StagedOutput::open(services.outputs, c.archive_path, false, kArchiveBufferBytes, env);
  if (!archive) return fail("Failed to create archive file: " + archive.error());
  GzipWriter gzip(*archive);
  TarWriter tar(gzip);

  auto schema = schema_file_entries(c.dataset_name, c.ndjson_files, *placeholders, column_treatment_descriptors);
  std::string schema_json;
  schema_json.reserve(128);
  schema_json += records::write_schema_file(schema);

  TarEntry schema_entry;
  schema_entry.name = c.dataset_name + "/schema.json";
  schema_entry.mode = 0644;
  schema_entry.mtime = now_seconds();
  schema_entry.numeric_ids = false;
  schema_entry.type_flag = '\0';
  if (auto r = tar.append(schema_entry, schema_json); !r)
    return fail("Failed to add schema.json to archive: " + r.error());
  debug_log([] { return std::string("Added schema.json to archive"); });

  std::vector<env::FileInfo> packed;  // each file as it was packed
  for (const auto& f : c.ndjson_files) {
    auto in = env.open_readable(f.file_path);
    if (!in) return fail("Failed to open " + f.file_path + ": " + in.error().text());
    auto st = (*in)->stat();
    if (!st) return fail("Failed to open " + f.file_path + ": " + st.error().text());
    if (!st->regular)
      return fail("Failed to add " + f.entry_name + " to archive: " + f.file_path + " is not a regular file");
    TarEntry e;
    e.name = c.dataset_name + "/" + f.entry_name;
    e.size = st->size;
    e.mode = archive_mode(st->mode);
    e.mtime = st->mtime_sec;
    if (auto r = tar.append_file(e, **in); !r)
      return fail("Failed to add " + f.entry_name + " to archive: " + r.error());
    // The entry holds the whole file as it stands: one written to meanwhile would lose what was
    // added to it once it is deleted below.
    auto after = (*in)->stat();
    if (!after || after->size != st->size || after->mtime_sec != st->mtime_sec || after->mtime_nsec != st->mtime_nsec)
      return fail("Failed to add " + f.entry_name + " to archive: " + f.file_path +
                  " changed while it was being archived");
    packed.push_back(*st);
    ++result.files_included;
    debug_log([&] { return "Added " + f.entry_name + " to archive"; });
  }

  if (auto r = tar.finish(); !r) return fail("Failed to finalize tar archive: " + r.error());
  if (auto r = gzip.finish(); !r) return fail("Failed to finalize gzip compression: " + r.error());
  if (auto r = archive->commit(); !r) return fail(commit_failure(c.archive_path, r.error(), env));
  // The archive's new name reaches the disk before the packed files are deleted, so that a crash
  // cannot leave neither.
  const std::filesystem::path archive_path(c.archive_path);
  env.sync_folder(archive_path.has_parent_path() ? archive_path.parent_path() : std::filesystem::path("."));

  debug_log([&] {
    return "Archive created successfully: " + c.archive_path + " (" + std::to_string(result.files_included) + " files)";
  });
  debug_log([] { return std::string("Cleaning up individual files after archiving..."); });
  // Only the files packed are deleted: a name that another file has taken meanwhile is left alone.
  std::vector<std::string> undeleted;
  for (std::size_t i = 0; i < c.ndjson_files.size(); ++i) {
    const auto& f = c.ndjson_files[i];
    if (auto removed = env::remove_same_file(env, f.file_path, packed[i])) {
      debug_log([&] { return "Deleted " + f.file_path; });
    } else {
      std::string text = "Failed to delete " + f.file_path + ": " + removed.error();
      debug_log([&] { return "\u26A0\uFE0F " + text; });
      undeleted.push_back(std::move(text));
    }
  }
  if (!undeleted.empty()) debug_log([&] { return "Some files could not be deleted: " + json_quoted_list(undeleted); });

  result.success = true;
  result.error.reset();
  return result;
}

}  // namespace kv::upload
