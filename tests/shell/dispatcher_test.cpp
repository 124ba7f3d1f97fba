#include "shell/dispatcher.hpp"
#include "shell/recording_desktop.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace qv;

namespace {

// Bodies that answer their decoded arguments, so the tests see what the decoder handed on.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
    {
        app.desktop = std::make_shared<RecordingDesktop>();
        for (const char* name :
            { "get_state", "files_list", "files_read_text_preview", "console_resize", "browser_bounds", "system_put",
                "files_drop_upload", "files_delete", "browser_history", "velu_focus", "klyme_start" })
            app.commands.add_untyped(name, [](Call& c) -> CommandResult { return c.args(); });
        app.commands.add<"set_base_url">([](Call&, std::string url) -> CommandResult { return Json(url); });
        app.commands.add<"self_info">([](Call&) -> CommandResult { return fail("a body's own text"); });
        app.commands.add<"get_settings">([](Call&) -> CommandResult { throw std::runtime_error("boom"); });
        app.commands.add<"files_thumbnail">([](Call&, const std::string&, std::uint32_t max_size) -> CommandResult {
            return Json { { "maxSize", max_size }, { "onMain", std::this_thread::get_id() == main_thread } };
        });
        app.commands.add<"clear_token">(
            [](Call&) -> CommandResult { return Json(std::this_thread::get_id() == main_thread); });
    }
    CommandResult call(const std::string& name, const OrderedJson& payload)
    {
        return invoke_blocking(app, name, payload);
    }
    static std::string error_of(const CommandResult& r) { return r ? "(no error) " + r->dump() : r.error().message; }

    static inline std::thread::id main_thread = std::this_thread::get_id();
    App app;
};

std::string invalid(const std::string& key, const std::string& cmd, const std::string& reason)
{
    return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}

} // namespace

TEST_F(DispatcherTest, NamesMatchExactly)
{
    ASSERT_TRUE(call("get_state", Json::object()));
    for (std::string name : std::vector<std::string> { "Get_state", " get_state", "get_state ", "get_stat",
             "get_statee", "", "GET_STATE", std::string(80, 'a'), std::string("get_state\0", 10) }) {
        SCOPED_TRACE(name);
        bool replied = false;
        EXPECT_FALSE(invoke_handler(app, Invocation { name, Json::object() }, [&](CommandResult) { replied = true; }));
        EXPECT_FALSE(replied);
        EXPECT_EQ(error_of(call(name, Json::object())), "Command " + name + " not found");
    }
    // Declared, but no body attached yet: the same answer.
    EXPECT_EQ(error_of(call("me", Json::object())), "Command me not found");
}

