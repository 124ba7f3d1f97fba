// Turns with the fake engine: replies, their pieces, the briefing and photo in the message, and
// every way an engine can fail a turn.
#include "coach_fixture.hpp"

#include "coach/briefing.hpp"
#include "core/encode.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

class Turns : public CoachTest { };

} // namespace

TEST(UserMessage, CompactSortedOneLine)
{
    EXPECT_EQ(klyme::build_user_message(std::nullopt, "héllo\n\"you\""),
        "{\"message\":{\"content\":[{\"text\":\"héllo\\n\\\"you\\\"\",\"type\":\"text\"}],\"role\":\"user\"},"
        "\"type\":\"user\"}\n");
    os::Screenshot photo;
    photo.image = std::string("\xff\xd8\xff", 3);
    photo.mime = "image/jpeg";
    EXPECT_EQ(klyme::build_user_message(photo, "t"),
        "{\"message\":{\"content\":[{\"source\":{\"data\":\"/9j/\",\"media_type\":\"image/jpeg\",\"type\":\"base64\"},"
        "\"type\":\"image\"},{\"text\":\"t\",\"type\":\"text\"}],\"role\":\"user\"},\"type\":\"user\"}\n");
}

TEST(ReplyLines, WhatCounts)
{
    using K = klyme::ReplyLine;
    struct Case {
        std::string line;
        K::Kind kind;
        std::string text;
        bool has_result = false, is_error = false;
    };
    std::vector<Case> cases {
        { R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"a"}}})", K::Delta, "a" },
        { R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":""}}})", K::Delta, "" },
        { R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{}}})", K::Skip, "" },
        { R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":null}}})", K::Skip, "" },
        { R"({"type":"stream_event","event":{"type":"content_block_start","delta":{"text":"a"}}})", K::Skip, "" },
        { R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":1}}})", K::Skip, "" },
        { R"({"type":"stream_event"})", K::Skip, "" },
        { R"({"type":"result","result":"done","is_error":false})", K::Result, "done", true, false },
        { R"({"type":"result","is_error":true})", K::Result, "", false, true },
        { R"({"type":"result","result":"x","is_error":"yes"})", K::Skip, "" },
        { R"({"type":"result"} {})", K::Skip, "" },
        { R"({"result":"x"})", K::Skip, "" },
        { R"([1,2])", K::Skip, "" },
        { "", K::Skip, "" },
        { R"({"type":"assistant","result":"x"})", K::Skip, "" },
    };
    for (auto& c : cases) {
        auto r = klyme::read_reply_line(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.text, c.text) << c.line;
        EXPECT_EQ(r.has_result, c.has_result) << c.line;
        EXPECT_EQ(r.is_error, c.is_error) << c.line;
    }
}

TEST_F(Turns, PiecesAndTheResultLine)
{
    ASSERT_TRUE(start("c"));
    struct Case {
        std::string cue, reply;
        std::vector<std::string> pieces;
    };
    std::vector<Case> cases {
        { "cue:noise", "Hi", { "", "Hi" } },
        { "cue:longer", "Hello", { "Hel", "lo" } },
        { "cue:shorter", "Hello there", { "Hello there" } },
        { "cue:crlf", "one", { "one" } },
        { "cue:chatty", "Hello, world", { "Hello, world" } }, // more on stderr than a pipe holds
        { "plain words", "Hello, world", { "Hello", ", ", "world" } },
    };
    for (auto& c : cases) {
        clear_events();
        auto r = send("c", c.cue);
        ASSERT_TRUE(r) << c.cue << ": " << r.error().message;
        EXPECT_EQ(*r, c.reply) << c.cue;
        EXPECT_EQ(deltas("c"), c.pieces) << c.cue;
        EXPECT_EQ(states("c"), std::vector<std::string>({ "thinking", "idle" })) << c.cue;
    }
    // A line far longer than the read buffer arrives whole.
    auto r = send("c", "cue:long");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, std::string(300000, 'x'));
    // One engine served every turn.
    EXPECT_EQ(engine_pids().size(), 1u);
    EXPECT_EQ(messages().size(), cases.size() + 1);
}

