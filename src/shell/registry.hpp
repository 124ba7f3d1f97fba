// Bodies of the commands, attached by name to rows of the command table. A row without a body
// is answered "Command {} not found" like an unknown name.
#pragma once

#include "shell/call.hpp"

#include <functional>
#include <string_view>

namespace qv {

using CommandBody = std::function<CommandResult(Call&)>;

class CommandRegistry {
public:
    CommandRegistry();
    // Attaches the body of a declared command. Attaching to an undeclared name is a
    // programming fault and aborts with a message naming it.
    void add(std::string_view name, CommandBody body);
    const CommandBody* body(std::size_t index) const;
    bool has_body(std::string_view name) const;

private:
    std::vector<CommandBody> m_bodies;
};

// Each module attaches its own bodies; register_all_commands calls them all.
void register_shell_commands(CommandRegistry&);
void register_platform_commands(CommandRegistry&);
void register_console_commands(CommandRegistry&);
void register_local_commands(CommandRegistry&);
void register_install_commands(CommandRegistry&);
void register_transfers_commands(CommandRegistry&);
void register_files_commands(CommandRegistry&);
void register_assistant_commands(CommandRegistry&);
void register_voice_commands(CommandRegistry&);
void register_klyme_commands(CommandRegistry&);

void register_all_commands(CommandRegistry&);

} // namespace qv
