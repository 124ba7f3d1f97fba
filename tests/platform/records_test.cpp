#include "platform/records.hpp"

#include <gtest/gtest.h>

using namespace qv::platform;

TEST(Records, ProjectsReadInEitherFormWithDefaults)
{
    auto r = read_projects_resp(R"({"owner":"x","projects":[{"slug":"alpha","name":"Alpha","extra":{"a":[1,{"b":2}]}},
        {"slug":"b","name":"B","description":null,"exe":"e","html":"h","web":"w","portalUrl":"p","created_at":"t"}]})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->projects.size(), 2u);
    EXPECT_EQ(r->projects[0].slug, "alpha");
    EXPECT_EQ(r->projects[0].name, "Alpha");
    EXPECT_FALSE(r->projects[0].description);
    EXPECT_FALSE(r->projects[0].created_at);
    EXPECT_EQ(r->projects[1].web, "w");
    EXPECT_EQ(r->projects[1].created_at, "t");

    // Positional forms: the reply as an array holding the projects array, a project as an array.
    auto positional = read_projects_resp(R"([[["s","N",null,"e"]]])");
    ASSERT_TRUE(positional);
    ASSERT_EQ(positional->projects.size(), 1u);
    EXPECT_EQ(positional->projects[0].exe, "e");
    EXPECT_TRUE(read_projects_resp("[[]]")->projects.empty());
    EXPECT_TRUE(read_projects_resp(" \t\r\n{\"projects\":[]}\n ")->projects.empty());
}

TEST(Records, SessionsAndStatusesTakeTheirDefaults)
{
    auto s = read_dev_sessions_resp(R"({"sessions":[{"project":"p","startedAt":"t0","owner":"me"}],"more":1})");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->sessions.size(), 1u);
    const DevSession& d = s->sessions[0];
    EXPECT_EQ(d.sid, "");
    EXPECT_EQ(d.state, "");
    EXPECT_FALSE(d.attached);
    EXPECT_FALSE(d.building);
    EXPECT_FALSE(d.lastActivityAt || d.detail || d.stateUpdatedAt || d.name);

    // A slug given twice keeps the later status; a status as an array holds its state alone.
    auto st
        = read_dev_status_resp(R"({"statuses":{"a":{"state":"x","building":true},"b":["idle"],"a":{"state":"y"}}})");
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_EQ(st->statuses.size(), 2u);
    EXPECT_EQ(st->statuses["a"].state, "y");
    EXPECT_FALSE(st->statuses["a"].building);
    EXPECT_EQ(st->statuses["b"].state, "idle");
    EXPECT_FALSE(st->statuses["b"].detail);
    EXPECT_TRUE(read_dev_status_resp(R"({"statuses":{}})")->statuses.empty());

    auto log = read_log_resp(R"({"commits":[{"hash":"h","author":"a","date":"d","message":"m"}],"total":12})");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->total, 12);
    EXPECT_EQ(log->commits[0].message, "m");
    EXPECT_EQ(read_log_resp(R"({"commits":[],"total":9223372036854775807})")->total, INT64_MAX);
}

TEST(Records, RepliesThatDoNotFitFailWhole)
{
    struct Case {
        const char* what;
        std::string body;
        int record; // 0 projects, 1 log, 2 status, 3 sessions
    };
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const Case cases[] = {
        { "not JSON", "<html>oops</html>", 0 },
        { "empty body", "", 0 },
        { "byte-order mark", "\xEF\xBB\xBF{\"projects\":[]}", 0 },
        { "second value", R"({"projects":[]} {})", 0 },
        { "trailing character", R"({"projects":[]}x)", 0 },
        { "invalid UTF-8", "{\"projects\":[{\"slug\":\"\xFF\",\"name\":\"n\"}]}", 0 },
        { "empty object", "{}", 0 },
        { "empty array", "[]", 0 },
        { "record as a string", R"("projects")", 0 },
        { "record as null", "null", 0 },
        { "projects twice", R"({"projects":[],"projects":[]})", 0 },
        { "member twice", R"({"projects":[{"slug":"a","name":"A","name":"B"}]})", 0 },
        { "missing name", R"({"projects":[{"slug":"a"}]})", 0 },
        { "number as text", R"({"projects":[{"slug":1,"name":"A"}]})", 0 },
        { "one bad element", R"({"projects":[{"slug":"a","name":"A"},{"slug":"b","name":"B","web":5}]})", 0 },
        { "too many positional members", R"([[],1])", 0 },
        { "deep nesting", deep, 0 },
        { "total with fraction", R"({"commits":[],"total":12.0})", 1 },
        { "total with exponent", R"({"commits":[],"total":1.2e1})", 1 },
        { "total beyond 64 bits", R"({"commits":[],"total":9223372036854775808})", 1 },
        { "total as string", R"({"commits":[],"total":"12"})", 1 },
        { "statuses as array", R"({"statuses":[]})", 2 },
        { "null building", R"({"statuses":{"a":{"state":"x","building":null}}})", 2 },
        { "building as string", R"({"statuses":{"a":{"state":"x","building":"true"}}})", 2 },
        { "null state", R"({"sessions":[{"project":"p","startedAt":"t","state":null}]})", 3 },
        { "missing startedAt", R"({"sessions":[{"project":"p"}]})", 3 },
        { "sessions as object", R"({"sessions":{}})", 3 },
    };
    for (const auto& c : cases) {
        bool ok = c.record == 0 ? bool(read_projects_resp(c.body))
            : c.record == 1     ? bool(read_log_resp(c.body))
            : c.record == 2     ? bool(read_dev_status_resp(c.body))
                                : bool(read_dev_sessions_resp(c.body));
        EXPECT_FALSE(ok) << c.what;
    }
}

TEST(Records, HugeUnknownMembersAreSkippedWithoutBuildingThem)
{
    std::string body = R"({"junk":[)";
    for (int i = 0; i < 500'000; ++i)
        body += "[1,{\"k\":\"v\"}],";
    body += std::string(500, '[') + std::string(500, ']');
    body += R"(],"projects":[{"slug":"a","name":"A"}]})";
    auto r = read_projects_resp(body);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->projects.size(), 1u);
}

// Nesting is limited even where nothing is built, and a NUL byte never ends the reply early.
TEST(Records, DeepNestingAndNulAreRefusedAnywhere)
{
    auto nest = [](std::size_t levels) {
        return R"({"junk":)" + std::string(levels, '[') + std::string(levels, ']')
            + R"(,"projects":[{"slug":"a","name":"A"}]})";
    };
    EXPECT_TRUE(read_projects_resp(nest(510)));
    auto deep = read_projects_resp(nest(100000));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("nested too deeply"), std::string::npos) << deep.error().message;
    std::string ok = R"({"projects":[{"slug":"a","name":"A"}]})";
    auto nul = read_projects_resp(ok + std::string("\0", 1) + "anything");
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().message.find("NUL"), std::string::npos) << nul.error().message;
}
