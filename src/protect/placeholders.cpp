/*
 * Turns lists of placeholder identifiers into normalised lists for matching, and keeps the user's
 * own lists in a JSON file. Settings exist in two forms: the cleaned one keeps the text as typed,
 * trimmed, for saving and display; the compiled one holds normalised keys. The store's load() must
 * run before set(), because it supplies the path and environment that set() writes through. After
 * that, get() serves the settings with any load error, and current() compiles them for use. State,
 * settings, error and path change together under one lock.
 */
#include "protect/placeholders.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/os_error.h"
#include "core/text.h"
#include "core/utf8.h"
#include "crypto/cell_cipher.h"
#include "env/atomic_write.h"
#include "protect/identifier_text.h"
#include "protect/text_rules.h"
#include "telemetry/log.h"

namespace kv::protect {

using records::AnonPattern;
using records::CompiledIdentifierPlaceholders;
using records::CompiledPlaceholders;
using records::IdentifierPlaceholderSettings;
using records::PatternPlaceholders;

namespace {

constexpr std::string_view kFileName = "identifier-placeholders.json";

// Normalises each value with the function for its identifier kind, then drops empty results and
// repeats, keeping the first occurrence. The linear search for repeats makes the cost grow with
// the square of the list length.
CompiledPlaceholders compile_kind(const PatternPlaceholders& p, std::string (*normalise)(std::string_view)) {
  CompiledPlaceholders out;
  out.rule = p.repeated_character_rule;
  for (const auto& v : p.values) {
    std::string n = normalise(v);
    if (n.empty()) continue;
    bool seen = false;
    for (const auto& x : out.values) seen = seen || x == n;
    if (!seen) out.values.push_back(std::move(n));
  }
  return out;
}

// Compares by normalised key but stores the trimmed original, so two spellings with the same key
// leave only the first one, as the user typed it.
PatternPlaceholders clean_kind(const PatternPlaceholders& p, std::string (*normalise)(std::string_view)) {
  PatternPlaceholders out;
  out.repeated_character_rule = p.repeated_character_rule;
  std::vector<std::string> keys;
  for (const auto& v : p.values) {
    std::string trimmed(text::trim(v));
    std::string key = normalise(trimmed);
    if (key.empty()) continue;
    bool seen = false;
    for (const auto& k : keys) seen = seen || k == key;
    if (seen) continue;
    keys.push_back(std::move(key));
    out.values.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace

PatternPlaceholders default_nhs_number_placeholders() { return records::builtin_nhs_number_placeholders(); }

PatternPlaceholders default_patient_id_placeholders() { return records::builtin_patient_id_placeholders(); }

IdentifierPlaceholderSettings default_identifier_placeholder_settings() {
  return {default_nhs_number_placeholders(), default_patient_id_placeholders()};
}

CompiledIdentifierPlaceholders compile_identifier_placeholders(const IdentifierPlaceholderSettings& s) {
  return {compile_kind(s.nhs_number, normalise_nhs_number_value), compile_kind(s.patient_id, normalise_patient_id)};
}

CompiledIdentifierPlaceholders default_identifier_placeholders() {
  // Compiled once, on the first call; initialisation of a local static is thread-safe. Callers
  // receive a copy.
  static const CompiledIdentifierPlaceholders d =
      compile_identifier_placeholders(default_identifier_placeholder_settings());
  return d;
}

IdentifierPlaceholderSettings clean_placeholder_settings(const IdentifierPlaceholderSettings& s) {
  return {clean_kind(s.nhs_number, normalise_nhs_number_value), clean_kind(s.patient_id, normalise_patient_id)};
}

// A list that is present but empty is returned empty; the two defaults apply only when the options
// or the list are absent.
std::vector<std::string> column_placeholder_values(const std::optional<records::AnonOptions>& options) {
  if (options && options->null_placeholders) return *options->null_placeholders;
  return {"0000000000", "9999999999"};
}

// Gives nothing for a column that is not protected or has another pattern. Otherwise a descriptor
// comes back even if it ends up with no values and no rule.
std::optional<PlaceholderDescriptor> identifier_placeholder_rule(const records::ColumnConfig& c,
                                                                 const CompiledIdentifierPlaceholders& lists) {
  if (!c.should_pseudonymize && !c.should_anonymize) return std::nullopt;
  const CompiledPlaceholders* kind;
  std::string (*normalise)(std::string_view);
  const char* label;
  if (c.anon_pattern == AnonPattern::NhsNumber) {
    kind = &lists.nhs_number;
    normalise = normalise_nhs_number_value;
    label = "same-digit";
  } else if (c.anon_pattern == AnonPattern::PatientId) {
    kind = &lists.patient_id;
    normalise = normalise_patient_id;
    label = "repeated-character";
  } else {
    return std::nullopt;
  }
  // Only an explicit false turns the shared list and its rule off; the column's own placeholders
  // are added either way.
  const bool applies = !c.anon_options || c.anon_options->apply_pattern_placeholders != false;
  PlaceholderDescriptor d;
  if (applies) d.values = kind->values;
  if (c.anon_options && c.anon_options->null_placeholders)
    for (const auto& p : *c.anon_options->null_placeholders) {
      // The shared values are already normalised, so the column's own must go through the same
      // function before the two can be compared for repeats.
      std::string n = normalise(p);
      if (n.empty()) continue;
      bool seen = false;
      for (const auto& x : d.values) seen = seen || x == n;
      if (!seen) d.values.push_back(std::move(n));
    }
  if (applies && kind->rule) d.rule = label;
  return d;
}

// ---------------------------------------------------------------- store

void IdentifierPlaceholderStore::load(const std::filesystem::path& config_dir, env::Env& env) {
  std::filesystem::path path = config_dir / kFileName;
  State state = State::Loaded;
  IdentifierPlaceholderSettings settings = default_identifier_placeholder_settings();
  std::string error;
  auto text = env::read_settings_file(env, path);
  if (!text) {
    // A missing file is the normal first-run case: the state stays Loaded with the built-in
    // defaults. Any other read error counts as a failed load.
    if (text.error().code != ENOENT) {
      state = State::LoadFailed;
      error = path.string() + " could not be opened: " + text.error().text;
    }
  } else if (!utf8::check(*text)) {
    state = State::LoadFailed;
    error = path.string() + " could not be opened: stream did not contain valid UTF-8";
  } else if (auto read = records::read_placeholder_settings_json(*text); !read) {
    state = State::LoadFailed;
    error = path.string() + " could not be read: " + read.error() + ". Fix or delete it in Settings.";
  } else {
    settings = std::move(*read);
  }
  if (state == State::LoadFailed)
    telemetry::log_event(telemetry::Level::Warn, "identifier_placeholders_invalid", {{"error", error}});
  // Everything is worked out in locals first, so readers see either the old set of fields or the
  // new one. The path is stored even after a failed load, which lets set() replace a broken file.
  std::unique_lock lk(mu_);
  state_ = state;
  settings_ = std::move(settings);
  error_ = std::move(error);
  path_ = std::move(path);
  // Only the address is kept, so the environment must outlive the store.
  env_ = &env;
}

records::PlaceholderSettingsResult IdentifierPlaceholderStore::get() const {
  records::PlaceholderSettingsResult r;
  r.defaults = default_identifier_placeholder_settings();
  std::shared_lock lk(mu_);
  // After a failed load the defaults are shown next to the error, whereas current() refuses to
  // hand out lists in that state.
  r.settings = state_ == State::Loaded ? settings_ : r.defaults;
  if (state_ == State::LoadFailed) r.error = error_;
  if (path_) r.settings_path = path_->string();
  return r;
}

std::expected<IdentifierPlaceholderSettings, std::string> IdentifierPlaceholderStore::set(
    const IdentifierPlaceholderSettings& s) {
  IdentifierPlaceholderSettings cleaned = clean_placeholder_settings(s);
  std::optional<std::filesystem::path> path;
  env::Env* env_used = nullptr;
  {
    std::shared_lock lk(mu_);
    path = path_;
    env_used = env_;
  }
  // The path and the environment pointer are set together in load(), so a present path also means
  // a usable pointer.
  if (!path) return std::unexpected(std::string("Cannot work out where to save settings on this machine."));
  env::Env& env = *env_used;
  std::filesystem::path dir = path->parent_path();
  if (auto made = env.create_private_directories(dir); !made)
    return std::unexpected("Could not create " + dir.string() + ": " + made.error().text());
  std::filesystem::path tmp = *path;
  // Gives "identifier-placeholders.json.tmp" in the same folder as the target.
  tmp.replace_extension("json.tmp");
  env::ReplaceOptions options;
  options.temp = tmp;
  options.new_file_mode = 0644;
  options.keep_temp_after_failed_rename = true;  // it holds the settings the user just saved
  if (auto w = env::replace_file(env, *path, rec::to_pretty_json(cleaned), options); !w) {
    // A failed rename is reported against the settings file; a failure in an earlier step is
    // reported against the temporary file.
    const bool renaming = w.error().step == env::ReplaceError::Step::Rename;
    return std::unexpected("Could not save " + (renaming ? path->string() : tmp.string()) + ": " + w.error().text());
  }
  {
    // Memory changes only after the file was replaced, so a failed save leaves the previous
    // settings in force. A successful one also ends an earlier failed-load state.
    std::unique_lock lk(mu_);
    state_ = State::Loaded;
    settings_ = cleaned;
    error_.clear();
  }
  telemetry::log_event(telemetry::Level::Info, "identifier_placeholders_saved",
                       {{"nhs_number", std::to_string(cleaned.nhs_number.values.size())},
                        {"patient_id", std::to_string(cleaned.patient_id.values.size())}});
  return cleaned;
}

// Compiles the lists anew on each call in the Loaded state, under the shared lock. A failed load
// is an error here, so that work does not go on with defaults in place of the user's lists.
std::expected<CompiledIdentifierPlaceholders, std::string> IdentifierPlaceholderStore::current() const {
  std::shared_lock lk(mu_);
  switch (state_) {
    case State::NotLoaded:
      return default_identifier_placeholders();
    case State::LoadFailed:
      return std::unexpected("Identifier placeholder settings: " + error_);
    case State::Loaded:
      break;
  }
  return compile_identifier_placeholders(settings_);
}

}  // namespace kv::protect
