// The test bridge of a headless quorvane: one process per test, each with a time limit.
#include "core/encode.hpp"
#include "desktop/test_bridge.hpp"
#include "desktop_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

// Upper limit of every wait: generous, for loaded machines; a passing run waits far less.
constexpr auto kLimit = 120s;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = temp_dir();
        auto child = Child::spawn({ QV_EXECUTABLE },
            { { "QUORVANE_HEADLESS", "1" }, { "QUORVANE_TEST_BRIDGE", dir + "/bridge.json" }, { "DISPLAY", "" } },
            dir + "/app.log");
        ASSERT_TRUE(child);
        app = std::move(*child);
        auto b = wait_for_bridge_file(dir + "/bridge.json", kLimit);
        ASSERT_TRUE(b) << "no bridge file";
        info = *b;
    }

    void TearDown() override
    {
        app.signal(SIGTERM);
        auto code = app.wait_for(kLimit);
        EXPECT_EQ(code, std::optional<int>(0)) << "the application must end cleanly on SIGTERM";
    }

    std::string dir;
    Child app;
    BridgeInfo info;
};

// Reads until every id of `ids` has one reply; fails on a second reply for any id.
std::map<int, OrderedJson> collect_replies(WsClient& ws, std::set<int> ids)
{
    std::map<int, OrderedJson> out;
    while (out.size() < ids.size()) {
        auto m = ws.receive(kLimit);
        if (!m)
            break;
        if (m->contains("event"))
            continue;
        int id = (*m)["id"].get<int>();
        EXPECT_TRUE(ids.count(id)) << "unexpected reply " << dump_json(*m);
        EXPECT_FALSE(out.count(id)) << "second reply for id " << id;
        out[id] = *m;
    }
    return out;
}

} // namespace

TEST_F(BridgeTest, FileIsPrivateAndTokenIsChecked)
{
    struct stat st { };
    ASSERT_EQ(stat((dir + "/bridge.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(info.token.size(), 64u);
    EXPECT_EQ(info.token.find_first_not_of("0123456789abcdef"), std::string::npos);

    for (const std::string& token : { std::string("wrong"), std::string(), info.token + "0" }) {
        WsClient ws;
        int status = 0;
        EXPECT_FALSE(ws.connect(info.port, token, "main", &status)) << token;
        EXPECT_EQ(status, 403) << token;
    }
    // A one-time blob address needs the token too.
    EXPECT_EQ(http_request(info.port, "GET", "/__qv/blob/abc").status, 403);
    EXPECT_EQ(http_request(info.port, "GET", "/__qv/blob/abc?token=" + info.token).status, 404);
}

TEST_F(BridgeTest, ServesLocalFilesWithRangesToTokenHolders)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>('0' + i % 10);
    std::string file = dir + "/a clip.mp4";
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    auto target = [&](const std::string& path, const std::string& token) {
        return "/__qv/file?token=" + token + "&path=" + percent_encode(path, "");
    };

    auto whole = http_request(info.port, "GET", target(file, info.token));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.content_type, "video/mp4");
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.headers["accept-ranges"], "bytes");

    auto part = http_request(info.port, "GET", target(file, info.token), { { "Range", "bytes=4990-" } });
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers["content-range"], "bytes 4990-4999/5000");
    EXPECT_EQ(part.body, bytes.substr(4990));

    auto head = http_request(info.port, "HEAD", target(file, info.token));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "5000");

    EXPECT_EQ(http_request(info.port, "GET", target(file, info.token), { { "Range", "bytes=9000-" } }).status, 416);
    EXPECT_EQ(http_request(info.port, "GET", target(file, "wrong")).status, 403);
    EXPECT_EQ(http_request(info.port, "GET", "/__qv/file?path=" + percent_encode(file, "")).status, 403);
    EXPECT_EQ(http_request(info.port, "GET", target(dir, info.token)).status, 403);
    EXPECT_EQ(http_request(info.port, "GET", target("a clip.mp4", info.token)).status, 400);
    EXPECT_EQ(http_request(info.port, "GET", target(dir + "/gone.mp4", info.token)).status, 404);
    // The connection carries on after a file: a keep-alive request for a page still answers.
    EXPECT_EQ(http_request(info.port, "GET", "/").status, 200);
}

