// File names here are bytes and need not be UTF-8; the pages speak JSON, which is UTF-8 only.
// Every path text a page receives or sends goes through this one codec, so a name that is not
// UTF-8 reaches the pages as a valid string and comes back as the very bytes it was.
//
// The form: each byte that is not part of a valid UTF-8 character is written as the code point
// U+10FF00 + byte (U+10FF80 .. U+10FFFF, the end of the last private use plane). So that the
// form stays unambiguous, a real character of that range in a name is written the same way,
// byte by byte; every other character is written as it is. A path that is valid UTF-8 and
// holds none of those characters (all but crafted ones) is its own page form.
#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace qv {

inline constexpr char32_t kPageByteFirst = 0x10FF80, kPageByteLast = 0x10FFFF;

// The page form of a path's bytes: valid UTF-8 always.
std::string path_to_page(std::string_view bytes);
// The bytes of a path from its page form; the exact inverse of path_to_page. Text that is not
// a page form of anything (invalid UTF-8) is taken byte for byte.
std::string path_from_page(std::string_view text);
// Every string of a value (object keys too) in page form.
void paths_to_page(OrderedJson& value);

} // namespace qv
