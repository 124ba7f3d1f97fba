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
        std::jthread w([&] {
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
        std::jthread w([&] {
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

// Output frames among JSON lines: many in one write or split at every byte, each taken apart
// exactly (line feeds and frame marks inside the text included); the same messages as "data"
// lines for a launcher that reads lines only.
TEST(LineReader, OutputFramesAmongLines)
{
    struct Item {
        bool frame;
        std::string a, b; // a line; or a frame's sid and text
    };
    std::vector<Item> items {
        { true, "s1", "hello\r\n" },
        { false, R"({"sid":"s1","type":"gone"})", "" },
        { true, "s-2", "line\nfeed \x1e mark {\"x\":1}\n" },
        { true, "", "" },
        { true, "s1", "\xE2\x82\xAC and \xF0\x9F\x98\x80" },
        { false, "", "" },
        { true, "s1", std::string(20000, 'z') },
    };
    std::string stream;
    std::string frames_only, as_lines;
    for (auto& it : items) {
        if (it.frame) {
            append_data_frame(stream, it.a, it.b);
            append_data_frame(frames_only, it.a, it.b);
            as_lines += data_line(it.a, it.b);
        } else {
            stream += it.a + "\n";
        }
    }
    EXPECT_EQ(frames_as_lines(frames_only), as_lines);

    auto read_all = [&](bool byte_by_byte) {
        Pair p;
        std::jthread w([&] {
            if (!byte_by_byte) {
                (void)write_all(p.b, stream);
            } else {
                for (char c : stream) {
                    if (::send(p.b, &c, 1, MSG_NOSIGNAL) != 1)
                        break;
                }
            }
            ::shutdown(p.b, SHUT_WR);
        });
        LineReader r(p.a, kMaxLineBytes, LineReader::AtEnd::Error);
        for (auto& it : items) {
            auto m = r.next_message();
            ASSERT_TRUE(m && *m) << (m ? "end" : m.error().message);
            EXPECT_EQ((*m)->frame, it.frame);
            if (it.frame) {
                EXPECT_EQ((*m)->sid, it.a);
                EXPECT_EQ((*m)->data, it.b);
            } else {
                EXPECT_EQ((*m)->line, it.a);
            }
        }
        auto end = r.next_message();
        ASSERT_TRUE(end);
        EXPECT_FALSE(*end);
        w.join();
    };
    read_all(false);
    read_all(true);

    // Broken frames are read errors: another kind, a part that is not UTF-8, more than the line
    // cap, or a peer that hangs up inside one.
    std::string bad_kind = "\x1e"
                           "x"
        + std::string(8, '\0');
    std::string not_utf8;
    append_data_frame(not_utf8, "s", "\xff");
    std::string too_long;
    append_data_frame(too_long, "s", std::string(5000, 'y'));
    std::string cut;
    append_data_frame(cut, "s", "unfinished");
    cut.pop_back();
    for (const auto& [bytes, code] : std::vector<std::pair<std::string, ErrorCode>> { { bad_kind, ErrorCode::None },
             { not_utf8, ErrorCode::InvalidUtf8 }, { too_long, ErrorCode::TooLong }, { cut, ErrorCode::None },
             { cut.substr(0, 5), ErrorCode::None } }) {
        Pair p;
        ASSERT_EQ(write_all(p.b, "{\"ok\":1}\n" + bytes).has_value(), true);
        ::shutdown(p.b, SHUT_WR);
        LineReader r(p.a, 4096, LineReader::AtEnd::Error);
        auto first = r.next_message();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->line, "{\"ok\":1}");
        auto m = r.next_message();
        ASSERT_FALSE(m) << bytes.size();
        EXPECT_TRUE(m.error().is(code)) << m.error().message;
    }
}
