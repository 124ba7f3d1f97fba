#include "os/programs.hpp"

#include "os/process.hpp"

#include <algorithm>
#include <cerrno>

namespace qv::os {

namespace {
    class SystemProgramRunner final : public ProgramRunner {
    public:
        Result<void> start(const std::vector<std::string>& argv, const std::string& cwd) override
        {
            ProcessSpec spec;
            spec.argv = argv;
            spec.cwd = cwd;
            spec.group = ProcessGroup::Session;
            // The program outlives the call; a thread of its own collects its exit status.
            TRY(start_detached(spec));
            return {};
        }

        Result<int> run(const std::vector<std::string>& argv) override
        {
            ProcessSpec spec;
            spec.argv = argv;
            auto child = TRY(spawn_process(spec));
            int status = wait_process(child.pid);
            return status == -1 ? -1 : exit_code_of(status);
        }
    };
}

std::shared_ptr<ProgramRunner> system_program_runner()
{
    static auto runner = std::make_shared<SystemProgramRunner>();
    return runner;
}

void RecordingProgramRunner::script_missing(const std::string& program)
{
    m_data.with([&](Data& d) { d.missing.push_back(program); });
}

void RecordingProgramRunner::script_exit_code(const std::string& program, int code)
{
    m_data.with([&](Data& d) { d.exit_codes[program] = code; });
}

Json RecordingProgramRunner::calls() const
{
    return m_data.with([](Data& d) { return d.calls; });
}

void RecordingProgramRunner::clear_calls()
{
    m_data.with([](Data& d) { d.calls = Json::array(); });
}

Result<void> RecordingProgramRunner::start(const std::vector<std::string>& argv, const std::string& cwd)
{
    return m_data.with([&](Data& d) -> Result<void> {
        d.calls.push_back({ { "call", "start" }, { "argv", argv }, { "cwd", cwd } });
        if (argv.empty() || std::count(d.missing.begin(), d.missing.end(), argv[0]))
            return fail_os(ENOENT);
        return {};
    });
}

Result<int> RecordingProgramRunner::run(const std::vector<std::string>& argv)
{
    return m_data.with([&](Data& d) -> Result<int> {
        d.calls.push_back({ { "call", "run" }, { "argv", argv } });
        if (argv.empty() || std::count(d.missing.begin(), d.missing.end(), argv[0]))
            return fail_os(ENOENT);
        auto it = d.exit_codes.find(argv[0]);
        return it == d.exit_codes.end() ? 0 : it->second;
    });
}

} // namespace qv::os
