// Binary replies (a track's bytes): held once between the command and the page, and freed
// when the page fetches them or when the window that asked goes.
#include "core/fs.hpp"
#include "desktop/blob_store.hpp"
#include "desktop/ipc.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/test_bridge.hpp"
#include "desktop_support.hpp"
#include "shell/app.hpp"
#include "shell/recording_desktop.hpp"
#include "shell/registry.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <malloc.h>
#include <new>

using namespace qv;
using namespace qv::desktop;
using namespace std::chrono_literals;

// Large allocations made through operator new (what vectors and strings use), counted while
// they live: a copy of a track's bytes shows as a second buffer of its size, whatever else the
// process is doing in small allocations.
namespace {

constexpr std::size_t kLarge = 1 << 20;
std::atomic<std::size_t> g_large_live { 0 };
std::atomic<std::size_t> g_large_peak { 0 };

void note_allocated(void* p)
{
    const std::size_t n = malloc_usable_size(p);
    if (n < kLarge)
        return;
    const std::size_t now = g_large_live += n;
    std::size_t peak = g_large_peak.load();
    while (now > peak && !g_large_peak.compare_exchange_weak(peak, now)) { }
}

void note_freed(void* p)
{
    if (!p)
        return;
    const std::size_t n = malloc_usable_size(p);
    if (n >= kLarge)
        g_large_live -= n;
}

} // namespace

// Out of line, so the compiler never pairs a caller's new with the free() inside delete.
[[gnu::noinline]] void* operator new(std::size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    note_allocated(p);
    return p;
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return ::operator new(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept
{
    note_freed(p);
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

class NoDialogs : public PageDialogs {
public:
    void alert(const std::string&, const std::string&) override { }
    void confirm(const std::string&, const std::string&, std::function<void(bool)> done) override { done(true); }
};

class Blobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        mark_main_thread();
        app.desktop = recording;
        dir = test::temp_dir();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) { }
            std::this_thread::sleep_for(2ms);
        }
    }
    // Runs fn on a thread of its own while this (the main) thread serves the hops to it.
    template <class F> static auto pumped(F fn)
    {
        auto result = std::async(std::launch::async, std::move(fn));
        pump_until([&] { return result.wait_for(0s) == std::future_status::ready; });
        return result.get();
    }

    App app;
    std::shared_ptr<RecordingDesktop> recording = std::make_shared<RecordingDesktop>();
    Capability cap = build_context()->capability;
    // Counts the program's answers once the router has taken each (a binary one is stored by
    // then).
    std::atomic<int> answered { 0 };
    IpcRouter router { app, cap, std::make_shared<NoDialogs>(), [this](App& a, Invocation inv, ReplyFn reply) {
                          return invoke_handler(a, std::move(inv), [this, reply](CommandResult r) {
                              reply(std::move(r));
                              ++answered;
                          });
                      } };
    std::string dir;
};

TEST_F(Blobs, AWindowsBytesGoWhenTakenOrWhenItGoes)
{
    BlobStore store;
    const auto main_id = store.put(BlobStore::Bytes(1000, 1), "main");
    const auto first = store.put(BlobStore::Bytes(200, 2), "float-chat");
    const auto second = store.put(BlobStore::Bytes(30, 3), "float-chat");
    EXPECT_EQ(store.bytes_held(), 1230u);

    store.drop_owner("float-chat");
    EXPECT_EQ(store.bytes_held(), 1000u);
    EXPECT_EQ(store.take(first), std::nullopt);
    EXPECT_EQ(store.take(second), std::nullopt);

    EXPECT_EQ(store.take(main_id), BlobStore::Bytes(1000, 1));
    EXPECT_EQ(store.bytes_held(), 0u);
    EXPECT_EQ(store.take(main_id), std::nullopt);
}

