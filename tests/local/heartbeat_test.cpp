#include "hostproto/protocol.hpp"
#include "local/heartbeat.hpp"
#include "local/host_client.hpp"
#include "local_fixture.hpp"
#include "shell/recording_desktop.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::testing;
using std::chrono::milliseconds;

namespace {

class Heartbeat : public LocalTest {
protected:
    void SetUp() override
    {
        LocalTest::SetUp();
        // The owner is already known, so cycles go straight to the heartbeat.
        app.local.owner_fp.set(hostproto::owner_fingerprint(platform.token()));
    }
    void reply(const Json& body, int status = 200)
    {
        platform.on("POST", "/api/clients/heartbeat",
            [body, status](const fake::Request&) { return fake::Response::json(body, status); });
    }
    void reply_requests(const Json& requests) { reply(Json { { "requests", requests } }); }
    std::vector<std::string> acks() { return app.local.acks.get(); }
    Json last_heartbeat()
    {
        auto r = platform.requests_to("/api/clients/heartbeat");
        return r.empty() ? Json() : r.back().json();
    }
};

} // namespace

TEST(HeartbeatReply, StrictReading)
{
    const std::pair<const char*, bool> cases[] = {
        { R"({})", true },
        { R"({"requests":[]})", true },
        { R"({"requests":[{"id":"1","kind":"send","sid":"s","prompt":null,"x":1.5,"extra":{"a":1}}],"other":1})",
            true },
        { R"({"requests":[{"id":"1","kind":"send"}],"requests":[]})", false },
        { R"({"requests":[{"id":"1","kind":"send","extra":{"a":1,"a":2}}]})", false }, // duplicate deep inside
        { R"({"requests":[{"kind":"send"}]})", false },
        { R"({"requests":[{"id":1,"kind":"send"}]})", false },
        { R"({"requests":[{"id":"1","kind":"spawn","cwd":5}]})", false },
        { R"({"requests":[{"id":"1","kind":"browser","x":"1"}]})", false },
        { R"({"requests":{}})", false },
        { R"([])", false },
        { "not json", false },
    };
    for (auto [text, ok] : cases)
        EXPECT_EQ(local::parse_heartbeat_reply(text).has_value(), ok) << text;
}

TEST(HeartbeatName, MachineNameRules)
{
    struct Case {
        const char* computer;
        const char* host;
        const char* expect_prefix; // nullptr: falls to /etc/hostname or "this linux"
    };
    const Case cases[] = {
        { "  box  ", "h", "  box  " }, { nullptr, "hosty", "hosty" }, { "   ", "hosty", nullptr },
        { "\xC2\xA0\xE3\x80\x80", "hosty", nullptr }, // blank by the Unicode White_Space property
    };
    for (const auto& c : cases) {
        c.computer ? setenv("COMPUTERNAME", c.computer, 1) : unsetenv("COMPUTERNAME");
        c.host ? setenv("HOSTNAME", c.host, 1) : unsetenv("HOSTNAME");
        auto name = local::machine_name();
        if (c.expect_prefix)
            EXPECT_EQ(name, c.expect_prefix);
        else
            EXPECT_NE(name, "hosty");
    }
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
}

TEST_F(Heartbeat, BodyAndAcknowledgementsByOutcome)
{
    add_session("hb-a", "", "Named");
    add_session("hb-b");
    struct Case {
        const char* what;
        std::function<void()> program;
        milliseconds delay;
        bool acks_kept;
    };
    const auto& t = timing();
    const Case cases[] = {
        { "401", [&] { reply(Json::object(), 401); }, t.heartbeat_slow_delay, true },
        { "500", [&] { reply(Json::object(), 500); }, t.heartbeat_delay, true },
        { "late",
            [&] {
                platform.on("POST", "/api/clients/heartbeat", [](const fake::Request&) {
                    auto r = fake::Response::json(Json::object());
                    r.delay = milliseconds(3000);
                    return r;
                });
            },
            t.heartbeat_slow_delay, true },
        { "2xx not json",
            [&] {
                platform.on("POST", "/api/clients/heartbeat",
                    [](const fake::Request&) { return fake::Response::text("<html>"); });
            },
            t.heartbeat_delay, false },
        { "2xx", [&] { reply_requests(Json::array()); }, t.heartbeat_delay, false },
    };
    for (const auto& c : cases) {
        app.local.acks.set({ "r1", "r2" });
        c.program();
        EXPECT_EQ(local::heartbeat_cycle(app), c.delay) << c.what;
        std::vector<std::string> expect;
        if (c.acks_kept)
            expect = { "r1", "r2" };
        EXPECT_EQ(acks(), expect) << c.what;
        auto body = last_heartbeat();
        EXPECT_EQ(body["ack"], (Json { "r1", "r2" })) << c.what;
    }
    auto body = last_heartbeat();
    EXPECT_EQ(body["clientId"], "c-test");
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(body["version"], QV_VERSION);
    EXPECT_TRUE(body["ready"].is_boolean());
    EXPECT_TRUE(body["detail"].is_string());
    EXPECT_TRUE(body["name"].is_string());
    EXPECT_EQ(body["sessions"],
        (Json { { { "cwd", "/work/hb-a" }, { "name", "Named" }, { "sid", "hb-a" },
                    { "startedAt", "2026-01-02T03:04:05Z" } },
            { { "cwd", "/work/hb-b" }, { "sid", "hb-b" }, { "startedAt", "2026-01-02T03:04:05Z" } } }));
    auto raw = platform.requests_to("/api/clients/heartbeat").back().body;
    EXPECT_LT(raw.find("\"ack\""), raw.find("\"clientId\"")); // keys in ascending order
    EXPECT_EQ(
        platform.requests_to("/api/clients/heartbeat").back().header("authorization"), "Bearer " + platform.token());
}

