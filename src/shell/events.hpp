// Named events from the back end to every app window, delivered in the order emitted. Payloads
// keep their members in the order the emitter wrote them: pages and peers see that order.
#pragma once

#include "core/json.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class EventHub {
public:
    using Listener = std::function<void(const std::string& event, const OrderedJson& payload)>;

    // Returns an id for unsubscribe. Listeners are called on the emitting thread, in
    // subscription order; a listener must not block (window layers hop to their own thread).
    std::size_t subscribe(Listener listener);
    void unsubscribe(std::size_t id);

    // Thread-safe. Emissions from one thread reach each listener in order; emissions are
    // serialised so two threads never interleave inside one listener call.
    void emit(std::string_view event, const OrderedJson& payload);

private:
    std::mutex m_emit_mutex; // serialises delivery
    std::mutex m_mutex; // guards m_listeners
    std::vector<std::pair<std::size_t, Listener>> m_listeners;
    std::size_t m_next = 1;
};

} // namespace qv