TEST_F(DispatcherTest, ArgumentRules)
{
    struct Case {
        const char* cmd;
        OrderedJson payload;
        std::string error; // empty: accepted
        OrderedJson decoded = nullptr; // when accepted and not null: the decoded arguments, in order
    };
    const Case cases[] = {
        { "set_base_url", OrderedJson::object(),
            invalid("url", "set_base_url", "command set_base_url missing required key url") },
        { "set_base_url", OrderedJson::array(),
            invalid("url", "set_base_url", "command set_base_url missing required key url") },
        { "set_base_url", nullptr, invalid("url", "set_base_url", "command set_base_url missing required key url") },
        { "set_base_url", { { "url", nullptr } },
            invalid("url", "set_base_url", "invalid type: null, expected a string") },
        { "set_base_url", { { "url", 5 } },
            invalid("url", "set_base_url", "invalid type: integer `5`, expected a string") },
        { "set_base_url", { { "url", "x" }, { "other", 1 } }, "", "x" }, // extra keys are ignored
        { "files_list", { { "dir", "/d" }, { "showHidden", nullptr } }, "",
            { { "dir", "/d" }, { "showHidden", nullptr }, { "limit", nullptr }, { "sortBy", nullptr },
                { "sortDesc", nullptr } } },
        { "files_list", { { "dir", "/d" }, { "showHidden", "yes" } },
            invalid("showHidden", "files_list", "invalid type: string \"yes\", expected a boolean") },
        { "files_read_text_preview", { { "path", "/p" } },
            invalid("maxBytes", "files_read_text_preview",
                "command files_read_text_preview missing required key maxBytes") },
        { "console_resize", { { "project", "p" }, { "session", "s" }, { "cols", 300.5 }, { "rows", 24 } },
            invalid("cols", "console_resize", "invalid type: floating point `300.5`, expected u16") },
        { "console_resize", { { "project", "p" }, { "session", "s" }, { "cols", -1 }, { "rows", 24 } },
            invalid("cols", "console_resize", "invalid value: integer `-1`, expected u16") },
        { "console_resize", { { "project", "p" }, { "session", "s" }, { "cols", 70000 }, { "rows", 24 } },
            invalid("cols", "console_resize", "invalid value: integer `70000`, expected u16") },
        { "console_resize", { { "project", "p" }, { "session", "s" }, { "cols", 65535 }, { "rows", 0 } }, "",
            { { "project", "p" }, { "session", "s" }, { "cols", 65535 }, { "rows", 0 } } },
        // The first failing argument in the row's order is the one reported.
        { "console_resize", { { "cols", -1 } },
            invalid("project", "console_resize", "command console_resize missing required key project") },
        { "browser_bounds",
            { { "id", "b" }, { "x", 10 }, { "y", 2.5 }, { "width", 1 }, { "height", 1 }, { "visible", true } }, "",
            { { "id", "b" }, { "x", 10.0 }, { "y", 2.5 }, { "width", 1.0 }, { "height", 1.0 }, { "visible", true } } },
        { "system_put", { { "state", nullptr } }, "", { { "state", nullptr } } },
        { "system_put", { { "state", { { "z", 1 }, { "a", { { "y", 2 }, { "b", 3 } } } } } }, "",
            { { "state", { { "z", 1 }, { "a", { { "y", 2 }, { "b", 3 } } } } } } }, // free-form: the page's order
        { "system_put", OrderedJson::object(),
            invalid("state", "system_put", "command system_put missing required key state") },
        { "files_drop_upload", { { "dir", "d" }, { "name", "n" }, { "bytes", { 0, 255 } } }, "",
            { { "dir", "d" }, { "name", "n" }, { "bytes", { 0, 255 } } } },
        { "files_drop_upload", { { "dir", "d" }, { "name", "n" }, { "bytes", { 1, 256 } } },
            invalid("bytes", "files_drop_upload", "invalid value: integer `256`, expected u8") },
        { "files_delete", { { "paths", { "a", 1 } } },
            invalid("paths", "files_delete", "invalid type: integer `1`, expected a string") },
        { "files_delete", { { "paths", "a" } },
            invalid("paths", "files_delete", "invalid type: string \"a\", expected a sequence") },
        { "browser_history", { { "id", "b" }, { "delta", -5 } }, "", { { "id", "b" }, { "delta", -5 } } },
        { "browser_history", { { "id", "b" }, { "delta", 2147483648LL } },
            invalid("delta", "browser_history", "invalid value: integer `2147483648`, expected i32") },
        { "velu_focus", OrderedJson::array(), "",
            { { "targets", nullptr } } }, // optional: a non-object payload is absence
        { "klyme_start", { { "id", "k" }, { "options", { { "model", "m" } } } }, "", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.payload.dump());
        auto r = call(c.cmd, c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            if (!c.decoded.is_null()) {
                EXPECT_EQ(*r, c.decoded);
            }
        } else {
            EXPECT_EQ(error_of(r), c.error);
        }
    }
}

