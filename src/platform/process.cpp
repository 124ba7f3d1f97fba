#include "platform/process.hpp"

#include "os/process.hpp"

#include <cerrno>

namespace qv::platform {

Result<ProcessOutput> run_captured(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
{
    if (argv.empty())
        return fail_os(EINVAL);
    os::ProcessSpec spec;
    spec.argv = argv;
    spec.env = env;
    auto captured = TRY(os::capture_output(std::move(spec)));
    return ProcessOutput { captured.exit_code(), std::move(captured.out), std::move(captured.err) };
}

} // namespace qv::platform
