// Unicode text rules shared by filters, placeholders, pseudonyms and generalisation: White_Space
// trimming and removal, full upper-case and default lower-case mapping. ASCII texts take a fast
// path; others go through ICU. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::protect {

bool is_ascii(std::string_view s);
// One code point of the Unicode White_Space property.
bool is_white_space(char32_t c);
// Leading and trailing White_Space removed (a view into `s`).
std::string_view trim_white_space(std::string_view s);
// Every White_Space character removed, wherever it stands.
std::string remove_whitespace(std::string_view s);
// Full Unicode upper-case mapping (one character may become several: ß → SS).
std::string to_upper_full(std::string_view s);
// Unicode default lower-case mapping.
std::string to_lower_default(std::string_view s);
// `remove_whitespace` then `to_upper_full`, in one pass for ASCII.
std::string squeeze_upper(std::string_view s);
// Number of code points of a UTF-8 text (invalid bytes count one each).
std::size_t count_chars(std::string_view s);
// Byte offset where each code point starts, plus a final entry for the end of the text.
std::vector<std::size_t> char_offsets(std::string_view s);

}  // namespace kv::protect
