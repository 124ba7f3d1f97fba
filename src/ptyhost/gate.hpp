// The terminal host's door: one thread accepts every connection and reads the first lines of all
// of them side by side, without waiting on any; a connection gets a thread of its own only once
// its first line carries the token.
//
// Connections that have not yet presented the token are bounded (kMaxUnauthenticated), so a
// local program cannot run the host out of descriptors; making room costs only such a
// connection, never one whose token line has come in: before one is ended, whatever it has sent
// is read and judged. The listener hands over a connection only once its first bytes have come
// (the kernel keeps a silent one to itself for a few seconds), so a launcher or hook client,
// which writes its whole token line at once after connecting, is judged the moment it is taken.
#pragma once

#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "ptyhost/host_state.hpp"

#include <deque>
#include <string>

namespace qv::ptyhost {

// A connection whose first line carried the token.
struct PresentedPeer {
    UniqueFd socket;
    Json hello; // the first line, an object
    std::string rest; // what the peer sent after its first line
};

class FirstLineGate {
public:
    // Takes over `listener` (bound and listening).
    FirstLineGate(int listener, std::string token, const HostTiming& timing);
    FirstLineGate(const FirstLineGate&) = delete;
    FirstLineGate& operator=(const FirstLineGate&) = delete;

    // Serves the door until a connection presents the token, and hands it over.
    PresentedPeer next();

private:
    struct Waiting {
        UniqueFd socket;
        std::string bytes;
        Clock::time_point deadline;
    };
    enum class Look { Waiting, Presented, Refused };

    // Reads what the peer has sent without waiting and judges its first line once it is in.
    Look look(Waiting& peer);
    Look judge(Waiting& peer, std::size_t line_end);
    void accept_newcomers(Clock::time_point now);
    // Ends one connection that has not presented the token: the oldest of those that have sent
    // nothing (else the oldest), unless its last look lets it in, which makes room as well.
    void make_room();

    UniqueFd m_listener;
    std::string m_token;
    HostTiming m_timing;
    std::deque<Waiting> m_waiting; // oldest first
    std::deque<PresentedPeer> m_presented;
    Clock::time_point m_accept_paused_until {};
};

} // namespace qv::ptyhost
