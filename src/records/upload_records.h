// The upload service's request bodies and replies, and the saved state of a paused upload (kept
// by the page between the pause and the resume). Readers and writers keep no state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "records/csv_import_records.h"

namespace kv::records {

// ---- request bodies (written compact, every key present)

struct InitiateUploadRequest {
  std::string client_id;
  std::string filename;  // without folder
  // None is written as null, which keeps an unknown size apart from a real size of 0.
  std::optional<std::uint64_t> total_size;
  // Filled in advance, so a request whose maker leaves it alone still names its source.
  std::string source = "tabulo";
  std::string dataset_name;
  // Null in the body when no folder is given.
  std::optional<DatasetFolder> dataset_folder;
};

// Describes one part. Both values start at 0 and are set for each request; the size has 64 bits,
// so a part of 4 GiB or more still fits.
struct PartUrlRequest {
  std::uint32_t part_number = 0;
  std::uint64_t part_size = 0;
};

// Ties a part's number to the etag for that same part. UploadedPart holds the same pair plus the
// size, so an entry of a status reply can be turned into one of these by dropping `size`.
struct CompletedPart {
  std::uint32_t part_number = 0;
  std::string etag;
};

// `upload_id` and `object_key` carry the names used in InitiateUploadResponse, so they have to be
// kept from that reply until the end of the upload. The bucket name is not part of this request.
struct CompleteUploadRequest {
  std::string upload_id;
  std::string object_key;
  // Written in the order of the vector; nothing here sorts the parts or looks for a number given
  // twice.
  std::vector<CompletedPart> parts;
};

// ---- replies (read from the body text)

struct InitiateUploadResponse {
  std::string upload_id;
  std::string bucket_name;
  std::string object_key;
};

// The reply repeats the part number and upload id beside the URL, so a caller can match it to its
// request. Reading it does not make that comparison.
struct PresignedUrlResponse {
  std::string presigned_url;
  std::uint32_t part_number = 0;
  std::string upload_id;
};

struct CompleteUploadResponse {
  std::string location;
  std::string bucket_name;
  std::string object_key;
  std::string upload_id;
};

// A part as the service lists it. The size lets a resuming caller compare the part with what it
// meant to send.
struct UploadedPart {
  std::uint32_t part_number = 0;
  std::string etag;
  std::uint64_t size = 0;
};

// Tells which parts the service already holds; a resume needs this because BackendUploadState
// keeps no list of finished parts. With `total_parts` 5 and parts 1 and 2 listed, 3 to 5 are left
// to send.
struct StatusResponse {
  std::string upload_id;
  std::vector<UploadedPart> uploaded_parts;
};

// ---- saved state of a paused upload

struct BackendUploadState {
  // The upload id, bucket and object key are the three values of InitiateUploadResponse, saved so
  // that a resume can go on with the same upload and not start another.
  std::string upload_id;
  std::string bucket_name;
  std::string object_key;
  std::string api_url;
  // Only the path is saved, not the content, so the archive has to be still there at the resume;
  // `total_bytes` gives a size to compare it with.
  std::string archive_path;
  std::uint64_t total_bytes = 0;
  std::uint32_t total_parts = 0;
  // An empty text means not known, so a resume has to cope with it and not take it for a real id.
  std::string client_id;     // empty in states saved by older versions
  std::string dataset_name;  // empty in states saved by older versions
};

rec::Decoded<InitiateUploadResponse> read_initiate_upload_response(std::string_view body);
rec::Decoded<PresignedUrlResponse> read_presigned_url_response(std::string_view body);
rec::Decoded<CompleteUploadResponse> read_complete_upload_response(std::string_view body);
rec::Decoded<StatusResponse> read_status_response(std::string_view body);
// Counterpart of serialize_backend_upload_state(): the text passes through the page in between, so
// the two have to agree on the keys.
rec::Decoded<BackendUploadState> read_backend_upload_state_json(std::string_view text);
std::string serialize_backend_upload_state(const BackendUploadState& state);

}  // namespace kv::records

