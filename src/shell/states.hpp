// The window application's five managed states, created once at start-up in this order:
// LauncherState, LocalState, KlymeState, PanoramaState, FloatState.
#pragma once

#include "core/json.hpp"
#include "core/locked.hpp"

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

namespace conout {
    class ConsoleHandle; // an open console channel: fed and stopped through it
}
namespace local {
    class HostConnection; // the connection to the terminal host
    struct LocalSession; // one local session as this launcher knows it
}
namespace klyme {
    class CoachSession;
}

struct ConsoleKey {
    std::string kind = "console";
    std::string project;
    std::string session;
    auto operator<=>(const ConsoleKey&) const = default;
};

struct LauncherState {
    Locked<std::map<ConsoleKey, std::shared_ptr<conout::ConsoleHandle>>> consoles;
    Locked<std::set<std::string>> running; // projects whose launched app runs
    Locked<std::map<std::string, std::uint32_t>> pids; // project -> process id
    // project -> process ids of every launched instance still alive, oldest first. Taken before
    // running or pids (never the other way round) when a launch or an exit changes all three.
    Locked<std::map<std::string, std::vector<std::uint32_t>>> instances;
};

struct HostLink {
    Locked<std::string> last_error; // first 140 characters of the last failure
    Locked<std::shared_ptr<local::HostConnection>> stream; // null while not connected
};

// Ids of queued requests already taken. Bounded: when full, the oldest id is forgotten, so a
// re-delivered request that is still recent is never handled twice.
class SeenIds {
public:
    explicit SeenIds(std::size_t capacity = 500)
        : m_capacity(capacity)
    {
    }
    // true when the id was new.
    bool insert(const std::string& id)
    {
        if (!m_set.insert(id).second)
            return false;
        m_order.push_back(id);
        while (m_order.size() > m_capacity) {
            m_set.erase(m_order.front());
            m_order.pop_front();
        }
        return true;
    }
    bool contains(const std::string& id) const { return m_set.count(id) != 0; }
    std::size_t size() const { return m_order.size(); }

private:
    std::size_t m_capacity;
    std::deque<std::string> m_order;
    std::unordered_set<std::string> m_set;
};

struct LocalState {
    std::shared_ptr<HostLink> host = std::make_shared<HostLink>();
    Locked<std::map<std::string, std::shared_ptr<local::LocalSession>>> sessions;
    Locked<SeenIds> seen_requests;
    Locked<std::vector<std::string>> acks;
    Locked<std::string> client_id;
    Locked<std::string> owner_fp;
    Locked<std::string> host_version;
};

struct KlymeState {
    // One holder at a time; waiters are served in turn.
    Locked<std::map<std::string, std::shared_ptr<klyme::CoachSession>>> sessions;
    // The coaches' exit step is added once, with the first coach.
    std::once_flag exit_step_added;
};

// Where a window was before the panorama stretched it (physical pixels, outer frame).
struct SavedLayout {
    std::string label;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool decorated = true;
    bool framed = false; // the window manager had drawn a frame around it
};

struct PanoramaState {
    Locked<std::optional<SavedLayout>> saved_layout; // none at start; exists while panorama is on
};

// How a float window was last asked to look (logical pixels).
struct FloatSpec {
    std::string kind;
    std::string target;
    double width = 0;
    double height = 0;
};

struct FloatState {
    Locked<std::map<std::string, FloatSpec>> floats; // float label -> spec; only grows
    Locked<std::set<std::string>> watched; // target labels whose window carries the follow listener
};

} // namespace qv
