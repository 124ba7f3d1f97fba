// A flood of local connections to a loopback listener, as a hostile local program makes it:
// threads that each keep one connection open, send a few bytes (or nothing) and connect again as
// soon as the listener drops them, so that its table of unfinished connections stays full and
// keeps turning over.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class LoopbackFlood {
public:
    // `opening(i)`: what thread i sends after each connect.
    LoopbackFlood(std::uint16_t port, int threads, std::function<std::string(int)> opening);
    ~LoopbackFlood();
    LoopbackFlood(const LoopbackFlood&) = delete;
    LoopbackFlood& operator=(const LoopbackFlood&) = delete;

    // Connections the listener has ended so far.
    int dropped() const { return m_dropped.load(); }
    // Waits (up to about a minute) until the listener has ended at least n; the count then.
    int wait_dropped(int n) const;
    // Ends every connection and thread.
    void stop();

private:
    struct Slot {
        std::mutex mutex;
        int fd = -1;
        bool stopped = false;
    };
    void run(std::uint16_t port, Slot& slot, const std::string& opening);

    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_dropped { 0 };
};

} // namespace qvtest
