// The page-call router with test bodies: access rules, the framework's own commands, and
// exactly one reply per call whatever happens to the work.
#include "desktop/ipc.hpp"
#include "desktop/main_thread.hpp"
#include "shell/app.hpp"
#include "shell/recording_desktop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace qv;
using namespace qv::desktop;

namespace {

class NoDialogs : public PageDialogs {
public:
    void alert(const std::string& label, const std::string& message) override
    {
        alerts.push_back(label + ":" + message);
    }
    void confirm(const std::string&, const std::string&, std::function<void(bool)> done) override { done(true); }
    std::vector<std::string> alerts;
};

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mark_main_thread();
        app.desktop = recording;
        app.commands.add<"self_info">([](Call&) -> CommandResult {
            return Json { { "project", "launcher" }, { "version", kVersion } };
        });
        app.commands.add<"audio_bytes">([](Call&, std::string path) -> CommandResult {
            std::vector<std::uint8_t> bytes(path.begin(), path.end());
            return Json::binary(std::move(bytes));
        });
        app.commands.add<"me">([](Call&) -> CommandResult { throw std::runtime_error("boom"); });
        app.commands.add<"machine_start">([](Call&) -> CommandResult {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return fail("HTTP 500: no machine");
        });
    }

    // Runs one call and pumps the main context until its reply, then a little longer so a
    // second reply would be seen.
    std::vector<PageReply> call(
        const std::string& label, const std::string& cmd, Json args = Json::object(), IpcRouter* with = nullptr)
    {
        std::vector<PageReply> replies;
        (with ? *with : router).invoke(label, cmd, std::move(args), [&](PageReply r) {
            EXPECT_TRUE(on_main_thread());
            replies.push_back(std::move(r));
        });
        pump([&] { return !replies.empty(); });
        pump([] { return false; }, std::chrono::milliseconds(100));
        return replies;
    }

    static void pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    App app;
    std::shared_ptr<RecordingDesktop> recording = std::make_shared<RecordingDesktop>();
    std::shared_ptr<NoDialogs> dialogs = std::make_shared<NoDialogs>();
    Capability cap = build_context()->capability;
    IpcRouter router { app, cap, dialogs, nullptr };
};

} // namespace

TEST_F(RouterTest, EveryCallGetsExactlyOneReply)
{
    struct Case {
        std::string label, cmd;
        Json args;
        bool ok;
        std::string text; // error text, or the dumped value
    } cases[] = {
        { "main", "self_info", Json::object(), true, R"({"project":"launcher","version":")" QV_VERSION R"("})" },
        { "test-preview", "self_info", Json::object(), true,
            R"({"project":"launcher","version":")" QV_VERSION R"("})" },
        { "main", "no_such_command", Json::object(), false, "Command no_such_command not found" },
        { "main", "list_projects", Json::object(), false, "Command list_projects not found" },
        { "main", "me", Json::object(), false, "the command failed: boom" },
        { "main", "machine_start", Json::object(), false, "HTTP 500: no machine" },
        { "main", "audio_bytes", Json::object(), false,
            "invalid args `path` for command `audio_bytes`: command audio_bytes missing required key path" },
        { "main", "plugin:app|version", Json::object(), true, "\"" QV_VERSION "\"" },
        { "test-preview", "plugin:app|version", Json::object(), false,
            "Command plugin:app|version not allowed by ACL" },
        { "main", "plugin:window|set_position", Json::object(), false,
            "Command plugin:window|set_position not allowed by ACL" },
        { "main", "plugin:menu|new", Json::object(), false, "Command plugin:menu|new not found" },
        { "screen-2", "plugin:opener|open_url", { { "url", "ftp://example.com" } }, false,
            "Not allowed to open url ftp://example.com" },
        { "main", "plugin:event|emit", { { "payload", 1 } }, false, "an event needs a name" },
    };
    for (const auto& c : cases) {
        auto replies = call(c.label, c.cmd, c.args);
        ASSERT_EQ(replies.size(), 1u) << c.cmd;
        EXPECT_EQ(replies[0].ok, c.ok) << c.cmd;
        EXPECT_EQ(c.ok ? dump_json(replies[0].value) : replies[0].error, c.text) << c.label << " " << c.cmd;
    }
}

