// The set-up and results shared by the export's steps: failed results, progress events, debug
// lines, the refusal of an input that is the output, the output-column rename plan, and the
// encryption and pseudonymiser set-up through the key services. Any thread; no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "env/env.h"
#include "export/export_types.h"
#include "records/column_config.h"
#include "records/task_results.h"

namespace kv::exporter::steps {

// A failure with its message and error.
ExportError failure(std::string message, std::string error);
// A failure whose message is `prefix` followed by the error.
ExportError prefixed(const std::string& prefix, const std::string& error);
// The result record of a failed export of `output`.
records::ExportResult failed_result(const std::string& output, ExportError failure);

// One "export-progress" event, when there is a sink.
void emit(const ProgressSink& progress, std::uint64_t current, std::uint64_t total, std::string status,
          double percentage);

// "📊 Columns: {} (import: {}, pseudonymize: {})" while enhanced logging is on.
void column_debug_lines(std::span<const records::ColumnConfig> cols);

// Gives renamed columns free output names; the renames, each logged.
std::vector<records::RenamedColumn> plan_names(std::vector<records::ColumnConfig>& columns);

// "true", "false" or "not set".
std::string flag_text(const std::optional<bool>& b);
// "🔑 Password hash provided: YES/NO" and its length, while enhanced logging is on.
void password_debug_lines(const std::optional<std::string>& password_hash);

// An input the export must not read: its own output (whose replacement would destroy it, or an
// append that would feed on itself), or for a CSV source a file that is not text.
std::expected<void, ExportError> refuse_input(const std::string& input, const std::string& output, env::Env& env,
                                              bool csv);

std::expected<protect::ExportEncryption, std::string> setup_encryption(
    const KeyServices& keys, const std::optional<std::string>& id_token,
    const std::optional<std::string>& password_hash, const std::optional<std::string>& encrypted_data_key,
    const std::optional<std::string>& client_id);
std::expected<protect::Pseudonymiser, std::string> setup_pseudonymiser(const KeyServices& keys,
                                                                       std::span<const records::ColumnConfig> cols,
                                                                       const std::optional<std::string>& id_token,
                                                                       const std::optional<std::string>& client_id,
                                                                       const std::optional<std::string>& anonymise_key);

}  // namespace kv::exporter::steps