TEST_F(DispatcherTest, BytesPayloadFailsEveryPageArgument)
{
    for (auto [cmd, key] : { std::pair { "files_list", "dir" }, std::pair { "velu_focus", "targets" } }) {
        std::promise<CommandResult> p;
        Invocation inv { cmd, Json::object(), true };
        ASSERT_TRUE(invoke_handler(app, inv, [&](CommandResult r) { p.set_value(std::move(r)); }));
        EXPECT_EQ(error_of(p.get_future().get()),
            invalid(key, cmd,
                std::string("command ") + cmd + " expected a value for key " + key
                    + " but the IPC call used a bytes payload"));
    }
    // A command without page arguments ignores the payload entirely.
    std::promise<CommandResult> p;
    ASSERT_TRUE(invoke_handler(
        app, Invocation { "get_state", Json::object(), true }, [&](CommandResult r) { p.set_value(std::move(r)); }));
    EXPECT_TRUE(p.get_future().get());
}

TEST_F(DispatcherTest, BodyOutcomesPassUnchanged)
{
    EXPECT_EQ(error_of(call("self_info", Json::object())), "a body's own text");
    // An exception is still one reply, an error.
    auto r = call("get_settings", Json::object());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("boom"), std::string::npos);
}

TEST_F(DispatcherTest, SyncRunsInlineAsyncRepliesOnceLater)
{
    // Sync: answered before invoke_handler returns, on this thread.
    bool answered = false;
    ASSERT_TRUE(invoke_handler(app, Invocation { "clear_token", Json::object() }, [&](CommandResult r) {
        answered = true;
        EXPECT_EQ(*r, Json(true));
    }));
    EXPECT_TRUE(answered);

    // Async with a bad argument: accepted at once, rejected a moment later, exactly once.
    std::atomic<int> replies { 0 };
    std::promise<CommandResult> p;
    ASSERT_TRUE(invoke_handler(
        app, Invocation { "files_thumbnail", { { "path", "x" }, { "maxSize", -3 } } }, [&](CommandResult r) {
            if (replies++ == 0)
                p.set_value(std::move(r));
        }));
    EXPECT_EQ(error_of(p.get_future().get()),
        invalid("maxSize", "files_thumbnail", "invalid value: integer `-3`, expected u32"));

    // Async body runs on a worker.
    std::promise<CommandResult> q;
    ASSERT_TRUE(invoke_handler(
        app, Invocation { "files_thumbnail", { { "path", "x" }, { "maxSize", 64 } } }, [&](CommandResult r) {
            ++replies;
            q.set_value(std::move(r));
        }));
    auto ok = q.get_future().get();
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["maxSize"], 64);
    EXPECT_EQ((*ok)["onMain"], false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(replies.load(), 2);
}

// A body may take its answer over and give it after it has returned (from another thread);
// whatever it does with it, the call gets exactly one reply.
TEST_F(DispatcherTest, AnswersGivenLaterAreStillExactlyOne)
{
    std::thread later;
    struct Case {
        const char* name;
        std::function<CommandResult(Call&)> body;
        std::string reply; // the value's JSON, or the error text
    };
    const Case cases[] = {
        { "open_repo",
            [&](Call& c) -> CommandResult {
                later = std::thread([reply = c.answer_later()]() mutable { reply.send(Json("from later")); });
                return Json("ignored");
            },
            "\"from later\"" },
        { "local_info",
            [](Call& c) -> CommandResult {
                auto reply = c.answer_later();
                reply.send(Json(1));
                reply.send(Json(2));
                return Json(3);
            },
            "1" },
        { "get_installed",
            [](Call& c) -> CommandResult {
                (void)c.answer_later();
                return Json("ignored");
            },
            "the command ended without an answer" },
        { "running_apps",
            [](Call& c) -> CommandResult {
                auto reply = c.answer_later();
                throw std::runtime_error("boom");
            },
            "the command ended without an answer" },
    };
    for (const auto& c : cases) {
        app.commands.add_untyped(c.name, c.body);
        std::vector<std::string> replies;
        std::mutex m;
        ASSERT_TRUE(invoke_handler(app, Invocation { c.name, Json::object() }, [&](CommandResult r) {
            std::lock_guard g(m);
            replies.push_back(r ? r->dump() : r.error().message);
        }));
        if (later.joinable())
            later.join();
        EXPECT_EQ(replies, std::vector<std::string> { c.reply }) << c.name;
    }
}

