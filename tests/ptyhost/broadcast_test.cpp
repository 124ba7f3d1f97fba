// The host's broadcast of messages to launcher connections, in process over socket pairs: every
// launcher gets every message in one order, output as frames or as lines as it asked, and a
// launcher that does not read holds up no broadcast.
#include "hostproto/protocol.hpp"
#include "ptyhost/host.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::hostproto;
using namespace qv::ptyhost;

namespace {

// What a launcher read, one entry per message: "sid:text" for output, the line otherwise.
std::vector<std::string> read_until_end(int fd, bool expect_frames)
{
    std::vector<std::string> got;
    LineReader r(fd, kMaxLineBytes, LineReader::AtEnd::Error);
    for (;;) {
        auto m = r.next_message();
        if (!m || !*m)
            break;
        if ((*m)->frame) {
            EXPECT_TRUE(expect_frames);
            got.push_back(std::string((*m)->sid) + ":" + std::string((*m)->data));
            continue;
        }
        DataLine d;
        if (read_data_line((*m)->line, d)) {
            EXPECT_FALSE(expect_frames) << "output came as a line to a launcher that reads frames";
            got.push_back(d.sid + ":" + d.data);
        } else {
            got.push_back((*m)->line);
        }
    }
    return got;
}

} // namespace

TEST(Broadcast, EveryLauncherGetsEveryMessageInOneOrderInItsOwnForm)
{
    PtyHostState state;
    int framed[2], lines[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, framed), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lines), 0);
    // Small socket buffers, and nobody reads until every broadcast has returned: most of the
    // output has to wait for the writer threads.
    int small = 4096;
    for (int fd : { framed[0], lines[0] })
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    for (int fd : { framed[1], lines[1] })
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto hello = [] { return Json { { "type", "hello" } }; };
    auto id_framed = ptyhost_add_launcher(state, framed[0], true, hello);
    auto id_lines = ptyhost_add_launcher(state, lines[0], false, hello);

    // Three sessions' readers broadcast batches of two output pieces each, and now and then a
    // message of another kind.
    constexpr int kThreads = 3, kBatches = 1500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            std::string sid = "s" + std::to_string(t);
            for (int i = 0; i < kBatches; ++i) {
                std::string batch;
                append_data_frame(batch, sid, std::to_string(i) + "a\r\n");
                append_data_frame(batch, sid, std::to_string(i) + "b\n\"\x1e");
                EXPECT_EQ(ptyhost_send_output(state, std::make_shared<const std::string>(std::move(batch))), 2u);
                if (i % 100 == 0) {
                    EXPECT_EQ(ptyhost_send_to_launcher(state, gone_message(sid + "-" + std::to_string(i))), 2u);
                }
            }
        });
    for (auto& s : senders)
        s.join();

    std::vector<std::string> got_framed, got_lines;
    std::jthread rf([&] { got_framed = read_until_end(framed[1], true); });
    std::jthread rl([&] { got_lines = read_until_end(lines[1], false); });
    // The registry lets go: each writer sends what is queued, then closes its connection.
    ptyhost_remove_launcher(state, id_framed);
    ptyhost_remove_launcher(state, id_lines);
    rf.join();
    rl.join();
    ::close(framed[0]);
    ::close(lines[0]);
    ::close(framed[1]);
    ::close(lines[1]);

    EXPECT_EQ(got_framed, got_lines);
    ASSERT_FALSE(got_framed.empty());
    EXPECT_EQ(got_framed[0], R"({"type":"hello"})");
    // Each session's messages arrive complete and in the order they were sent.
    for (int t = 0; t < kThreads; ++t) {
        std::string sid = "s" + std::to_string(t);
        std::vector<std::string> expected, seen;
        for (int i = 0; i < kBatches; ++i) {
            expected.push_back(sid + ":" + std::to_string(i) + "a\r\n");
            expected.push_back(sid + ":" + std::to_string(i) + "b\n\"\x1e");
            if (i % 100 == 0)
                expected.push_back(json_line(gone_message(sid + "-" + std::to_string(i))));
        }
        for (auto& g : got_framed) {
            if (g.rfind(sid + ":", 0) == 0)
                seen.push_back(g);
            else if (g.find("\"" + sid + "-") != std::string::npos)
                seen.push_back(g + "\n");
        }
        EXPECT_EQ(seen, expected) << sid;
    }
}