TEST_F(RouterTest, FrameworkCommandsReachTheDesktop)
{
    ASSERT_EQ(call("float-chat", "plugin:window|set_fullscreen", { { "value", true } }).at(0).ok, true);
    ASSERT_TRUE(call("main", "plugin:opener|open_url", { { "url", "https://example.com/a" } }).at(0).ok);
    ASSERT_TRUE(call("main", "plugin:opener|reveal_item_in_dir", { { "paths", { "/tmp/a", "/tmp/b" } } }).at(0).ok);
    ASSERT_TRUE(call("main", "plugin:notification|notify", { { "title", "T" }, { "body", "B" } }).at(0).ok);
    auto calls = dump_json(recording->calls());
    for (const char* part : { "set_fullscreen", "float-chat", "https://example.com/a", "/tmp/b", "notify" })
        EXPECT_NE(calls.find(part), std::string::npos) << part << " in " << calls;

    auto temp = call("main", "plugin:path|resolve_directory", { { "directory", "temp" } });
    ASSERT_TRUE(temp.at(0).ok);
    EXPECT_EQ(temp[0].value, g_get_tmp_dir());
    EXPECT_EQ(
        call("main", "plugin:path|resolve_directory", { { "directory", "nowhere" } }).at(0).error, "unknown path");

    auto confirm = call("main", "dialog:confirm", { { "message", "Sure?" } });
    EXPECT_EQ(confirm.at(0).value, true);
    call("float-hud", "dialog:alert", { { "message", "Hi" } });
    EXPECT_EQ(dialogs->alerts, std::vector<std::string> { "float-hud:Hi" });
}

TEST_F(RouterTest, EmitReachesSubscribersInOrder)
{
    std::vector<std::pair<std::string, Json>> seen;
    auto id = app.events.subscribe([&](const std::string& e, const Json& p) { seen.emplace_back(e, p); });
    for (int i = 0; i < 5; ++i)
        call("main", "plugin:event|emit", { { "event", "canvas:screens" }, { "payload", { { "n", i } } } });
    app.events.unsubscribe(id);
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].first, "canvas:screens");
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].second["n"], i);
    }
}

TEST_F(RouterTest, BinaryRepliesGoThroughTheBlobStoreOnce)
{
    auto replies = call("main", "audio_bytes", { { "path", "RIFF" } });
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].ok) << replies[0].error;
    ASSERT_EQ(replies[0].blob_id.size(), 64u);
    EXPECT_EQ(reply_envelope_text(replies[0], "quorvane://localhost/__qv/blob/"),
        R"({"ok":true,"blob":"quorvane://localhost/__qv/blob/)" + replies[0].blob_id + "\"}");
    EXPECT_EQ(router.blobs().take(replies[0].blob_id), (BlobStore::Bytes { 'R', 'I', 'F', 'F' }));
    EXPECT_EQ(router.blobs().take(replies[0].blob_id), std::nullopt);
}

TEST_F(RouterTest, DroppedWorkIsStillAnswered)
{
    // An invoke handler that accepts the call and loses the reply without calling it.
    IpcRouter lossy(app, cap, dialogs, [](App&, Invocation, ReplyFn) { return true; });
    auto replies = call("main", "self_info", Json::object(), &lossy);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].error, "the application is shutting down");

    // And one that answers twice: the page still sees one reply.
    IpcRouter twice(app, cap, dialogs, [](App&, Invocation, ReplyFn r) {
        r(Json(1));
        r(Json(2));
        return true;
    });
    auto two = call("main", "self_info", Json::object(), &twice);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].value, 1);
}

