// What a test reads from a command it called through the dispatcher.
#pragma once

#include "shell/call.hpp"

#include <string>

namespace qv::test {

// The error text of a call that must fail; a success shows its value instead, so the failed
// check prints what came back.
inline std::string error_text(const CommandResult& r)
{
    return r ? "(succeeded with " + r->dump() + ")" : r.error().message;
}

} // namespace qv::test
