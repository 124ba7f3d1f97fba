#include "local/setup.hpp"

namespace qv::local {

void local_setup(App&) { }

} // namespace qv::local
