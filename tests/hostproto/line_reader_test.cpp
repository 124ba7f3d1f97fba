#include "hostproto/protocol.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::hostproto;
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
TEST(LineReader, LinesAreCappedAndTheLimitIsOverall)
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
        LineReader r(p.a, 4096, LineReader::AtEnd::Error);
        auto line = r.next_line_within(5s);
        ASSERT_FALSE(line);
        EXPECT_TRUE(line.error().is(ErrorCode::TooLong));
        ::shutdown(p.a, SHUT_RDWR);
        w.join();
    }
    {
        Pair p;
        ASSERT_EQ(::send(p.b, "ok\n", 3, 0), 3);
        LineReader r(p.a, 4096, LineReader::AtEnd::Error);
        auto line = r.next_line_within(1s);
        ASSERT_TRUE(line && *line);
        EXPECT_EQ(**line, "ok");
    }
    {
        Pair p;
        std::atomic<bool> stop { false };
        std::thread w([&] {
            while (!stop && ::send(p.b, "x", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(40ms);
        });
        LineReader r(p.a, kMaxLineBytes, LineReader::AtEnd::Error);
        auto start = std::chrono::steady_clock::now();
        auto line = r.next_line_within(300ms);
        ASSERT_FALSE(line);
        EXPECT_TRUE(line.error().is(ErrorCode::TimedOut));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        stop = true;
        w.join();
    }
}

// The launcher's side treats a peer that hangs up in the middle of a line as a failure; the
// host's side reads those bytes as a last line.
TEST(LineReader, BytesAfterTheLastNewlineAtTheEnd)
{
    for (auto at_end : { LineReader::AtEnd::LastLine, LineReader::AtEnd::Error }) {
        Pair p;
        ASSERT_EQ(::send(p.b, "one\ntw", 6, 0), 6);
        ::shutdown(p.b, SHUT_WR);
        LineReader r(p.a, 4096, at_end);
        EXPECT_EQ(**r.next_line(), "one");
        auto last = r.next_line();
        if (at_end == LineReader::AtEnd::LastLine) {
            ASSERT_TRUE(last && *last);
            EXPECT_EQ(**last, "tw");
        } else {
            EXPECT_FALSE(last);
        }
    }
}
