// Calls that must never wait on a named pipe, tested without hanging the test when they do.
#pragma once

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace qvtest {

// Runs call on a thread of its own while the test keeps releasing any open of the named pipe
// at path that waits for a writer: it opens the pipe's writing end, which succeeds only while a
// reader has the pipe open, and closes it at once, so a waiting reader gets an empty pipe. A
// call that opens the pipe for a blocking read therefore ends, having read nothing, and its
// answer tells so; one that refuses the pipe never notices.
template <class Call> auto call_releasing_fifo(const std::string& path, Call call) -> decltype(call())
{
    std::optional<decltype(call())> answer;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        answer.emplace(call());
        done = true;
    });
    while (!done) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    return std::move(*answer);
}

} // namespace qvtest
