// Small helpers shared by command bodies.
#pragma once

#include "core/result.hpp"
#include "shell/call.hpp"

#include <exception>
#include <string>
#include <utility>

namespace qv {

// Runs a body's work; a task that ends abnormally is reported as "the {what} thread died: {cause}".
template <class F> CommandResult guarded(const char* what, F&& fn)
{
    try {
        return std::forward<F>(fn)();
    } catch (const std::exception& e) {
        return fail(std::string("the ") + what + " thread died: " + e.what());
    } catch (...) {
        return fail(std::string("the ") + what + " thread died: unknown error");
    }
}

// Null for a success without a value, the error otherwise.
inline CommandResult null_or(Result<void> r)
{
    if (!r)
        return tl::unexpected(r.error());
    return nullptr;
}

} // namespace qv
