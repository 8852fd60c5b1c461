// Which columns hold identifiers: the rule the column editor proposes protections with, from a
// column's first 50 non-blank sample values (NHS numbers, e-mail addresses, National Insurance
// numbers, postcodes, telephone numbers) or, failing that, from its name (NHS number, date of
// birth, postcode, e-mail, telephone, NI number, patient identifiers such as an MRN, names,
// addresses). Pure; any thread.
#pragma once

#include <span>
#include <string_view>

namespace kv::sources {

enum class IdentifierKind { None, Nhs, Email, Ni, Postcode, Phone, Dob, PatientId, Name, Address };

IdentifierKind detect_identifier_column(std::string_view name, std::span<const std::string_view> samples);

// Ten digits (white space ignored) passing the NHS modulus-11 check.
bool is_valid_nhs_number(std::string_view text);

}  // namespace kv::sources