TEST_F(Turns, FailuresAndWhatTheyLeaveBehind)
{
    EXPECT_EQ(send("nobody", "hi").error().message, "This coach has not been started.");
    EXPECT_EQ(states("nobody"), std::vector<std::string>({ "thinking", "error: This coach has not been started." }));

    ASSERT_TRUE(start("c"));
    // An error result leaves the engine running.
    EXPECT_EQ(send("c", "cue:error").error().message, "the model is overloaded");
    EXPECT_EQ(send("c", "cue:error-bare").error().message, "The coach returned an error.");
    EXPECT_EQ(states("c").back(), "error: The coach returned an error.");
    EXPECT_TRUE(send("c", "fine"));

    // An engine that dies mid-answer is explained by its standard error and ended.
    clear_events();
    auto died = send("c", "cue:die");
    EXPECT_EQ(died.error().message, "The coach exited before answering: boom: the engine broke");
    EXPECT_EQ(deltas("c"), std::vector<std::string>({ "about to" }));
    EXPECT_TRUE(klyme::running_coaches(app.klyme).empty());
    EXPECT_EQ(send("c", "hi").error().message, "This coach is not running.");

    // Output that is not UTF-8 loses the output pipe, not the engine.
    ASSERT_TRUE(start("c"));
    auto bad = send("c", "cue:badutf8");
    EXPECT_EQ(bad.error().message, "Lost the coach's output: stream did not contain valid UTF-8");
    EXPECT_EQ(klyme::running_coaches(app.klyme), std::vector<std::string>({ "c" }));
    EXPECT_EQ(send("c", "hi").error().message, "The coach's output is unavailable.");
}

TEST_F(Turns, ASilentEngineIsEndedWithItsWholeGroup)
{
    timing().silence_limit = 400ms;
    ASSERT_TRUE(start("c"));
    ASSERT_TRUE(send("c", "warm up")); // lines keep resetting the limit
    auto r = send("c", "cue:silence");
    EXPECT_EQ(r.error().message,
        "The coach stopped responding — the session was closed. If this keeps happening, check that `claude` runs on "
        "this machine.");
    ASSERT_EQ(helper_pids().size(), 1u);
    EXPECT_TRUE(wait_process_gone(helper_pids()[0], 5s));
    EXPECT_FALSE(process_alive(engine_pids()[0]));
    EXPECT_EQ(send("c", "hi").error().message, "This coach is not running.");
}

TEST_F(Turns, AnEngineThatReadsNothingCannotHoldTheTurn)
{
    timing().write_limit = 500ms;
    timing().stderr_limit = 300ms; // the engine lives on, so its standard error never ends
    ::setenv("FAKE_CLAUDE_MODE", "noread", 1);
    ASSERT_TRUE(start("c"));
    ::unsetenv("FAKE_CLAUDE_MODE");
    auto began = std::chrono::steady_clock::now();
    auto r = send("c", std::string(1 << 20, 'w')); // far more than a pipe holds
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The coach exited before answering: engine waiting without reading");
    EXPECT_TRUE(klyme::running_coaches(app.klyme).empty());
    ASSERT_EQ(helper_pids().size(), 1u);
    EXPECT_TRUE(wait_process_gone(helper_pids()[0], 5s));
}