TEST_F(BridgeTest, ServesThePagesWithTheBridgeScript)
{
    for (const char* path : { "/", "/?token=x&label=main", "/no/such/page", "/index.html" }) {
        auto r = http_request(info.port, "GET", path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.content_type, "text/html") << path;
        EXPECT_NE(r.body.find("window.__QV__"), std::string::npos) << path;
        EXPECT_NE(r.body.find("/ipc?token="), std::string::npos) << path;
    }
    auto head = http_request(info.port, "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_type, "text/html");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(http_request(info.port, "POST", "/").status, 405);
}

TEST_F(BridgeTest, OneReplyPerCall)
{
    WsClient ws;
    ASSERT_TRUE(ws.connect(info.port, info.token, "main"));
    ws.send({ { "id", 1 }, { "cmd", "plugin:app|version" }, { "args", Json::object() } });
    ws.send({ { "id", 2 }, { "cmd", "no_such_command" }, { "args", Json::object() } });
    ws.send({ { "id", 3 }, { "cmd", "plugin:window|set_fullscreen" }, { "args", { { "value", true } } } });
    ws.send({ { "id", 4 }, { "cmd", 42 } });
    ws.send({ { "id", 5 }, { "cmd", "plugin:path|resolve_directory" }, { "args", { { "directory", "temp" } } } });
    auto replies = collect_replies(ws, { 1, 2, 3, 4, 5 });
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(dump_json(replies[1]), R"({"id":1,"ok":true,"value":")" QV_VERSION R"("})");
    EXPECT_EQ(dump_json(replies[2]), R"({"id":2,"ok":false,"error":"Command no_such_command not found"})");
    EXPECT_EQ(replies[3]["ok"], true);
    EXPECT_EQ(replies[4]["ok"], false);
    EXPECT_EQ(replies[5]["ok"], true);

    // A window outside the access rules may call the program's commands, but no framework one.
    WsClient other;
    ASSERT_TRUE(other.connect(info.port, info.token, "test-preview"));
    other.send({ { "id", 7 }, { "cmd", "plugin:window|set_fullscreen" }, { "args", { { "value", true } } } });
    auto refused = collect_replies(other, { 7 });
    EXPECT_EQ(refused[7]["error"], "Command plugin:window|set_fullscreen not allowed by ACL");

    // Nothing more arrives for these ids: an event sent now is the next message.
    ws.send({ { "emit", "test:marker" }, { "payload", nullptr } });
    auto next = ws.receive(kLimit);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["event"], "test:marker");
}

TEST_F(BridgeTest, EventsReachEveryWindowInOrder)
{
    WsClient a, b;
    ASSERT_TRUE(a.connect(info.port, info.token, "main"));
    ASSERT_TRUE(b.connect(info.port, info.token, "float-chat"));
    // Make sure both subscriptions stand before the burst.
    a.send({ { "id", 1 }, { "cmd", "plugin:app|name" } });
    b.send({ { "id", 1 }, { "cmd", "plugin:app|name" } });
    collect_replies(a, { 1 });
    collect_replies(b, { 1 });

    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i)
        a.send({ { "emit", "canvas:screens" }, { "payload", { { "seq", i }, { "text", "a\"b</script>\u2028" } } } });
    for (WsClient* ws : { &b, &a }) {
        for (int i = 0; i < kCount; ++i) {
            auto m = ws->receive(kLimit);
            ASSERT_TRUE(m) << "event " << i;
            ASSERT_EQ((*m)["event"], "canvas:screens");
            ASSERT_EQ((*m)["payload"]["seq"], i);
            ASSERT_EQ((*m)["payload"]["text"], "a\"b</script>\u2028");
        }
    }
}

TEST(BridgeScript, InjectedFirstIntoHead)
{
    struct Case {
        const char* html;
        const char* want;
    } cases[] = {
        { "<html><head><script src=a.js></script></head>", "<html><head><script>\nX\n</script><script src=a.js>" },
        { "<HTML><HEAD lang=en><title>t</title>", "<HTML><HEAD lang=en><script>\nX\n</script><title>" },
        { "<header>no head</header>", "<script>\nX\n</script><header>" },
        { "", "<script>\nX\n</script>" },
    };
    for (const auto& c : cases) {
        auto out = qv::desktop::inject_bridge_script(c.html, "X");
        EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.html << " -> " << out;
    }
}
