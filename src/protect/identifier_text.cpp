#include "protect/identifier_text.h"

#include "core/text.h"
#include "protect/text_rules.h"

namespace kv::protect {

void keep_ascii_alphanumerics(std::string& s) {
  // Every character is written and kept only if it is one: no branch per character.
  std::size_t n = 0;
  for (char c : s) {
    s[n] = c;
    n += (c >= '0' && c <= '9') | (c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z');
  }
  s.resize(n);
}

namespace {

// One leading "NHSNUMBER", "NHSNUM", "NHSNO" or "NHS" removed.
void strip_nhs_marker(std::string& s) {
  if (s.size() < 3 || s[0] != 'N') return;  // every marker starts "NHS"
  for (std::string_view marker : {"NHSNUMBER", "NHSNUM", "NHSNO", "NHS"})
    if (s.starts_with(marker)) {
      s.erase(0, marker.size());
      return;
    }
}

}  // namespace

void strip_nhs_number(std::string& s) {
  keep_ascii_alphanumerics(s);
  strip_nhs_marker(s);
}

void normalise_nhs_number_value_into(std::string& out, std::string_view t) {
  if (!text::is_ascii(t)) {
    squeeze_upper_into(out, t);
    strip_nhs_number(out);
    return;
  }
  // In ASCII no White_Space character is a letter or digit: removing White_Space, upper-casing and
  // keeping the letters and digits come down to one pass.
  out.resize_and_overwrite(t.size(), [&](char* o, std::size_t) {
    std::size_t n = 0;
    for (char c : t) {
      o[n] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      n += (c >= '0' && c <= '9') | (c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z');
    }
    return n;
  });
  strip_nhs_marker(out);
}

std::string normalise_patient_id(std::string_view t) { return squeeze_upper(t); }

std::string normalise_nhs_number_value(std::string_view t) {
  std::string out;
  normalise_nhs_number_value_into(out, t);
  return out;
}

bool nhs_number_is_valid(std::string_view v) {
  if (v.size() != 10) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    if (i < 9) sum += (10 - static_cast<int>(i)) * (v[i] - '0');
  }
  int r = sum % 11;
  if (r == 1) return false;
  int check = r == 0 ? 0 : 11 - r;
  return v[9] - '0' == check;
}

}  // namespace kv::protect