TEST_F(RouterTest, ArgumentsInJsonTextAnswerLikeParsedOnes)
{
    app.commands.add<"open_external">([](Call&, std::string url) -> CommandResult {
        OrderedJson v = OrderedJson::object();
        v["z"] = url;
        v["a"] = 1;
        return v;
    });
    // A free-form argument reaches the body with its members in the page's order.
    app.commands.add<"system_put">([](Call&, OrderedJson state) -> CommandResult { return state; });
    struct Case {
        std::string cmd, args;
        bool ok;
        std::string text; // error text, or the dumped value
    } cases[] = {
        { "self_info", "{}", true, R"({"project":"launcher","version":")" QV_VERSION R"("})" },
        { "self_info", "null", true, R"({"project":"launcher","version":")" QV_VERSION R"("})" },
        { "open_external", R"({"url":"a\"b"})", true, R"({"z":"a\"b","a":1})" },
        { "system_put", R"({"state":{"z":1,"a":[{"y":2,"b":{"d":0,"c":1}}]}})", true,
            R"({"z":1,"a":[{"y":2,"b":{"d":0,"c":1}}]})" },
        { "open_external", "[1]", false,
            "invalid args `url` for command `open_external`: command open_external missing required key url" },
        { "no_such_command", R"({"a":1})", false, "Command no_such_command not found" },
        { "plugin:app|version", "{}", true, "\"" QV_VERSION "\"" },
        { "plugin:path|resolve_directory", R"({"directory":"nowhere"})", false, "unknown path" },
    };
    for (const auto& c : cases) {
        std::vector<PageReply> replies;
        ASSERT_TRUE(router.invoke_text("main", c.cmd, c.args, [&](PageReply r) { replies.push_back(std::move(r)); }));
        pump([&] { return !replies.empty(); });
        ASSERT_EQ(replies.size(), 1u) << c.cmd;
        EXPECT_EQ(replies[0].ok, c.ok) << c.cmd;
        EXPECT_EQ(c.ok ? dump_json(replies[0].value) : replies[0].error, c.text) << c.cmd << " " << c.args;
        EXPECT_EQ(reply_envelope_text(replies[0], ""),
            c.ok ? R"({"ok":true,"value":)" + c.text + "}" : R"({"ok":false,"error":)" + json_quoted(c.text) + "}");
    }

    // Text that is not one JSON value is refused without a reply.
    bool replied = false;
    for (const char* bad : { "", "{", "{} {}", "{\"a\":}" })
        EXPECT_FALSE(router.invoke_text("main", "self_info", bad, [&](PageReply) { replied = true; })) << bad;
    pump([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(replied);

    // An event's payload keeps the order its members were written in.
    std::vector<std::string> seen;
    auto id = app.events.subscribe([&](const std::string&, const OrderedJson& p) { seen.push_back(dump_json(p)); });
    std::vector<PageReply> emitted;
    ASSERT_TRUE(router.invoke_text("main", "plugin:event|emit", R"({"event":"canvas:screens","payload":{"z":1,"a":2}})",
        [&](PageReply r) { emitted.push_back(std::move(r)); }));
    pump([&] { return !emitted.empty(); });
    app.events.unsubscribe(id);
    ASSERT_EQ(seen, std::vector<std::string> { R"({"z":1,"a":2})" });

    // Error texts with bytes that are not UTF-8 still make valid JSON.
    PageReply bad;
    bad.ok = false;
    bad.error = "no \xff here";
    EXPECT_EQ(reply_envelope_text(bad, ""), "{\"ok\":false,\"error\":\"no \xef\xbf\xbd here\"}");
}

TEST(ReplyEnvelope, ValuesAreWrittenAsTheJsonWriterWritesThem)
{
    OrderedJson object = OrderedJson::object();
    object["z"] = "last first";
    object["a"] = OrderedJson::array({ 1, -2, 3.5, nullptr, true, false });
    object["nested"] = OrderedJson { { "q\"uote", "back\\slash\ttab\u0001\u001f\u007f" } };
    object["empty"] = OrderedJson::object();
    const OrderedJson values[] = {
        nullptr,
        true,
        0,
        -9223372036854775807LL - 1,
        18446744073709551615ULL,
        0.1,
        1.0,
        -1e300,
        std::nan(""),
        "",
        "plain",
        "caf\u00e9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "bad \xff\xfe here \xe2\x82",
        OrderedJson::array(),
        object,
        OrderedJson::array({ object, OrderedJson::array({ "x\ny" }) }),
    };
    for (const auto& v : values) {
        PageReply r;
        r.value = v;
        EXPECT_EQ(reply_envelope_text(r, ""), R"({"ok":true,"value":)" + dump_json(v) + "}") << dump_json(v);
    }
}
