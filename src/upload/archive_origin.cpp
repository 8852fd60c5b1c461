/*
 * Recognises an archive from its beginning alone: the gzip header, then the first tar entry's
 * header, then that entry's contents. The first check that fails ends the reading with its reason.
 * A name is returned only when the entry's folder and the description inside it agree.
 */
#include "upload/archive_origin.h"

#include <cstring>
#include <string_view>

#include "core/record.h"
#include "records/schema_file.h"
#include "upload/dataset_archive.h"
#include "upload/gzip_writer.h"

namespace kv::upload {

std::expected<std::string, std::string> made_archive_dataset(const sources::ReadAt& read_at) {
  char head[sizeof kGzipHeader] = {};
  auto got = read_at(0, head, sizeof head);
  if (!got) return std::unexpected(got.error());
  if (*got != sizeof head || std::memcmp(head, kGzipHeader, sizeof head) != 0)
    return std::unexpected(std::string("it does not start as this program's archives do"));
  sources::TarGzStart tar(read_at);
  auto header = tar.first_entry();
  if (!header) return std::unexpected(header.error());
  if (!header->gnu || !header->size)
    return std::unexpected(std::string("its first entry is not a tar header as this program writes"));
  const auto named = sources::schema_entry_dataset(*header);
  if (!named || !check_archive_name(*named))
    return std::unexpected("its first entry is " + header->name + ", not a data set's schema.json");
  const std::string dataset(*named);
  // The size is the file's own claim, so it is bounded before that much is unpacked.
  if (*header->size > kSchemaEntryLimit)
    return std::unexpected("its schema.json holds more than " + std::to_string(kSchemaEntryLimit >> 20) + " MiB");
  // Offsets count from the start of the tar: with contents at 512 and a size of 300, 812 bytes are
  // asked for and the last 300 parsed.
  auto text = tar.first(header->contents_at + *header->size);
  if (!text) return std::unexpected(text.error());
  auto schema = rec::from_text<records::DatasetSchemaFile>(text->substr(header->contents_at));
  if (!schema) return std::unexpected("its schema.json is not a data set description (" + schema.error() + ")");
  if (schema->dataset != dataset)
    return std::unexpected("its schema.json describes the data set \"" + schema->dataset + "\", not \"" + dataset +
                           "\" whose folder holds it");
  return dataset;
}

}  // namespace kv::upload
