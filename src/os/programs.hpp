// Starting outside programs for actions the person asks for (a terminal in a folder, the
// eject tool). Command bodies reach them through a ProgramRunner held by the application, so
// tests and the headless mode put a recorder in its place and nothing is really started.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/result.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv::os {

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Starts argv (argv[0] searched on PATH; arguments passed one by one, never through a
    // shell) in a session of its own, in cwd when it is not empty, with this process's
    // environment, and does not wait. Fails when the program cannot be started.
    virtual Result<void> start(const std::vector<std::string>& argv, const std::string& cwd) = 0;
    // Runs argv with no input and its output discarded, and waits for it: the exit code, or
    // 128 plus the signal that ended it.
    virtual Result<int> run(const std::vector<std::string>& argv) = 0;
};

// The real one: posix_spawn; started programs are reaped by a thread of their own.
std::shared_ptr<ProgramRunner> system_program_runner();

// Records every call instead of starting anything: {"call":"start","argv":[...],"cwd":"..."}
// or {"call":"run","argv":[...]}. A program may be scripted to be missing (start and run fail
// with ENOENT's text) or to end with a given exit code (0 otherwise).
class RecordingProgramRunner : public ProgramRunner {
public:
    void script_missing(const std::string& program);
    void script_exit_code(const std::string& program, int code);
    Json calls() const;
    void clear_calls();

    Result<void> start(const std::vector<std::string>& argv, const std::string& cwd) override;
    Result<int> run(const std::vector<std::string>& argv) override;

private:
    struct Data {
        Json calls = Json::array();
        std::map<std::string, int> exit_codes;
        std::vector<std::string> missing;
    };
    mutable Locked<Data> m_data;
};

} // namespace qv::os
