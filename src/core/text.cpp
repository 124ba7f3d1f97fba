#include "core/text.hpp"

#include "core/white_space.hpp"

namespace qv {

std::string trim_ascii_space(std::string_view s) { return std::string(trim_ascii_space_view(s)); }

} // namespace qv
