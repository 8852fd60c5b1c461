// Helpers of the record tests: decode JSON text as a command argument (parsed value) or as a
// file or reply (text), and report "ok" or the failure message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record.h"

namespace kv::test {

template <class T>
std::string value_result(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "unparsable test input: " + v.error();
  auto r = rec::from_value<T>(*v);
  return r ? "ok" : r.error();
}

template <class T>
std::string text_result(std::string_view text) {
  auto r = rec::from_text<T>(text);
  return r ? "ok" : r.error();
}

template <class T>
T decoded(std::string_view text) {
  auto v = json::parse(text);
  auto r = rec::from_value<T>(*v);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

struct Case {
  const char* in;
  const char* out;
};

}  // namespace kv::test
