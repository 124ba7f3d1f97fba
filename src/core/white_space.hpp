// Trimming: by the Unicode White_Space property for text a person typed, by ASCII white space
// for protocol and file text.
#pragma once

#include <string_view>

namespace qv {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// s without leading and trailing White_Space characters. Invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view s);
// s without leading and trailing ASCII white space (blank, tab, line feed, carriage return,
// form feed, vertical tab).
std::string_view trim_ascii_space_view(std::string_view s);

} // namespace qv