TEST_F(Heartbeat, RequestsAreCarriedOutOnceAndAcknowledgedEveryTime)
{
    HostPipe host(app);
    add_session("hb-run");
    Json requests = Json::array({
        { { "id", "q1" }, { "kind", "spawn" }, { "sid", "hb-new" }, { "name", "N" }, { "prompt", "build it" } },
        { { "id", "q2" }, { "kind", "send" }, { "sid", "hb-run" }, { "prompt", "more" } },
        { { "id", "q3" }, { "kind", "send" }, { "sid", "hb-absent" } },
        { { "id", "q4" }, { "kind", "close" }, { "sid", "hb-run" } },
        { { "id", "q5" }, { "kind", "Send" }, { "sid", "hb-run" } },
        { { "id", "q1" }, { "kind", "spawn" }, { "sid", "hb-new" } }, // re-delivered in the same answer
    });
    reply_requests(requests);
    EXPECT_EQ(local::heartbeat_cycle(app), timing().heartbeat_delay);
    EXPECT_EQ(acks(), (std::vector<std::string> { "q1", "q2", "q3", "q4", "q5", "q1" }));
    // The next answer repeats everything: nothing runs twice, everything is acknowledged again.
    EXPECT_EQ(local::heartbeat_cycle(app), timing().heartbeat_delay);
    EXPECT_EQ(last_heartbeat()["ack"], (Json { "q1", "q2", "q3", "q4", "q5", "q1" }));
    EXPECT_EQ(acks().size(), 6u);

    // The owner was already known, so only the three actions reach the host, once each.
    auto lines = host.lines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(host.raw()[0], R"({"cwd":null,"name":"N","op":"spawn","prompt":"build it","sid":"hb-new"})");
    EXPECT_EQ(host.raw()[1], R"({"data":"more","op":"paste","sid":"hb-run"})");
    EXPECT_EQ(host.raw()[2], R"({"op":"kill","sid":"hb-run"})");
    ASSERT_TRUE(wait_closed("hb-run"));
    EXPECT_EQ((*closed_of("hb-run"))["reason"], "stopped");
    EXPECT_EQ(host.lines(4, milliseconds(200)).size(), 3u);
}

TEST_F(Heartbeat, RecentIdsAreNeverForgottenWholesale)
{
    HostPipe host(app);
    // 500 ids, the newest a spawn; then one more id fills the set past its bound. A spawn that is
    // re-delivered after that must still count as seen: the bound forgets the oldest ids only.
    Json first = Json::array();
    for (int i = 0; i < 499; ++i)
        first.push_back({ { "id", "n" + std::to_string(i) }, { "kind", "noop" } });
    first.push_back({ { "id", "spawn-recent" }, { "kind", "spawn" }, { "sid", "hb-once" } });
    reply_requests(first);
    local::heartbeat_cycle(app);
    reply_requests(Json::array({ { { "id", "one-more" }, { "kind", "noop" } } }));
    local::heartbeat_cycle(app);
    reply_requests(Json::array({ { { "id", "spawn-recent" }, { "kind", "spawn" }, { "sid", "hb-once" } } }));
    local::heartbeat_cycle(app);
    auto lines = host.lines(3, milliseconds(300));
    int spawns = 0;
    for (auto& l : lines)
        spawns += l["op"] == "spawn";
    EXPECT_EQ(spawns, 1);
    EXPECT_EQ(app.local.seen_requests.with([](auto& s) { return s.size(); }), 500u);
    // The oldest id was forgotten: delivered again, it is taken as new.
    EXPECT_FALSE(app.local.seen_requests.with([](auto& s) { return s.contains("n0"); }));
}

