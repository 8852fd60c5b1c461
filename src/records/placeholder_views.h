// The placeholder settings as the settings commands answer them and as "identifier-placeholders.json"
// holds them: the answer of the settings query and the reader of the settings file's text.
// Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "records/identifier_placeholders.h"

namespace kv::records {

// Answer of the settings query: the settings in force, the built-in ones, where the file lives and
// the problem met when it was loaded.
struct PlaceholderSettingsResult {
  IdentifierPlaceholderSettings settings;
  IdentifierPlaceholderSettings defaults;
  std::optional<std::string> settings_path;
  std::optional<std::string> error;
};

// The settings file's text: messages end with " at line L column C".
inline rec::Decoded<IdentifierPlaceholderSettings> read_placeholder_settings_json(std::string_view text) {
  return rec::from_text<IdentifierPlaceholderSettings>(text);
}

}  // namespace kv::records

template <>
struct kv::rec::RecordTraits<kv::records::PlaceholderSettingsResult> {
  using R = kv::records::PlaceholderSettingsResult;
  static constexpr std::string_view name = "PlaceholderSettingsResult";
  static constexpr auto fields = std::make_tuple(req("settings", &R::settings), req("defaults", &R::defaults),
                                                 opt("settingsPath", &R::settings_path), opt("error", &R::error));
};
