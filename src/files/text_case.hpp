// Case folding of UTF-8 texts, the way names and document texts are compared.
#pragma once

#include <string>
#include <string_view>

namespace qv::files {

// The Unicode default lower-case mapping of valid UTF-8 (ASCII handled without allocation
// tricks; anything else through GLib).
std::string lower_text(std::string_view s);
// Lower-cases ASCII letters in place and reports whether the text was all ASCII.
bool lower_ascii_in_place(std::string& s);

} // namespace qv::files