TEST_F(Heartbeat, FailedStartsAreShownClosedAndReported)
{
    add_session("hb-1");
    add_session("hb-2");
    add_session("hb-3");
    {
        HostPipe host(app);
        reply_requests(Json::array({ { { "id", "f1" }, { "kind", "spawn" }, { "sid", "hb-fourth" } } }));
        local::heartbeat_cycle(app);
        ASSERT_TRUE(wait_closed("hb-fourth"));
        EXPECT_EQ(log.data_of("@c-test", "hb-fourth"),
            "\r\n\x1b[31mCould not start a session here: this machine is already running 3 local sessions\x1b[0m\r\n");
        EXPECT_EQ((*closed_of("hb-fourth"))["reason"], "this machine is already running 3 local sessions");
        ASSERT_TRUE(platform.wait_for_requests("/api/velu/local/close", 1));
        EXPECT_EQ(platform.requests_to("/api/velu/local/close")[0].json(),
            (Json { { "clientId", "c-test" }, { "reason", "this machine is already running 3 local sessions" },
                { "sid", "hb-fourth" } }));
    }
    app.local.sessions.with([](auto& m) { m.clear(); });
    app.local.host->stream.set(nullptr);
    reply_requests(Json::array({ { { "id", "f2" }, { "kind", "spawn" }, { "sid", "hb-nohost" } } }));
    local::heartbeat_cycle(app);
    ASSERT_TRUE(wait_closed("hb-nohost"));
    EXPECT_EQ((*closed_of("hb-nohost"))["reason"], "the terminal host is not connected");
}

TEST_F(Heartbeat, SigningOutOrInAsSomeoneElseEndsTheLocalSessions)
{
    HostPipe host(app);
    add_session("hb-x");
    add_session("hb-y");
    test::clear_token();
    EXPECT_EQ(local::heartbeat_cycle(app), timing().heartbeat_slow_delay);
    EXPECT_TRUE(platform.requests_to("/api/clients/heartbeat").empty());
    EXPECT_EQ(app.local.owner_fp.get(), "");
    EXPECT_TRUE(app.local.sessions.get().empty());
    auto lines = host.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op"], "kill");
    EXPECT_EQ(lines[1]["op"], "kill");
    EXPECT_EQ((*closed_of("hb-x"))["reason"], "signed out");
    EXPECT_EQ((*closed_of("hb-y"))["reason"], "signed out");

    // Signing in again: the owner goes to the host, then the heartbeat.
    reply_requests(Json::array());
    test::store_token(platform.token());
    local::heartbeat_cycle(app);
    EXPECT_EQ(
        host.lines(3).back(), (Json { { "fp", hostproto::owner_fingerprint(platform.token()) }, { "op", "owner" } }));
    EXPECT_EQ(platform.requests_to("/api/clients/heartbeat").size(), 1u);

    // Another token (even of the same person) ends the sessions of the previous one.
    add_session("hb-z");
    platform.set_token("second-token");
    test::store_token("second-token");
    local::heartbeat_cycle(app);
    EXPECT_EQ((*closed_of("hb-z"))["reason"], "signed out");
    EXPECT_EQ(app.local.owner_fp.get(), hostproto::owner_fingerprint("second-token"));
}

namespace {

// Two open tiles whose page answers each protocol call from a thread of its own after a short,
// varying wait, as a busy page does; it notes when a call comes while another of the same tile
// is still unanswered.
class SlowTiles : public RecordingDesktop {
public:
    ~SlowTiles() override
    {
        for (auto& t : answering)
            t.join();
    }
    bool tile_exists(const std::string& label) override { return label == "browser-a" || label == "browser-b"; }
    std::optional<std::string> tile_address(const std::string&) override { return std::string("https://x.test/"); }
    Result<void> tile_devtools(
        const std::string& label, const std::string& method, const std::string& params, TileReply reply) override
    {
        std::lock_guard lock(mutex);
        if (open[label]++ > 0)
            overlaps.push_back(label + " " + method + " " + params);
        auto p = Json::parse(params);
        std::string what = method == "Input.dispatchKeyEvent" ? p.value("type", "") + ":" + p.value("key", "")
            : method == "Input.dispatchMouseEvent"            ? p.value("type", "")
                                                              : method;
        heard[label].push_back(what);
        int wait = static_cast<int>((heard[label].size() * 7) % 5);
        answering.emplace_back([this, label, wait, reply = std::move(reply)] {
            std::this_thread::sleep_for(milliseconds(wait));
            {
                std::lock_guard lock(mutex);
                --open[label];
            }
            reply(std::string("{}"));
        });
        return {};
    }
    Result<void> run_in_tile(const std::string& label, const std::string&) override
    {
        std::lock_guard lock(mutex);
        heard[label].push_back("reload");
        return {};
    }

