#include "shell/events.hpp"

#include <algorithm>

namespace qv {

std::size_t EventHub::subscribe(Listener listener)
{
    std::lock_guard lock(m_mutex);
    auto id = m_next++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void EventHub::unsubscribe(std::size_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto& p) { return p.first == id; });
}

void EventHub::emit(std::string_view event, const OrderedJson& payload)
{
    std::lock_guard order(m_emit_mutex);
    std::vector<std::pair<std::size_t, Listener>> copy;
    {
        std::lock_guard lock(m_mutex);
        copy = m_listeners;
    }
    std::string name(event);
    for (auto& [id, fn] : copy)
        fn(name, payload);
}

} // namespace qv
