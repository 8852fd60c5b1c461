// Normalisers of identifier values and placeholders: what makes '412 345 6782', 'nhs no 4123456782'
// and '4123456782 ' one identifier. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kv::protect {

// Keeps ASCII digits and letters only, in order, in place.
void keep_ascii_alphanumerics(std::string& s);
// keep_ascii_alphanumerics, then one leading "NHSNUMBER", "NHSNUM", "NHSNO" or "NHS" removed, in place.
void strip_nhs_number(std::string& s);
// Every White_Space character removed, then full upper-case mapping.
std::string normalise_patient_id(std::string_view t);
// strip_nhs_number of normalise_patient_id.
std::string normalise_nhs_number_value(std::string_view t);
// The same written over `out`, which keeps its buffer.
void normalise_nhs_number_value_into(std::string& out, std::string_view t);

// Ten ASCII digits passing the NHS modulus-11 check.
bool nhs_number_is_valid(std::string_view v);

}  // namespace kv::protect