    std::mutex mutex;
    std::map<std::string, int> open;
    std::map<std::string, std::vector<std::string>> heard;
    std::vector<std::string> overlaps;
    std::vector<std::thread> answering;
};

} // namespace

// A heartbeat that brings many inputs for a tile at once: they reach the page one after another
// in the order sent (each answered before the next starts), and their answers go back in that
// order; another tile's inputs meanwhile run beside them.
TEST_F(Heartbeat, BrowserRequestsOfOneTileRunOneAfterAnotherInTheOrderSent)
{
    auto tiles = std::make_shared<SlowTiles>();
    auto before = app.desktop;
    app.desktop = tiles;
    platform.on(
        "POST", "/api/clients/result", [](const fake::Request&) { return fake::Response::json(Json::object()); });
    auto browser = [](const char* id, const char* tile, const char* act, const char* text = "") {
        return Json { { "id", id }, { "kind", "browser" }, { "tile", tile }, { "act", act }, { "text", text },
            { "x", 5 }, { "y", 6 } };
    };
    reply_requests(Json::array({
        browser("k1", "a", "key", "tab"),
        browser("t1", "b", "type", "xyz"),
        browser("k2", " a ", "key", "tab"), // the same tile, its id spelt otherwise
        browser("t2", "a", "type", "secret123"),
        browser("c1", "a", "click"),
        browser("k3", "a", "key", "tab"),
        browser("r1", "a", "reload"),
        browser("s1", "a", "screenshot"),
        browser("t3", "a", "type", "ok"),
        browser("k4", "b", "key", "enter"),
    }));
    EXPECT_EQ(local::heartbeat_cycle(app), timing().heartbeat_delay);
    auto results = [&] { return platform.requests_to("/api/clients/result"); };
    for (int i = 0; i < 2000 && results().size() < 10; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(results().size(), 10u);

    std::vector<std::string> order_a, order_b;
    std::map<std::string, Json> answers;
    for (const auto& r : results()) {
        Json body = r.json();
        std::string id = body["requestId"];
        (std::string("k4 t1").find(id) != std::string::npos ? order_b : order_a).push_back(id);
        answers[id] = body;
    }
    EXPECT_EQ(order_a, (std::vector<std::string> { "k1", "k2", "t2", "c1", "k3", "r1", "s1", "t3" }));
    EXPECT_EQ(order_b, (std::vector<std::string> { "t1", "k4" }));
    EXPECT_EQ(answers["t2"]["detail"], "typed 9 characters");

    std::lock_guard lock(tiles->mutex);
    EXPECT_TRUE(tiles->overlaps.empty()) << tiles->overlaps.front();
    std::vector<std::string> want_a { "keyDown:Tab", "keyUp:Tab", "keyDown:Tab", "keyUp:Tab" };
    for (char c : std::string("secret123"))
        for (const char* type : { "keyDown:", "keyUp:" })
            want_a.push_back(type + std::string(1, c));
    for (const char* m : { "mouseMoved", "mousePressed", "mouseReleased" })
        want_a.push_back(m);
    for (const char* k : { "keyDown:Tab", "keyUp:Tab", "Page.reload", "Page.getLayoutMetrics", "Page.captureScreenshot" })
        want_a.push_back(k);
    for (const char* k : { "keyDown:o", "keyUp:o", "keyDown:k", "keyUp:k" })
        want_a.push_back(k);
    EXPECT_EQ(tiles->heard["browser-a"], want_a);
    EXPECT_EQ(tiles->heard["browser-b"],
        (std::vector<std::string> {
            "keyDown:x", "keyUp:x", "keyDown:y", "keyUp:y", "keyDown:z", "keyUp:z", "keyDown:Enter", "keyUp:Enter" }));
    app.desktop = before;
}
