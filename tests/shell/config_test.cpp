#include "shell/app.hpp"
#include "shell/config.hpp"
#include "temp_home.hpp"

#include <fstream>
#include <sys/stat.h>

using namespace qv;

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<Config> expected; // nullopt: the file is invalid, the default is used
};

std::optional<Config> cfg(std::string url, bool au, bool v2) { return Config { std::move(url), au, v2 }; }

bool same(const Config& a, const Config& b)
{
    return a.base_url == b.base_url && a.auto_update == b.auto_update && a.update_policy_v2 == b.update_policy_v2;
}

void write_raw(const fs::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

} // namespace

TEST(ConfigParse, ReadingRules)
{
    const ParseCase cases[] = {
        { "only base_url", R"({"base_url":"https://a.example"})", cfg("https://a.example", true, false) },
        { "all members", R"({"base_url":"x","auto_update":false,"update_policy_v2":true})", cfg("x", false, true) },
        { "members in any order, white space around", " \r\n\t{\"update_policy_v2\":false,\"base_url\":\"u\"} \n",
            cfg("u", true, false) },
        { "unknown members ignored, even duplicated",
            R"({"comment":1,"comment":{"a":1,"a":2},"base_url":"u","auto_update":false})", cfg("u", false, false) },
        { "trailing slash kept", R"({"base_url":"https://a.example/"})", cfg("https://a.example/", true, false) },
        { "escapes decoded", R"({"base_url":"a\"b\\c\u00e9"})", cfg("a\"b\\c\xC3\xA9", true, false) },
        { "array of one", R"(["u"])", cfg("u", true, false) },
        { "array of three", R"(["u",false,true])", cfg("u", false, true) },
        { "empty file", "", std::nullopt },
        { "white space only", "  \n", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF{\"base_url\":\"u\"}", std::nullopt },
        { "trailing comma", R"({"base_url":"u",})", std::nullopt },
        { "text after the object", R"({"base_url":"u"} x)", std::nullopt },
        { "duplicated auto_update", R"({"base_url":"u","auto_update":true,"auto_update":true})", std::nullopt },
        { "duplicated base_url", R"({"base_url":"u","base_url":"u"})", std::nullopt },
        { "null flag", R"({"base_url":"u","auto_update":null})", std::nullopt },
        { "string flag", R"({"base_url":"u","update_policy_v2":"true"})", std::nullopt },
        { "base_url a number", R"({"base_url":5})", std::nullopt },
        { "base_url null", R"({"base_url":null})", std::nullopt },
        { "no base_url", R"({"auto_update":true})", std::nullopt },
        { "empty array", "[]", std::nullopt },
        { "array of four", R"(["u",true,true,true])", std::nullopt },
        { "array with a null flag", R"(["u",null])", std::nullopt },
        { "a string", R"("u")", std::nullopt },
        { "invalid UTF-8", "{\"base_url\":\"\xFF\"}", std::nullopt },
        { "comment", "{\"base_url\":\"u\"} // x", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_config(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_TRUE(same(*got, *c.expected)) << got->base_url << " " << got->auto_update << got->update_policy_v2;
        }
    }
}

TEST(ConfigWrite, ExactBytes)
{
    EXPECT_EQ(serialize_config({ "https://b.example", true, false }),
        "{\n  \"base_url\": \"https://b.example\",\n  \"auto_update\": true,\n  \"update_policy_v2\": false\n}");
    EXPECT_EQ(serialize_config({ std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16), false, true }),
        "{\n  \"base_url\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\",\n  \"auto_update\": false,\n"
        "  \"update_policy_v2\": true\n}");
    // What is written reads back the same.
    Config odd { "a\"\\\n\x02\xE2\x82\xAC", false, false };
    auto back = parse_config(serialize_config(odd));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same(*back, odd));
}

using ConfigFile = qv::test::TempDataHome;

TEST_F(ConfigFile, MissingFileGivesDefaultAndWritesNothing)
{
    Config c = load_config();
    EXPECT_TRUE(same(c, default_config()));
    EXPECT_EQ(c.base_url, kDefaultBaseUrl);
    EXPECT_EQ(c.base_url.rfind("https://", 0), 0u);
    EXPECT_TRUE(c.auto_update);
    EXPECT_TRUE(c.update_policy_v2);
    EXPECT_TRUE(fs::is_directory(app_dir()));
    EXPECT_FALSE(fs::exists(app_dir() / "config.json"));
}

TEST_F(ConfigFile, SaveThenLoadAndUnknownMembersDropped)
{
    fs::create_directories(app_dir());
    write_raw(app_dir() / "config.json", R"({"base_url":"http://h","comment":"hi"})");
    Config c = load_config();
    EXPECT_EQ(c.base_url, "http://h");
    EXPECT_TRUE(c.auto_update);
    EXPECT_FALSE(c.update_policy_v2);
    c.update_policy_v2 = true;
    ASSERT_TRUE(save_config(c));
    auto text = read_file(app_dir() / "config.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"base_url\": \"http://h\",\n  \"auto_update\": true,\n  \"update_policy_v2\": true\n}");
    EXPECT_TRUE(same(load_config(), c));
    // No temporary file is left beside it.
    int n = 0;
    for (auto& e : fs::directory_iterator(app_dir()))
        n += e.is_regular_file();
    EXPECT_EQ(n, 1);
}

TEST_F(ConfigFile, DamagedFileGivesDefault)
{
    fs::create_directories(app_dir());
    write_raw(app_dir() / "config.json", R"({"base_url":"http://h","auto_update":null})");
    EXPECT_TRUE(same(load_config(), default_config()));
    fs::remove(app_dir() / "config.json");
    fs::create_directory(app_dir() / "config.json"); // unreadable as a file
    EXPECT_TRUE(same(load_config(), default_config()));
}

TEST_F(ConfigFile, DataFolderResolution)
{
    auto dir = data_dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, app_dir());

    auto inst = installs_dir();
    ASSERT_TRUE(inst);
    EXPECT_EQ(*inst, app_dir() / "installs");
    EXPECT_TRUE(fs::is_directory(*inst));

    // Without XDG_DATA_HOME (or with a relative one) the base is ~/.local/share.
    ::setenv("HOME", (root() / "home").c_str(), 1);
    for (const char* xdg : { "", "relative/dir" }) {
        ::setenv("XDG_DATA_HOME", xdg, 1);
        auto d = data_dir();
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, root() / "home" / ".local" / "share" / kAppIdentifier);
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(data_dir().error().message, "unknown path");
    EXPECT_EQ(config_path().error().message, "unknown path");
    EXPECT_EQ(save_config(default_config()).error().message, "unknown path");
    EXPECT_TRUE(same(load_config(), default_config()));
}

TEST_F(ConfigFile, FolderThatCannotBeCreated)
{
    // A file where the data folder's parent should be.
    write_raw(root() / "blocker", "x");
    ::setenv("XDG_DATA_HOME", (root() / "blocker").c_str(), 1);
    auto d = data_dir();
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message.find("(os error "), std::string::npos) << d.error().message;
    auto s = save_config(default_config());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, d.error().message);
}

TEST_F(ConfigFile, SaveFailureIsTheSystemText)
{
    ASSERT_TRUE(data_dir());
    fs::create_directory(app_dir() / "config.json");
    auto s = save_config(default_config());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Is a directory (os error 21)");
}
