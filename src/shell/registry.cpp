#include "shell/registry.hpp"

#include "shell/command_table.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv {

CommandRegistry::CommandRegistry()
    : m_bodies(kCommandTable.size())
{
}

void CommandRegistry::attach(std::size_t row, CommandBody body) { m_bodies[row] = std::move(body); }

void CommandRegistry::add_untyped(std::string_view name, CommandBody body)
{
    int idx = find_command(name);
    if (idx < 0) {
        std::fprintf(stderr, "internal error: no command named %.*s in the command table\n",
            static_cast<int>(name.size()), name.data());
        std::abort();
    }
    attach(static_cast<std::size_t>(idx), std::move(body));
}

const CommandBody* CommandRegistry::body(std::size_t index) const
{
    if (index >= m_bodies.size() || !m_bodies[index])
        return nullptr;
    return &m_bodies[index];
}

bool CommandRegistry::has_body(std::string_view name) const
{
    int idx = find_command(name);
    return idx >= 0 && body(static_cast<std::size_t>(idx)) != nullptr;
}

void register_all_commands(CommandRegistry& r)
{
    register_shell_commands(r);
    register_platform_commands(r);
    register_console_commands(r);
    register_local_commands(r);
    register_install_commands(r);
    register_transfers_commands(r);
    register_files_commands(r);
    register_assistant_commands(r);
    register_voice_commands(r);
    register_klyme_commands(r);
}

} // namespace qv
