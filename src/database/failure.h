// Why a database command failed, told twice: the text for the page and "app.log" (whole; it can
// quote the values a statement failed on), and the kinds that telemetry carries instead: the stage
// it failed at and the engine's own code. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/log.h"

namespace kv::database {

// Stages of a database command.
inline constexpr std::string_view kStageConnect = "connect";  // opening the session
inline constexpr std::string_view kStageCheck = "check";      // the request refused before its statement was sent
inline constexpr std::string_view kStageQuery = "query";      // the statement failed to start
inline constexpr std::string_view kStageRead = "read";        // reading its rows failed
inline constexpr std::string_view kStageLimit = "limit";      // the time limit ran out

struct CommandError {
  std::string text;
  std::string_view stage = kStageCheck;
  std::string code;  // SQLSTATE, error number or result code; empty when the engine gave none
};

// Records `event` at level warn with `fields` and the failure's kinds: `reason` (the reason word
// of its text), `stage` and `error_code`. The text goes under the field that stays in "app.log".
void log_db_failure(std::string_view event, telemetry::Fields fields, const CommandError& failure);

}  // namespace kv::database
