/*
 * Appends the failure's kinds after the caller's own fields and sends them as one warn event; the
 * reason is the word classify_db_error derives from the text.
 */
#include "database/failure.h"

#include "database/sql_text.h"

namespace kv::database {

void log_db_failure(std::string_view event, telemetry::Fields fields, const CommandError& failure) {
  fields.emplace_back("reason", std::string(classify_db_error(failure.text)));
  fields.emplace_back("stage", std::string(failure.stage));
  fields.emplace_back("error_code", failure.code);
  fields.emplace_back(std::string(telemetry::kLocalOnlyField), failure.text);
  telemetry::log_event(telemetry::Level::Warn, event, std::move(fields));
}

}  // namespace kv::database
