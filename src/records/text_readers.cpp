// Readers of the JSON texts the program receives or keeps: service replies, the saved upload
// state, the update marker and the refused update package.
#include "records/key_service.h"
#include "records/update_records.h"
#include "records/upload_records.h"

namespace kv::records {

// from_text() takes the keys from the RecordTraits of the named type, so a change in what a reply
// may hold is made in those traits, not here. The result is passed on with its decoding outcome,
// and no check of the values is added.
rec::Decoded<GenerateKeyResponse> read_generate_key_response(std::string_view body) {
  return rec::from_text<GenerateKeyResponse>(body);
}
rec::Decoded<DecryptKeyResponse> read_decrypt_key_response(std::string_view body) {
  return rec::from_text<DecryptKeyResponse>(body);
}
rec::Decoded<PseudonymisationKeyResponse> read_pseudonymisation_key_response(std::string_view body) {
  return rec::from_text<PseudonymisationKeyResponse>(body);
}

rec::Decoded<InitiateUploadResponse> read_initiate_upload_response(std::string_view body) {
  return rec::from_text<InitiateUploadResponse>(body);
}
rec::Decoded<PresignedUrlResponse> read_presigned_url_response(std::string_view body) {
  return rec::from_text<PresignedUrlResponse>(body);
}
rec::Decoded<CompleteUploadResponse> read_complete_upload_response(std::string_view body) {
  return rec::from_text<CompleteUploadResponse>(body);
}
rec::Decoded<StatusResponse> read_status_response(std::string_view body) {
  return rec::from_text<StatusResponse>(body);
}
// Reads what serialize_backend_upload_state() wrote, and also older states without `client_id` and
// `dataset_name`, which then stay empty.
rec::Decoded<BackendUploadState> read_backend_upload_state_json(std::string_view text) {
  return rec::from_text<BackendUploadState>(text);
}
// Uses the same traits as the reader above, so the two stay in step when a field is added.
std::string serialize_backend_upload_state(const BackendUploadState& state) { return rec::to_json(state); }

rec::Decoded<UpdateMarker> read_update_marker_json(std::string_view text) { return rec::from_text<UpdateMarker>(text); }
// Only decodes the text; comparing the version or signature with the feed's current offer is left
// to the caller.
rec::Decoded<RefusedPackage> read_refused_package_json(std::string_view text) {
  return rec::from_text<RefusedPackage>(text);
}

}  // namespace kv::records
