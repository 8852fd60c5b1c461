/*
 * Turns JSON values into cell text: null becomes empty, strings lose their quotes.
 */
#include "sources/row_map.h"

namespace kv::sources {

std::string json_value_to_text(const json::Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.as_string();
  return json::to_string(v);
}

}  // namespace kv::sources