// Typed bodies get the row's arguments as C++ values: absent and null optional ones as nullopt,
// byte arrays as bytes, start options with their defaults.
TEST(TypedArguments, BodiesReceiveTheRowsValues)
{
    App app;
    app.commands.add<"klyme_send">(
        [](Call&, std::string id, std::string text, std::optional<bool> screen) -> CommandResult {
            return Json { { "id", id }, { "text", text }, { "screen", screen ? Json(*screen) : Json("none") } };
        });
    app.commands.add<"klyme_start">([](Call&, const std::string& id, std::optional<StartOptions> o) -> CommandResult {
        if (!o)
            return Json { { "id", id }, { "options", "none" } };
        return Json { { "id", id }, { "claudePath", o->claude_path }, { "model", o->model },
            { "systemPrompt", o->system_prompt } };
    });
    app.commands.add<"files_drop_upload">(
        [](Call&, std::string dir, std::string name, std::string bytes) -> CommandResult {
            std::vector<int> values;
            for (unsigned char b : bytes)
                values.push_back(b);
            return Json { { "dir", dir }, { "name", name }, { "bytes", values } };
        });
    app.commands.add<"velu_focus">([](Call&, std::optional<std::vector<std::string>> targets) -> CommandResult {
        return targets ? Json(*targets) : Json("none");
    });
    app.commands.add<"browser_history">(
        [](Call&, std::string, std::int32_t delta) -> CommandResult { return Json(delta); });

    struct Case {
        const char* command;
        Json payload;
        Json expected;
    } cases[] = {
        { "klyme_send", { { "id", "a" }, { "text", "hi" } },
            { { "id", "a" }, { "text", "hi" }, { "screen", "none" } } },
        { "klyme_send", { { "id", "a" }, { "text", "hi" }, { "screen", nullptr } },
            { { "id", "a" }, { "text", "hi" }, { "screen", "none" } } },
        { "klyme_send", { { "id", "a" }, { "text", "" }, { "screen", false } },
            { { "id", "a" }, { "text", "" }, { "screen", false } } },
        { "klyme_start", { { "id", "k" } }, { { "id", "k" }, { "options", "none" } } },
        { "klyme_start", { { "id", "k" }, { "options", { { "model", "m" } } } },
            { { "id", "k" }, { "claudePath", "" }, { "model", "m" }, { "systemPrompt", "" } } },
        { "files_drop_upload", { { "dir", "/d" }, { "name", "n" }, { "bytes", { 104, 0, 255 } } },
            { { "dir", "/d" }, { "name", "n" }, { "bytes", { 104, 0, 255 } } } },
        { "velu_focus", Json::object(), "none" },
        { "velu_focus", { { "targets", { "a", "b" } } }, { "a", "b" } },
        { "browser_history", { { "id", "t" }, { "delta", -2 } }, -2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.payload.dump());
        auto r = invoke_blocking(app, c.command, c.payload);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(Json::parse(r->dump()), c.expected);
    }
}

// A Blocking row's body runs on the blocking pool itself, not on a worker that waits for it.
TEST(TypedArguments, BlockingRowsRunOnTheBlockingPool)
{
    static_assert(kCommandTable[command_args::row_of<"files_mkdir">()].mode == Mode::Blocking);
    App app;
    auto thread_name = [](Call&, const std::string&, const std::string&) -> CommandResult {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return Json(std::string(name));
    };
    app.commands.add<"files_mkdir">(thread_name);
    auto r = invoke_blocking(app, "files_mkdir", { { "dir", "/d" }, { "name", "n" } });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "qv-blocking");
}
