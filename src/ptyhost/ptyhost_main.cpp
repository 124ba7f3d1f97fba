#include "ptyhost/ptyhost_main.hpp"

#include <cstdlib>

namespace qv::ptyhost {

void ptyhost_main(const std::string&) { std::exit(1); }

} // namespace qv::ptyhost
