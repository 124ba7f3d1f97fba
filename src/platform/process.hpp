// Runs a program to completion with its output captured.
#pragma once

#include "core/result.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

struct ProcessOutput {
    int exit_code = -1; // -1 when ended by a signal
    std::string out;
    std::string err;
};

// Starts argv[0] found through PATH, standard input from /dev/null, standard output and error
// captured whole, the environment inherited with `env` set on top; waits without limit.
// Fails with the system's error text when the program cannot be started or waited for.
Result<ProcessOutput> run_captured(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env);

} // namespace qv::platform
