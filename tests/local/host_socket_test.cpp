#include "local/host_socket.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv::local;
using namespace std::chrono_literals;

namespace {
struct Pair {
    int a = -1, b = -1;
    Pair()
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        a = sv[0];
        b = sv[1];
    }
    ~Pair()
    {
        ::close(a);
        ::close(b);
    }
};
}

// A peer that never sends a newline cannot grow the line without bound, and bytes trickling
// in do not push the hello deadline further out.
TEST(HostSocket, LinesAreCappedAndTheLimitIsOverall)
{
    {
        Pair p;
        std::string chunk(1000, 'x');
        std::thread w([&] {
            for (int i = 0; i < 10; ++i)
                if (::send(p.b, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0)
                    break;
            ::send(p.b, "\n", 1, MSG_NOSIGNAL);
        });
        LineReader r(p.a, 4096);
        std::string line;
        EXPECT_EQ(r.read_line(line, 5s), LineReader::Status::Error);
        ::shutdown(p.a, SHUT_RDWR);
        w.join();
    }
    {
        Pair p;
        ASSERT_EQ(::send(p.b, "ok\n", 3, 0), 3);
        LineReader r(p.a, 4096);
        std::string line;
        EXPECT_EQ(r.read_line(line, 1s), LineReader::Status::Line);
        EXPECT_EQ(line, "ok");
    }
    {
        Pair p;
        std::atomic<bool> stop { false };
        std::thread w([&] {
            while (!stop && ::send(p.b, "x", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(40ms);
        });
        LineReader r(p.a);
        std::string line;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(r.read_line(line, 300ms), LineReader::Status::TimedOut);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        stop = true;
        w.join();
    }
}
