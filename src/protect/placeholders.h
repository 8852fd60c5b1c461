// Identifier placeholder lists: the built-in entries, their compiled (normalised, duplicate-free)
// form, the per-column placeholder descriptor of the archive schema, and the store of the user's
// settings behind one read/write lock (never held during file operations; the program's services
// hold its one store).
// The store may be used from any thread; the settings commands run on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "env/env.h"
#include "records/column_config.h"
#include "records/identifier_placeholders.h"
#include "records/placeholder_views.h"

namespace kv::protect {

records::PatternPlaceholders default_nhs_number_placeholders();
records::PatternPlaceholders default_patient_id_placeholders();
records::IdentifierPlaceholderSettings default_identifier_placeholder_settings();

records::CompiledIdentifierPlaceholders compile_identifier_placeholders(
    const records::IdentifierPlaceholderSettings& s);
records::CompiledIdentifierPlaceholders default_identifier_placeholders();

// The column's nullPlaceholders as given, or "0000000000" and "9999999999".
std::vector<std::string> column_placeholder_values(const std::optional<records::AnonOptions>& options);

struct PlaceholderDescriptor {
  std::vector<std::string> values;
  std::optional<std::string> rule;  // "same-digit" or "repeated-character"
};
std::optional<PlaceholderDescriptor> identifier_placeholder_rule(const records::ColumnConfig& column,
                                                                 const records::CompiledIdentifierPlaceholders& lists);

// Trimmed values kept in order, a value dropped when its normalised key is empty or already seen.
records::IdentifierPlaceholderSettings clean_placeholder_settings(const records::IdentifierPlaceholderSettings& s);

class IdentifierPlaceholderStore {
 public:
  // Reads "identifier-placeholders.json" from the configuration folder; never fails (a broken
  // file is kept as the failure message and logged).
  void load(const std::filesystem::path& config_dir, env::Env& env);
  records::PlaceholderSettingsResult get() const;
  std::expected<records::IdentifierPlaceholderSettings, std::string> set(
      const records::IdentifierPlaceholderSettings& s);
  std::expected<records::CompiledIdentifierPlaceholders, std::string> current() const;

 private:
  enum class State { NotLoaded, Loaded, LoadFailed };
  mutable std::shared_mutex mu_;
  std::optional<std::filesystem::path> path_;
  State state_ = State::NotLoaded;
  records::IdentifierPlaceholderSettings settings_{};
  std::string error_;
  env::Env* env_ = nullptr;  // where `path_` is, from `load`
};

}  // namespace kv::protect
