// Whether a file is a data set archive this program made, read from its first bytes: the gzip
// header every archive starts with, and first inside it the entry "<name>/schema.json" holding the
// description of the data set `name` (a folder of one plain name). A resumed upload sends nothing
// else, whatever file its saved state names. The tar's first entry is read by the one reader of it
// (`sources/tar_gz_start.h`). Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "sources/tar_gz_start.h"

namespace kv::upload {

// The most the first entry's description may hold.
inline constexpr std::uint64_t kSchemaEntryLimit = 64ull << 20;

// The name of the data set the archive describes, or why the file is not an archive this program
// made ("it is not gzip-compressed as this program writes its archives", "its first entry is
// x.ndjson, not the data set's schema.json", ...).
std::expected<std::string, std::string> made_archive_dataset(const sources::ReadAt& read_at);

}  // namespace kv::upload
