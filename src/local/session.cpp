#include "local/session.hpp"

#include "hostproto/protocol.hpp"
#include "local/ops.hpp"
#include "shell/states.hpp"

namespace qv::local {

Result<void> HostConnection::write_json_line(const Json& value)
{
    return hostproto::write_json_line(m_fd.get(), value);
}

// Here rather than beside the other LocalState operations: the host-message handling uses them
// and is built without the rest of the bridge for fuzzing.
std::shared_ptr<LocalSession> find_local_session(LocalState& state, const std::string& sid)
{
    auto sessions = state.sessions.lock();
    auto it = sessions->find(sid);
    return it == sessions->end() ? nullptr : it->second;
}

std::string grey_note(std::string_view note) { return "\x1b[90m" + std::string(note) + "\x1b[0m\r\n"; }

} // namespace qv::local
