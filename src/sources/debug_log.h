// Debug lines of the sources: built and sent only while enhanced logging is on, as one record
// under the general debug code with the text in the field `message`. Any thread.
#pragma once

#include <string>
#include <utility>

#include "telemetry/log.h"

namespace kv::sources {



// `make` builds the text; it runs only while enhanced logging is on.
template <class Make>
void debug_log(Make&& make) {
  if (!telemetry::enhanced_logging_active()) return;
  std::string text = std::forward<Make>(make)();
  telemetry::log_debug_message(std::move(text));
}

}  // namespace kv::sources
