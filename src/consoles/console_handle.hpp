// An open remote console as the console table holds it: the sending end of its outgoing
// message channel, the handle of its task, its closed-by-request flag and its pane size.
#pragma once

#include "core/locked.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qv::conout {

// One complete WebSocket message built by the console commands.
struct OutMessage {
    enum class Kind { Text, Close } kind = Kind::Text;
    std::string text;
};

// Unbounded first-in-first-out channel with one sending end (the console's handle) and one
// receiving end (its task). Queuing never blocks.
class Outbox {
public:
    // false when the receiving end is gone (the task has ended).
    bool send(OutMessage message);
    void drop_sender();
    void drop_receiver();

    // Receiving end.
    std::optional<OutMessage> try_pop();
    // true when every sender is gone and nothing is left to read.
    bool ended();
    // Called (from any thread) whenever a message arrives or the sender goes.
    void set_waker(std::function<void()> waker);

private:
    std::mutex m_mutex;
    std::deque<OutMessage> m_queue;
    bool m_sender_alive = true;
    bool m_receiver_alive = true;
    std::function<void()> m_waker;
};

struct PaneSize {
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

// The handle of a remote console task: aborting stops it at its next wait, after which it
// emits nothing more.
class TaskControl {
public:
    virtual ~TaskControl() = default;
    virtual void abort() = 0;
};

class ConsoleHandle {
public:
    ConsoleHandle(std::shared_ptr<Outbox> outbox, std::shared_ptr<TaskControl> task,
        std::shared_ptr<std::atomic<bool>> closed, std::shared_ptr<Locked<PaneSize>> size)
        : outbox(std::move(outbox))
        , task(std::move(task))
        , closed(std::move(closed))
        , size(std::move(size))
    {
    }
    // Releasing the handle drops the channel's sending end: the task then ends by itself.
    ~ConsoleHandle()
    {
        if (outbox)
            outbox->drop_sender();
    }
    ConsoleHandle(const ConsoleHandle&) = delete;
    ConsoleHandle& operator=(const ConsoleHandle&) = delete;

    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<TaskControl> task;
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<Locked<PaneSize>> size;
};

} // namespace qv::conout
