#include "consoles/console_handle.hpp"

namespace qv::conout {

bool Outbox::send(OutMessage message)
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        if (!m_receiver_alive)
            return false;
        m_queue.push_back(std::move(message));
        waker = m_waker;
    }
    if (waker)
        waker();
    return true;
}

void Outbox::drop_sender()
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        m_sender_alive = false;
        waker = m_waker;
    }
    if (waker)
        waker();
}

void Outbox::drop_receiver()
{
    std::lock_guard lock(m_mutex);
    m_receiver_alive = false;
    m_queue.clear();
    m_waker = nullptr;
}

std::optional<OutMessage> Outbox::try_pop()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return std::nullopt;
    auto m = std::move(m_queue.front());
    m_queue.pop_front();
    return m;
}

bool Outbox::ended()
{
    std::lock_guard lock(m_mutex);
    return !m_sender_alive && m_queue.empty();
}

void Outbox::set_waker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

} // namespace qv::conout
