// The file operations' side of the journal of partial items (shell/pending_ops.hpp).
#pragma once

#include "shell/pending_ops.hpp"

#include <string>

namespace qv::files {

using qv::PendingOp;
using qv::stall_point;

// Run once at the window's start: for each journal whose operation is gone, removes the
// partial items it names that are still there (a partial folder with everything in it). Answers
// what was done, for the person, or an empty text when there was nothing to do.
std::string recover_pending_ops();

} // namespace qv::files
