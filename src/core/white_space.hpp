// Trimming by the Unicode White_Space property (not just ASCII blanks), for text a person typed.
#pragma once

#include <string_view>

namespace qv {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// s without leading and trailing White_Space characters. Invalid UTF-8 is never trimmed.
std::string_view trim_white_space(std::string_view s);

} // namespace qv
