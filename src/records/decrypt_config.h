// The configurations of the two decryption commands: one exported CSV file, or a batch of them,
// with the CSV layout, the columns to decrypt and the key material. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

// One input and one output path with their own settings. The fields from `delimiter` on are
// repeated in DecryptCsvBatchConfig, so a change to one of them usually belongs in both records
// and both traits.
struct DecryptCsvConfig {
  std::string input_file_path;
  std::string output_file_path;
  // Text rather than a single character, so the type itself does not limit it to one byte.
  std::string delimiter;
  bool has_headers = false;
  std::vector<std::string> columns_to_decrypt;
  // These three are independent optionals: the record can hold any combination of them, and code
  // must test each one before use.
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;  // hex
  std::string encrypted_data_key;            // base64, as the key service issued it
  // May be left out of the request, unlike `encrypted_data_key`; the list is then empty.
  std::vector<std::string> encrypted_data_key_history;
};

// Keeping both paths in one record ties each output to its input, which two parallel lists could
// not guarantee.
struct DecryptFilePair {
  std::string input_file_path;
  std::string output_file_path;
};

// The layout, columns and key material apply to every pair in `files`, so a file with another
// delimiter or other columns needs a batch of its own.
struct DecryptCsvBatchConfig {
  std::vector<DecryptFilePair> files;
  std::string delimiter;
  bool has_headers = false;
  std::vector<std::string> columns_to_decrypt;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> password_hash;
  std::string encrypted_data_key;
  std::vector<std::string> encrypted_data_key_history;
};

}  // namespace kv::records

// The tuple order also fixes the positional form: `input_file_path` is element 0 and `client_id`
// element 6. Inserting an entry shifts all the later positions.
template <>
struct kv::rec::RecordTraits<kv::records::DecryptCsvConfig> {
  using R = kv::records::DecryptCsvConfig;
  static constexpr std::string_view name = "DecryptCsvConfig";
  // `client_id` takes none when a positional form ends just before it.
  static constexpr auto fields =
      std::make_tuple(req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path),
                      req("delimiter", &R::delimiter), req("has_headers", &R::has_headers),
                      req("columns_to_decrypt", &R::columns_to_decrypt), opt("id_token", &R::id_token),
                      opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
                      req("encrypted_data_key", &R::encrypted_data_key),
                      def("encrypted_data_key_history", &R::encrypted_data_key_history));
};
template <>
struct kv::rec::RecordTraits<kv::records::DecryptFilePair> {
  using R = kv::records::DecryptFilePair;
  static constexpr std::string_view name = "DecryptFilePair";
  static constexpr auto fields =
      std::make_tuple(req("input_file_path", &R::input_file_path), req("output_file_path", &R::output_file_path));
};
// `files` takes the place of the two paths, so each later field sits one position earlier than in
// the single-file form. Here `client_id` is element 5, and an array of five elements ends just
// before it.
template <>
struct kv::rec::RecordTraits<kv::records::DecryptCsvBatchConfig> {
  using R = kv::records::DecryptCsvBatchConfig;
  static constexpr std::string_view name = "DecryptCsvBatchConfig";
  static constexpr auto fields =
      std::make_tuple(req("files", &R::files), req("delimiter", &R::delimiter), req("has_headers", &R::has_headers),
                      req("columns_to_decrypt", &R::columns_to_decrypt), opt("id_token", &R::id_token),
                      opt("client_id", &R::client_id, true), opt("password_hash", &R::password_hash),
                      req("encrypted_data_key", &R::encrypted_data_key),
                      def("encrypted_data_key_history", &R::encrypted_data_key_history));
};
