// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Removes ASCII white space (blank, tab, line feed, carriage return, form feed, vertical tab)
// from both ends.
std::string trim_ascii_space(std::string_view s);

} // namespace qv
