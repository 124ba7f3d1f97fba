// The terminal host's door under a flood: local programs that connect, send a byte (or nothing)
// and connect again as soon as they are dropped keep the table of connections without the token
// full and turning over, beside launchers and hook clients that present it. The bound may cost
// only the former: every hello is answered and every hook report recorded.
#include "host_fixture.hpp"
#include "hostproto/protocol.hpp"
#include "os/process.hpp"
#include "support/loopback_flood.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace qv::hostproto;

namespace {

// A launcher that answers every hook event it hears of, until it is destroyed.
class AnsweringLauncher {
public:
    explicit AnsweringLauncher(const Host& host)
        : m_launcher(host)
    {
        m_launcher.wait_registered();
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                if (auto hook = m_launcher.peer.wait_type("hook", "", 200ms))
                    m_launcher.peer.send(hook_result_request((*hook)["id"], true, "recorded"));
            }
        });
    }
    ~AnsweringLauncher()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    Launcher m_launcher;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace

TEST(Door, FloodWithoutTheTokenNeverCostsALauncherOrAHookReport)
{
    Host h; // the real executable with its own limits
    AnsweringLauncher answering(h);
    // Every fourth sends nothing at all, the others a byte that may begin a token line.
    qvtest::LoopbackFlood flood(h.port(), 160, [](int i) { return i % 4 == 0 ? "" : "{"; });
    // The table is full and turning over once the host has dropped a few tables' worth.
    const int full = static_cast<int>(4 * ptyhost::kMaxUnauthenticated);
    ASSERT_GE(flood.wait_dropped(full), full) << "the flood never filled the table";

    const int dropped_before = flood.dropped();

    constexpr int kLaunchers = 20, kHooks = 10;
    std::atomic<int> hellos { 0 };
    std::vector<os::CapturedOutput> reports(kHooks);
    std::vector<std::thread> peers;
    for (int i = 0; i < kLaunchers; ++i) {
        peers.emplace_back([&] {
            Peer p(h.port());
            p.send(hello_request(h.token(), ""));
            auto hello = p.next(30s);
            if (hello && hello->is_object() && hello->value("type", "") == "hello")
                hellos.fetch_add(1);
        });
    }
    for (int i = 0; i < kHooks; ++i) {
        peers.emplace_back([&, i] {
            os::ProcessSpec spec;
            spec.program = QV_EXECUTABLE;
            spec.argv = { QV_EXECUTABLE, "--hook", "done", "report " + std::to_string(i) };
            spec.env = { { "TBX_HOOK_ADDR", "127.0.0.1:" + std::to_string(h.port()) }, { "TBX_HOOK_TOKEN", h.token() },
                { "TBX_SID", "s" + std::to_string(i) } };
            if (auto out = os::capture_output(spec))
                reports[static_cast<std::size_t>(i)] = std::move(*out);
        });
    }
    for (auto& t : peers)
        t.join();
    int dropped_meanwhile = flood.dropped();
    flood.stop();

    EXPECT_EQ(hellos.load(), kLaunchers);
    for (int i = 0; i < kHooks; ++i) {
        const auto& r = reports[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.exit_code(), 0) << "hook report " << i << ": " << r.err;
        EXPECT_EQ(r.out, "recorded\n") << "hook report " << i;
    }
    EXPECT_GT(dropped_meanwhile, dropped_before) << "the flood did not go on beside the peers with the token";
}
