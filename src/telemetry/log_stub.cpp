// Until the sink lands: records go nowhere.
#include "telemetry/log.h"

namespace kv::telemetry {

void log_event(Level, std::string_view, Fields) {}
bool enhanced_logging_active() { return false; }

}  // namespace kv::telemetry
