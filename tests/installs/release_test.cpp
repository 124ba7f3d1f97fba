#include "installs/release.hpp"

#include <gtest/gtest.h>

using namespace qv;

TEST(ReleaseRecords, ReadingRules)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        { "only version", R"({"version":"1.0"})", true },
        { "unknown keys at every level skipped",
            R"({"id":{"x":1,"x":2},"version":"1","assets":[{"url":"u","filename":"a","id":7}]})", true },
        { "members in any order", R"({"assets":[],"notes":null,"version":"1"})", true },
        { "negative size", R"({"version":"1","assets":[{"filename":"a","size":-3}]})", true },
        { "largest size", R"({"version":"1","assets":[{"filename":"a","size":9223372036854775807}]})", true },
        { "size above 64-bit signed", R"({"version":"1","assets":[{"filename":"a","size":9223372036854775808}]})",
            false },
        { "size null", R"({"version":"1","assets":[{"filename":"a","size":null}]})", false },
        { "size fraction", R"({"version":"1","assets":[{"filename":"a","size":1.5}]})", false },
        { "size exponent", R"({"version":"1","assets":[{"filename":"a","size":1e3}]})", false },
        { "size string", R"({"version":"1","assets":[{"filename":"a","size":"1"}]})", false },
        { "duplicate version", R"({"version":"1","version":"2"})", false },
        { "duplicate in asset", R"({"version":"1","assets":[{"filename":"a","sha256":null,"sha256":"x"}]})", false },
        { "missing version", R"({"name":"x"})", false },
        { "missing filename", R"({"version":"1","assets":[{"size":1}]})", false },
        { "assets null", R"({"version":"1","assets":null})", false },
        { "assets object", R"({"version":"1","assets":{}})", false },
        { "one bad asset", R"({"version":"1","assets":[{"filename":"a"},{"filename":2}]})", false },
        { "name a number", R"({"version":"1","name":3})", false },
        { "version null", R"({"version":null})", false },
        { "not an object", R"(["1"])", false },
        { "text after", R"({"version":"1"} x)", false },
        { "byte-order mark", "\xEF\xBB\xBF{\"version\":\"1\"}", false },
        { "too deep", R"({"version":"1","x":)" + std::string(200, '[') + std::string(200, ']') + "}", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_release(c.text).has_value(), c.ok)
            << (read_release(c.text) ? "" : read_release(c.text).error().message);
    }
    EXPECT_EQ(read_release(R"({"version":"1","version":"2"})").error().message, "duplicate field `version`");
    EXPECT_EQ(read_release(R"({"notes":"n"})").error().message, "missing field `version`");
}

TEST(ReleaseRecords, WrittenWithEveryMember)
{
    auto r = read_release(R"({"version":"1.0"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        dump_json(release_to_json(*r)), R"({"version":"1.0","name":null,"notes":null,"created_at":null,"assets":[]})");

    auto full = read_release(R"({"assets":[{"contentType":"x/y","platform":"linux-x64","sha256":"ABC","filename":"f"}],
        "created_at":"2024-01-01","notes":"n","name":"N","version":"2"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(dump_json(release_to_json(*full)),
        R"({"version":"2","name":"N","notes":"n","created_at":"2024-01-01","assets":[{"filename":"f","size":0,)"
        R"("sha256":"ABC","platform":"linux-x64","contentType":"x/y"}]})");
}

TEST(ReleaseRecords, ReplyRecords)
{
    EXPECT_TRUE(read_latest_resp(R"({"release":{"version":"1"}})"));
    EXPECT_FALSE(read_latest_resp(R"({"release":null})"));
    EXPECT_EQ(read_latest_resp("{}").error().message, "missing field `release`");

    auto empty = read_releases_resp("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->releases.empty());
    EXPECT_FALSE(read_releases_resp(R"({"releases":null})"));
    auto two = read_releases_resp(R"({"releases":[{"version":"2"},{"version":"1"}]})");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->releases.size(), 2u);
    EXPECT_EQ(two->releases[0].version, "2");
    EXPECT_TRUE(read_asset(R"({"filename":"a"})"));
}
