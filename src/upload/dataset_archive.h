// The data set archive: the exported NDJSON files of one data set and their "schema.json",
// packed into "<archive>.tar.gz" under the data set's folder, then the packed files deleted.
// The archive is written through the file-system seam as a staged output: a hidden sibling that
// replaces the target only when complete, so a failure never leaves a partial archive (or destroys
// an older one) at the path. A file written to while it is packed fails the archive; a packed file
// is deleted only while its name still holds that file (env/held_folders.h).
// Runs on the calling task's thread; calls for different archive paths are independent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protect/placeholders.h"
#include "records/archive_config.h"
#include "records/task_results.h"
#include "services/view.h"

namespace kv::upload {

// Never fails: every failure is reported inside the result. Files are read and written on the file
// system of `services`, the archive among their staged outputs. `placeholders`: the user's
// identifier placeholder settings, for the files whose export reported none; none: the built-in
// lists.
records::DatasetArchiveResult create_dataset_archive(const records::DatasetArchiveConfig& config,
                                                     const services::View& services,
                                                     const protect::IdentifierPlaceholderStore* placeholders = nullptr);

// Whether `name` can be one folder or file name inside the archive, or why not: it must be one
// plain component (not empty, ".", "..", and without "/", "\" or NUL).
std::expected<void, std::string> check_archive_name(std::string_view name);

}  // namespace kv::upload
