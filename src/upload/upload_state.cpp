#include "upload/upload_state.h"

#include "core/json.h"

namespace kv::upload {

std::string write_saved_upload(const SavedUpload& saved) {
  std::string text = records::serialize_backend_upload_state(saved.state);
  if (saved.archive_mtime_ns && text.ends_with('}')) {
    text.pop_back();
    text += ",\"" + std::string(kArchiveMtimeKey) + "\":" + std::to_string(*saved.archive_mtime_ns) + "}";
  }
  return text;
}

rec::Decoded<SavedUpload> read_saved_upload(std::string_view text) {
  auto state = records::read_backend_upload_state_json(text);
  if (!state) return std::unexpected(state.error());
  SavedUpload saved{std::move(*state), std::nullopt};
  auto doc = json::parse(text);
  if (doc && doc->is_object())
    if (const json::Value* v = doc->find(kArchiveMtimeKey)) {
      auto mtime = rec::from_value<std::int64_t>(*v);
      if (!mtime) return std::unexpected(mtime.error() + " (" + std::string(kArchiveMtimeKey) + ")");
      saved.archive_mtime_ns = *mtime;
    }
  return saved;
}

}  // namespace kv::upload