TEST_F(Blobs, ATracksBytesExistOnceOnTheirWayToThePage)
{
    register_voice_commands(app.commands);
    const std::size_t size = 6 * kLarge + 123;
    const std::string path = dir + "/track.mp3";
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; i += 4093)
            bytes[i] = static_cast<char>(i / 4093);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    const std::size_t before = g_large_live.load();
    g_large_peak = before;

    std::optional<PageReply> reply;
    router.invoke("main", "audio_bytes", Json { { "path", path } }, [&](PageReply r) { reply = std::move(r); });
    pump_until([&] { return reply.has_value(); });
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->ok) << reply->error;
    ASSERT_FALSE(reply->blob_id.empty());
    EXPECT_EQ(router.blobs().bytes_held(), size);
    // One buffer of the track's size at most at any time (a copy would make two).
    EXPECT_LT(g_large_peak.load() - before, size + size / 4);

    auto bytes = router.blobs().take(reply->blob_id);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), size);
    for (std::size_t i = 0; i < size; i += 4093)
        ASSERT_EQ((*bytes)[i], static_cast<std::uint8_t>(i / 4093)) << i;
}

TEST_F(Blobs, ABridgeWindowsUnfetchedBytesGoWithIt)
{
    // The bytes' size is the argument; "wait" holds the body until the test lets it answer.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    app.commands.add<"audio_bytes">([released](Call&, std::string arg) -> CommandResult {
        if (arg == "wait") {
            released.wait();
            return Json::binary(BlobStore::Bytes(5000, 5));
        }
        return Json::binary(BlobStore::Bytes(std::stoul(arg), 7));
    });
    auto bridge = TestBridge::start(app, router, cap, dir + "/bridge.json", "");
    ASSERT_TRUE(bridge) << bridge.error().message;
    const unsigned short port = (*bridge)->port();
    const std::string token = (*bridge)->token();
    auto ask = [&](test::WsClient& ws, int id, const std::string& arg) {
        return pumped([&] {
            ws.send({ { "id", id }, { "cmd", "audio_bytes" }, { "args", { { "path", arg } } } });
            auto answer = ws.receive();
            return answer && answer->contains("blob") ? (*answer)["blob"].get<std::string>() : std::string();
        });
    };

    // Two connections of one label, as a page and its reload make.
    auto first = std::make_unique<test::WsClient>();
    test::WsClient second;
    ASSERT_TRUE(pumped([&] { return first->connect(port, token, "main"); }));
    ASSERT_TRUE(pumped([&] { return second.connect(port, token, "main"); }));
    ASSERT_FALSE(ask(*first, 1, "1000").empty());
    const std::string kept = ask(second, 2, "3000");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(router.blobs().bytes_held(), 4000u);

    // The first goes without fetching: its bytes go, the other's stay hers to fetch.
    first.reset();
    pump_until([&] { return router.blobs().bytes_held() == 3000u; });
    EXPECT_EQ(router.blobs().bytes_held(), 3000u);
    auto fetched = test::http_request(port, "GET", kept + "?token=" + token);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, std::string(3000, '\x07'));
    EXPECT_EQ(router.blobs().bytes_held(), 0u);

    // A window that goes while its call still runs never fetches the answer either. Its
    // fetched-never first answer shows when its going has been seen.
    auto third = std::make_unique<test::WsClient>();
    ASSERT_TRUE(pumped([&] { return third->connect(port, token, "main"); }));
    ASSERT_FALSE(ask(*third, 3, "1000").empty());
    pumped([&] { third->send({ { "id", 4 }, { "cmd", "audio_bytes" }, { "args", { { "path", "wait" } } } }); });
    third.reset();
    pump_until([&] { return router.blobs().bytes_held() == 0u; });
    ASSERT_EQ(router.blobs().bytes_held(), 0u);
    release.set_value();
    pump_until([&] { return answered.load() == 4 && router.blobs().bytes_held() == 0u; });
    EXPECT_EQ(answered.load(), 4);
    EXPECT_EQ(router.blobs().bytes_held(), 0u);
    (*bridge)->stop();
}

} // namespace
