/*
 * Writes and reads the saved state as one flat JSON object, the record's own keys first and the
 * archive's identity after them. Reading accepts a state without the identity, so a caller that
 * means to resume must also run the two checks, for the id and for the identity. Both word their
 * refusals through `refusal`.
 */
#include "upload/upload_state.h"

#include <algorithm>

#include "core/json.h"
#include "upload/upload_id.h"

namespace kv::upload {
namespace {

std::string refusal(std::string_view why) {
  return "This paused upload cannot be resumed: " + std::string(why) + ". Upload the archive again as a new upload.";
}

// Upper-case digits fail too, as the hash is expected in the form this program writes.
bool sha256_form(std::string_view hex) {
  return hex.size() == 64 &&
         std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string write_saved_upload(const SavedUpload& saved) {
  std::string text = records::serialize_backend_upload_state(saved.state);
  if (!text.ends_with('}')) return text;
  // The closing brace is taken off and put back at the end, so {"a":1} grows into
  // {"a":1,"archive_mtime_ns":5}. Each added key brings its own leading comma, which relies on the
  // record having written at least one key before it.
  text.pop_back();
  if (saved.archive_mtime_ns)
    text += ",\"" + std::string(kArchiveMtimeKey) + "\":" + std::to_string(*saved.archive_mtime_ns);
  if (saved.archive_sha256) {
    // The writer quotes and escapes the text, which may be any string when it comes from a state
    // read back.
    json::Writer w;
    w.string(*saved.archive_sha256);
    text += ",\"" + std::string(kArchiveSha256Key) + "\":" + w.take();
  }
  return text + "}";
}

rec::Decoded<SavedUpload> read_saved_upload(std::string_view text) {
  auto state = records::read_backend_upload_state_json(text);
  if (!state) return std::unexpected(state.error());
  SavedUpload saved{std::move(*state), std::nullopt, std::nullopt};
  // The text is parsed a second time for the two identity keys, which are not part of the record.
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return saved;
  if (const json::Value* v = doc->find(kArchiveMtimeKey)) {
    // An absent key leaves the member empty, but a present one of the wrong type fails the whole
    // read, with the key named in the error.
    auto mtime = rec::from_value<std::int64_t>(*v);
    if (!mtime) return std::unexpected(mtime.error() + " (" + std::string(kArchiveMtimeKey) + ")");
    saved.archive_mtime_ns = *mtime;
  }
  if (const json::Value* v = doc->find(kArchiveSha256Key)) {
    auto hex = rec::from_value<std::string>(*v);
    if (!hex) return std::unexpected(hex.error() + " (" + std::string(kArchiveSha256Key) + ")");
    saved.archive_sha256 = std::move(*hex);
  }
  return saved;
}

std::expected<void, std::string> check_saved_upload_id(const SavedUpload& saved) {
  if (auto id = check_upload_id(saved.state.upload_id); !id) return std::unexpected(refusal(id.error()));
  return {};
}

std::expected<void, std::string> check_saved_upload_identity(const SavedUpload& saved) {
  if (saved.archive_mtime_ns && saved.archive_sha256 && sha256_form(*saved.archive_sha256)) return {};
  return std::unexpected(
      refusal("it does not record the archive's modification time and SHA-256 as this program writes them, so it "
              "cannot show that "
              "the archive is the one whose parts were sent"));
}

std::optional<ArchivePlace> archive_place(const SavedUpload& saved) {
  // Without the time two different archives at one path would look like the same place, so no
  // place is given.
  if (!saved.archive_mtime_ns) return std::nullopt;
  const records::BackendUploadState& s = saved.state;
  return ArchivePlace{s.api_url, s.bucket_name, s.object_key, s.archive_path, s.total_bytes, *saved.archive_mtime_ns};
}

}  // namespace kv::upload
