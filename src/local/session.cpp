#include "local/session.hpp"

#include "hostproto/protocol.hpp"

namespace qv::local {

Result<void> HostConnection::write_json_line(const Json& value)
{
    return hostproto::write_json_line(m_fd.get(), value);
}

} // namespace qv::local
