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

// Whether the detection recognises the column as an identifier that is a code, not a quantity:
// any kind but a date of birth.
bool is_code_column(std::string_view name, std::span<const std::string_view> samples);
// Whether a number's text starts with a zero followed by another digit ("007", "-01.5"); a lone
// "0" and "0." followed by digits have no leading zero.
bool has_leading_zero(std::string_view number_text);
// The rule that keeps a column of numbers as text, for the import's column types and the previews'
// alike: a value (trimmed) with a leading zero, or a code column (the first 50 non-blank values
// and the name tell). Its values are then written as they stand: "000123" never becomes 123.
bool numbers_stay_text(std::string_view name, std::span<const std::string_view> values);

// Ten digits (white space ignored) passing the NHS modulus-11 check.
bool is_valid_nhs_number(std::string_view text);

}  // namespace kv::sources
