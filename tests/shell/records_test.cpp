#include "installs/records.hpp"
#include "temp_home.hpp"

using namespace qv;

TEST(InstallTable, Reading)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> size; // nullopt: damaged, reads as empty
    };
    const std::string rec = R"({"version":"1","files":["/a"],"primary_exe":"/a","installed_at":5})";
    const Case cases[] = {
        { "one record", R"({"p":)" + rec + "}", 1 },
        { "no primary_exe", R"({"p":{"version":"1","files":[],"installed_at":0}})", 1 },
        { "unknown member skipped", R"({"p":{"x":{"a":1,"a":2},"version":"1","files":[],"installed_at":0}})", 1 },
        { "project twice: later wins", R"({"p":)" + rec + R"(,"p":)" + rec + "}", 1 },
        { "empty", "{}", 0 },
        { "no installed_at", R"({"p":{"version":"1","files":[]}})", std::nullopt },
        { "negative installed_at", R"({"p":{"version":"1","files":[],"installed_at":-1}})", std::nullopt },
        { "fractional installed_at", R"({"p":{"version":"1","files":[],"installed_at":1.5}})", std::nullopt },
        { "member twice", R"({"p":{"version":"1","version":"2","files":[],"installed_at":0}})", std::nullopt },
        { "file not a string", R"({"p":{"version":"1","files":[1],"installed_at":0}})", std::nullopt },
        { "primary_exe a number", R"({"p":{"version":"1","files":[],"primary_exe":1,"installed_at":0}})",
            std::nullopt },
        { "not an object", "[]", std::nullopt },
        { "text after", "{} x", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF{}", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = parse_install_table(c.text);
        ASSERT_EQ(t.has_value(), c.size.has_value());
        if (t) {
            EXPECT_EQ(t->size(), *c.size);
        }
    }
    auto t = parse_install_table(
        R"({"p":{"version":"1","files":[],"primary_exe":null,"installed_at":18446744073709551615}})");
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->at("p").primary_exe);
    EXPECT_EQ(t->at("p").installed_at, 18446744073709551615ULL);
}

TEST(InstallTable, WrittenShape)
{
    InstallTable table { { "my \"app\"\\x", Installed { "1.2", { "/i/app" }, std::nullopt, 1700000000 } } };
    std::string text = serialize_install_table(table);
    EXPECT_EQ(text,
        "{\n  \"my \\\"app\\\"\\\\x\": {\n    \"version\": \"1.2\",\n    \"files\": [\n      \"/i/app\"\n    ],\n"
        "    \"primary_exe\": null,\n    \"installed_at\": 1700000000\n  }\n}");
    auto back = parse_install_table(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->begin()->first, "my \"app\"\\x");
    EXPECT_EQ(serialize_install_table({}), "{}");
    EXPECT_EQ(serialize_install_table({ { "w", Installed { "live", {}, std::nullopt, 1 } } }),
        "{\n  \"w\": {\n    \"version\": \"live\",\n    \"files\": [],\n    \"primary_exe\": null,\n"
        "    \"installed_at\": 1\n  }\n}");
}

using InstallFile = qv::test::TempDataHome;

TEST_F(InstallFile, LoadAndSave)
{
    EXPECT_TRUE(load_installed().empty());
    ASSERT_TRUE(save_installed({ { "p", Installed { "1", { "/a" }, "/a", 2 } } }));
    auto t = load_installed();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t["p"].primary_exe, "/a");
    ASSERT_TRUE(write_file_atomic(app_dir() / "installs.json", "{\"p\":{}}"));
    EXPECT_TRUE(load_installed().empty());
}