// These keys are the service's contract. They are literals, so members can be renamed freely, but
// a changed key changes the request that is sent.
template <>
struct kv::rec::RecordTraits<kv::records::InitiateUploadRequest> {
  using R = kv::records::InitiateUploadRequest;
  static constexpr std::string_view name = "InitiateUploadRequest";
  static constexpr auto fields = std::make_tuple(
      req("client_id", &R::client_id), req("filename", &R::filename), opt("total_size", &R::total_size),
      req("source", &R::source), req("dataset_name", &R::dataset_name), opt("dataset_folder", &R::dataset_folder));
};
template <>
struct kv::rec::RecordTraits<kv::records::PartUrlRequest> {
  using R = kv::records::PartUrlRequest;
  static constexpr std::string_view name = "PartUrlRequest";
  static constexpr auto fields = std::make_tuple(req("part_number", &R::part_number), req("part_size", &R::part_size));
};
template <>
struct kv::rec::RecordTraits<kv::records::CompletedPart> {
  using R = kv::records::CompletedPart;
  static constexpr std::string_view name = "CompletedPart";
  static constexpr auto fields = std::make_tuple(req("part_number", &R::part_number), req("etag", &R::etag));
};
// `parts` is written as an array of objects through the CompletedPart traits, each with
// `part_number` and `etag`.
template <>
struct kv::rec::RecordTraits<kv::records::CompleteUploadRequest> {
  using R = kv::records::CompleteUploadRequest;
  static constexpr std::string_view name = "CompleteUploadRequest";
  static constexpr auto fields =
      std::make_tuple(req("upload_id", &R::upload_id), req("object_key", &R::object_key), req("parts", &R::parts));
};
// The keys are `req`, in contrast to the `def` ones of the saved state: no default is declared for
// a reply that lacks one.
template <>
struct kv::rec::RecordTraits<kv::records::InitiateUploadResponse> {
  using R = kv::records::InitiateUploadResponse;
  static constexpr std::string_view name = "InitiateUploadResponse";
  static constexpr auto fields = std::make_tuple(req("upload_id", &R::upload_id), req("bucket_name", &R::bucket_name),
                                                 req("object_key", &R::object_key));
};
template <>
struct kv::rec::RecordTraits<kv::records::PresignedUrlResponse> {
  using R = kv::records::PresignedUrlResponse;
  static constexpr std::string_view name = "PresignedUrlResponse";
  static constexpr auto fields = std::make_tuple(req("presigned_url", &R::presigned_url),
                                                 req("part_number", &R::part_number), req("upload_id", &R::upload_id));
};
template <>
struct kv::rec::RecordTraits<kv::records::CompleteUploadResponse> {
  using R = kv::records::CompleteUploadResponse;
  static constexpr std::string_view name = "CompleteUploadResponse";
  static constexpr auto fields = std::make_tuple(req("location", &R::location), req("bucket_name", &R::bucket_name),
                                                 req("object_key", &R::object_key), req("upload_id", &R::upload_id));
};
template <>
struct kv::rec::RecordTraits<kv::records::UploadedPart> {
  using R = kv::records::UploadedPart;
  static constexpr std::string_view name = "UploadedPart";
  static constexpr auto fields =
      std::make_tuple(req("part_number", &R::part_number), req("etag", &R::etag), req("size", &R::size));
};
// `uploaded_parts` is required even when nothing has been uploaded: the reply then carries an
// empty array.
template <>
struct kv::rec::RecordTraits<kv::records::StatusResponse> {
  using R = kv::records::StatusResponse;
  static constexpr std::string_view name = "StatusResponse";
  static constexpr auto fields =
      std::make_tuple(req("upload_id", &R::upload_id), req("uploaded_parts", &R::uploaded_parts));
};
template <>
struct kv::rec::RecordTraits<kv::records::BackendUploadState> {
  using R = kv::records::BackendUploadState;
  static constexpr std::string_view name = "BackendUploadState";
  // The last two keys are `def` so that a state saved without them can still be read; as `req`
  // they would shut out the paused uploads of older versions. A field added later needs the same
  // treatment.
  static constexpr auto fields = std::make_tuple(
      req("upload_id", &R::upload_id), req("bucket_name", &R::bucket_name), req("object_key", &R::object_key),
      req("api_url", &R::api_url), req("archive_path", &R::archive_path), req("total_bytes", &R::total_bytes),
      req("total_parts", &R::total_parts), def("client_id", &R::client_id), def("dataset_name", &R::dataset_name));
};
