/*
 * Converts the application configuration between JSON text and AppConfig, leaving the field rules
 * to RecordTraits.
 */
#include "records/app_config.h"

namespace kv::records {

rec::Decoded<AppConfig> read_app_config_json(std::string_view text) { return rec::from_text<AppConfig>(text); }

std::string serialize_app_config_pretty(const AppConfig& config) { return rec::to_pretty_json(config); }

}  // namespace kv::records
