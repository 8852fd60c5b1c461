#include "records/app_config.h"

namespace kv::records {

rec::Decoded<AppConfig> read_app_config_json(std::string_view text) { return rec::from_text<AppConfig>(text); }

rec::Decoded<AppConfig> deserialize_app_config_value(const json::Value& value) {
  return rec::from_value<AppConfig>(value);
}

std::string serialize_app_config(const AppConfig& config) { return rec::to_json(config); }

std::string serialize_app_config_pretty(const AppConfig& config) { return rec::to_pretty_json(config); }

}  // namespace kv::records
