#include "fakeplatform/fake_platform.hpp"
#include "shell/http.hpp"

#include <gtest/gtest.h>

using namespace qv;
using namespace std::chrono_literals;

TEST(HttpClient, Smoke)
{
    fake::FakePlatform platform;
    platform.reply("GET", "/x", { { "a", 1 } });
    HttpRequest r;
    r.url = platform.base_url() + "/x";
    r.bearer = platform.token();
    auto res = http_send(r);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"a":1})");
}
