/*
 * Holds the small steps an export shares before its rows run and when it fails: refusing an
 * unsuitable input, planning output names, obtaining keys, and shaping errors, progress and debug
 * lines. Failures travel as values: a step returns an unexpected error, and failed_result turns an
 * ExportError into the record handed back. The key steps return bare strings instead, which the
 * caller still has to wrap, for example with `prefixed`. Key work goes through callables supplied
 * by the caller.
 */
#include "export/export_setup.h"

#include "env/staged_output.h"
#include "protect/output_columns.h"
#include "sources/file_kind.h"
#include "telemetry/log.h"

namespace kv::exporter::steps {

// Both row counts stay 0; a caller that wants to report partial progress sets them on the returned
// error.
ExportError failure(std::string message, std::string error) {
  return ExportError{std::move(message), std::move(error)};
}

// The message gets the prefix while the error stays bare: "Export failed: " with "disk full" gives
// the message "Export failed: disk full" and the error "disk full".
ExportError prefixed(const std::string& prefix, const std::string& error) { return failure(prefix + error, error); }

records::ExportResult failed_result(const std::string& output, ExportError failure) {
  records::ExportResult r;
  r.success = false;
  r.message = std::move(failure.message);
  r.error = std::move(failure.error);
  r.output_file_path = output;
  // total_rows_processed receives the rows written, whereas the rows processed go into
  // input_rows_processed.
  r.total_rows_processed = failure.rows_written;
  r.input_rows_processed = failure.rows_processed;
  return r;
}

void emit(const ProgressSink& progress, std::uint64_t current, std::uint64_t total, std::string status,
          double percentage) {
  // Calling an empty std::function would throw, so a missing sink makes this a no-op.
  if (!progress) return;
  records::ExportProgress p;
  p.current_row = current;
  p.total_rows = total;
  p.status = std::move(status);
  p.percentage = percentage;
  progress(p);
}

namespace {
std::size_t count_if_flag(std::span<const records::ColumnConfig> cols, bool records::ColumnConfig::*flag) {
  std::size_t n = 0;
  // Each flag adds 0 or 1, so a column that is both imported and pseudonymised counts in both
  // totals of the debug line.
  for (const auto& c : cols) n += c.*flag;
  return n;
}
}  // namespace

void column_debug_lines(std::span<const records::ColumnConfig> cols) {
  telemetry::debug_log([&] {
    return "📊 Columns: " + std::to_string(cols.size()) +
           " (import: " + std::to_string(count_if_flag(cols, &records::ColumnConfig::should_import)) +
           ", pseudonymize: " + std::to_string(count_if_flag(cols, &records::ColumnConfig::should_pseudonymize)) + ")";
  });
}

std::vector<records::RenamedColumn> plan_names(std::vector<records::ColumnConfig>& columns) {
  std::vector<records::RenamedColumn> out;
  for (auto& r : protect::plan_output_columns(columns)) {
    // Must come before the push_back, which moves the names out of `r`.
    telemetry::debug_log([&] { return "Column renamed to stay unique: " + r.from + " -> " + r.to; });
    out.push_back({std::move(r.from), std::move(r.to), std::move(r.reason)});
  }
  return out;
}

std::string flag_text(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "not set"; }

void password_debug_lines(const std::optional<std::string>& password_hash) {
  telemetry::debug_log([&] { return std::string("🔑 Password hash provided: ") + (password_hash ? "YES" : "NO"); });
  // Only the length is logged, not the hash. A hash that is present but empty reads as YES with 0
  // chars.
  if (password_hash)
    telemetry::debug_log([&] { return "🔑 Password hash length: " + std::to_string(password_hash->size()) + " chars"; });
}

std::expected<void, ExportError> refuse_input(const std::string& input, const std::string& output, env::Env& env,
                                              bool csv) {
  // Checked for every kind of source and before the CSV check, so an input that is its own output
  // is refused for that reason first.
  if (env::same_file(env, input, output)) {
    const std::string why(env::kOutputIsInput);
    return std::unexpected(failure(why, why));
  }
  if (csv)
    if (auto accepted = sources::check_csv_source(input, env); !accepted)
      return std::unexpected(failure(accepted.error(), accepted.error()));
  return {};
}

std::expected<protect::ExportEncryption, std::string> setup_encryption(
    const KeyServices& keys, const std::optional<std::string>& id_token,
    const std::optional<std::string>& password_hash, const std::optional<std::string>& encrypted_data_key,
    const std::optional<std::string>& client_id) {
  // An unset callable becomes an ordinary error here, because invoking it would throw. Errors from
  // this function already carry the "Encryption setup failed: " prefix.
  if (!keys.setup_encryption) return std::unexpected(std::string("Encryption setup failed: no key service"));
  protect::ExportKeyRequest req{id_token, password_hash, encrypted_data_key, client_id};
  auto r = keys.setup_encryption(req);
  if (!r) return std::unexpected("Encryption setup failed: " + r.error());
  return r;
}

std::expected<protect::Pseudonymiser, std::string> setup_pseudonymiser(
    const KeyServices& keys, std::span<const records::ColumnConfig> cols, const std::optional<std::string>& id_token,
    const std::optional<std::string>& client_id, const std::optional<std::string>& anonymise_key) {
  protect::PseudonymiserRequest req;
  req.id_token = id_token;
  req.client_id = client_id;
  req.anonymise_key = anonymise_key;
  // The three needs are worked out from the columns, so the service is told what this particular
  // export requires.
  req.needs_pseudonymisation_key = protect::needs_pseudonymisation_key(cols);
  req.needs_anonymise_key = protect::needs_anonymise_key(cols);
  req.needs_identifier_placeholders = protect::needs_identifier_placeholders(cols);
  // Unlike setup_encryption, errors are returned without a prefix, so any context has to be added
  // by the caller.
  if (!keys.prepare_pseudonymiser) return std::unexpected(std::string("no key service"));
  return keys.prepare_pseudonymiser(req);
}

}  // namespace kv::exporter::steps