TEST_F(Turns, BriefingGoesWithTheFirstMessageAndEveryChange)
{
    std::optional<std::string> digest = "Patch 14.3: tanks are strong.";
    klyme::turn_sources().digest = [&](const klyme::CoachTiming&) { return digest; };
    ASSERT_TRUE(start("c"));
    const std::string block = klyme::wrap_digest(*digest);
    ASSERT_TRUE(send("c", "one"));
    ASSERT_TRUE(send("c", "two"));
    digest = "Patch 14.4: mages are back.";
    ASSERT_TRUE(send("c", "three"));
    digest.reset();
    ASSERT_TRUE(send("c", "four"));
    ASSERT_TRUE(start("c")); // a new engine gets the briefing again
    digest = "Patch 14.4: mages are back.";
    ASSERT_TRUE(send("c", "five"));

    auto text_of = [](const Json& m) { return m["message"]["content"].back()["text"].get<std::string>(); };
    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_EQ(text_of(msgs[0]), block + "one");
    EXPECT_EQ(text_of(msgs[1]), "two");
    EXPECT_EQ(text_of(msgs[2]), klyme::wrap_digest(*digest) + "three");
    EXPECT_EQ(text_of(msgs[3]), "four");
    EXPECT_EQ(text_of(msgs[4]), klyme::wrap_digest(*digest) + "five");
    EXPECT_EQ(
        block.rfind("<lol-meta-digest>\nPatch 14.3: tanks are strong.\n</lol-meta-digest>\n\nThe block above", 0), 0u);
    const std::string end = "It replaces any digest you were given earlier in this conversation.\n\n";
    EXPECT_EQ(block.substr(block.size() - end.size()), end);
}

TEST_F(Turns, ScreenModeSendsThePhotoFirstOrNothing)
{
    ASSERT_TRUE(start("c"));
    // The capture fails (no display): one text block, no note.
    ASSERT_TRUE(send("c", "what now?", true));
    os::Screenshot shot;
    shot.image = "JPEG bytes";
    shot.mime = "image/jpeg";
    klyme::turn_sources().photo = [&] { return Result<os::Screenshot>(shot); };
    ASSERT_TRUE(send("c", "and now?", true));
    ASSERT_TRUE(send("c", "no screen", false));

    auto msgs = messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0]["message"]["content"], Json::parse(R"([{"type":"text","text":"what now?"}])"));
    auto content = msgs[1]["message"]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0],
        Json({ { "type", "image" },
            { "source",
                { { "type", "base64" }, { "media_type", "image/jpeg" }, { "data", base64_encode("JPEG bytes") } } } }));
    EXPECT_EQ(content[1]["text"], std::string(klyme::kScreenNote) + "\n\nand now?");
    EXPECT_EQ(msgs[2]["message"]["content"].size(), 1u);
}

TEST_F(Turns, TwoTurnsOfOneCoachTakeTurns)
{
    ASSERT_TRUE(start("c"));
    // Both turns have begun (and said so) before either reaches the engine.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    klyme::turn_sources().digest = [&](const klyme::CoachTiming&) {
        std::unique_lock g(m);
        ++arrived;
        cv.notify_all();
        cv.wait_for(g, 20s, [&] { return arrived == 2; });
        return std::optional<std::string>();
    };
    std::optional<Result<std::string>> a, b;
    std::jthread ta([&] { a = send("c", "cue:longer"); });
    std::jthread tb([&] { b = send("c", "cue:shorter"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(*a);
    ASSERT_TRUE(*b);
    // Each turn's pieces sit between its own start and its final state: nothing interleaves
    // after the first final state until the second turn's pieces.
    std::vector<std::string> seq;
    for (auto& e : events())
        if (e.payload["id"] == "c")
            seq.push_back(e.event == "klyme-delta" ? "d:" + e.payload["text"].get<std::string>()
                                                   : e.payload["state"].get<std::string>());
    std::vector<std::string> tail(seq.begin() + 3, seq.end()); // "idle" of the start, two "thinking"
    EXPECT_EQ(seq[1], "thinking");
    EXPECT_EQ(seq[2], "thinking");
    bool longer_first = tail[0] == "d:Hel";
    std::vector<std::string> expected = longer_first
        ? std::vector<std::string> { "d:Hel", "d:lo", "idle", "d:Hello there", "idle" }
        : std::vector<std::string> { "d:Hello there", "idle", "d:Hel", "d:lo", "idle" };
    EXPECT_EQ(tail, expected);
}
