// Runs a program to its end with given arguments, extra environment and standard input, and
// collects what it wrote.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct ProcessResult {
    int exit_code = -1; // -1 when it was killed (signal or time limit)
    std::string out;
    std::string err;
};

struct ProcessSpec {
    std::vector<std::string> argv; // argv[0] is the program path
    // Variables to set (a value) or remove (nullopt) on top of the test's own environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdin_data;
    std::chrono::milliseconds timeout { 30'000 };
};

ProcessResult run_process(const ProcessSpec& spec);

} // namespace qv::test
