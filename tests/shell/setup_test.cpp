#include "shell/config.hpp"
#include "shell/setup.hpp"
#include "support/platform_env.hpp"

#include <gtest/gtest.h>

using namespace qv;

TEST(Setup, UpdateLeftoversMatchExactly)
{
    const std::pair<const char*, bool> names[] = {
        { "app.old", true },
        { "app.old-3", true },
        { "app.old-20", true },
        { "app.old-", false },
        { "app.old-3a", false },
        { "app.older", false },
        { "App.old", false },
        { "app.exe.old", false },
        { "app", false },
    };
    for (auto [name, match] : names)
        EXPECT_EQ(is_update_leftover(name, "app"), match) << name;

    auto dir = fs::path(std::getenv("QV_TEST_ROOT")) / "exe";
    fs::create_directories(dir);
    for (auto [name, match] : names)
        (void)write_file_atomic(dir / name, "x");
    fs::create_directories(dir / "app.old-9"); // a folder is not a leftover file
    remove_update_leftovers(dir / "app.exe");
    for (auto [name, match] : names)
        EXPECT_EQ(fs::exists(dir / name), !match || std::string(name) == "app") << name;
    EXPECT_TRUE(fs::exists(dir / "app.old-9"));
}

TEST(Setup, ClientIdIsKeptOrMadeOnce)
{
    auto file = test::data_folder() / "client-id";
    struct Case {
        std::optional<std::string> content;
        std::optional<std::string> expect; // none: a new id
    };
    const Case cases[] = {
        { "c-0123456789abcdef01234567\n", "c-0123456789abcdef01234567" },
        { "  abcdefgh  ", "abcdefgh" },
        { "\xC2\xA0"
          "abcdefgh\xE2\x80\xA8\xE3\x80\x80",
            "abcdefgh" }, // Unicode white space is trimmed too
        { "\xE2\x80\x83"
          "abcdefg\xC2\x85",
            std::nullopt }, // seven bytes once trimmed
        { "abc", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    std::set<std::string> made;
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.content)
            (void)write_file_atomic(file, *c.content);
        auto id = read_or_create_client_id();
        if (c.expect) {
            EXPECT_EQ(id, *c.expect);
            continue;
        }
        ASSERT_EQ(id.size(), 26u);
        EXPECT_TRUE(id.starts_with("c-"));
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;
        EXPECT_EQ(*read_file(file), id); // written without a line end
        EXPECT_EQ(read_or_create_client_id(), id); // and read back unchanged
        made.insert(id);
    }
    EXPECT_EQ(made.size(), 3u);
}

TEST(Setup, ConfigMigrationTurnsUpdatesOnOnce)
{
    Config c = load_config();
    c.base_url = "http://example.test";
    c.auto_update = false;
    c.update_policy_v2 = false;
    ASSERT_TRUE(save_config(c));
    migrate_config();
    auto after = load_config();
    EXPECT_TRUE(after.auto_update);
    EXPECT_TRUE(after.update_policy_v2);
    EXPECT_EQ(after.base_url, "http://example.test");

    after.auto_update = false;
    ASSERT_TRUE(save_config(after));
    migrate_config();
    EXPECT_FALSE(load_config().auto_update);
}
