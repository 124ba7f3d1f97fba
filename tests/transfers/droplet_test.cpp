// The remote machine's files.
#include "fixture.hpp"

#include "core/encode.hpp"

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class Droplet : public TransferFixture { };

TEST_F(Droplet, FilesRelaysTheFiveOperationsWithThePageQuery)
{
    server.on("GET", "/api/droplet/files/*", [](const Request& r) {
        return Response::json({ { "target", r.target } });
    });
    struct Case {
        std::string op, query, outcome;
    } cases[] = {
        { "list", "", R"({"target":"/api/droplet/files/list"})" },
        { "places", "", R"({"target":"/api/droplet/files/places"})" },
        { "search", "q=a%20b&dir=%2Fhome&x=\xC3\xA9",
            "{\"target\":\"/api/droplet/files/search?q=a%20b&dir=%2Fhome&x=\xC3\xA9\"}" },
        { "List", "", "List is not a droplet filesystem request" },
        { "raw", "path=x", "raw is not a droplet filesystem request" },
        { "../raw", "", "../raw is not a droplet filesystem request" },
        { "text", "a b", "bad query" },
        { "text", "a#b", "bad query" },
    };
    for (const auto& c : cases) {
        auto r = call("droplet_files", { { "op", c.op }, { "query", c.query } });
        EXPECT_EQ(r ? r->dump() : r.error().message, c.outcome);
    }
    ASSERT_TRUE(delete_api_token());
    EXPECT_EQ(
        error_of("droplet_files", { { "op", "raw" }, { "query", "a b" } }), "raw is not a droplet filesystem request");
    EXPECT_EQ(error_of("droplet_files", { { "op", "list" }, { "query", "a b" } }), "bad query");
    EXPECT_EQ(error_of("droplet_files", { { "op", "list" }, { "query", "" } }), "not authenticated");
}

TEST_F(Droplet, FileDataIsADataUrlUpToEightMebibytes)
{
    std::string last_path;
    server.on("GET", "/api/droplet/files/raw", [&](const Request& r) {
        last_path = r.query_param("path");
        const std::string& p = last_path;
        if (p == "/max")
            return Response::text(std::string(transfers::kMaxPreviewBytes, 'm'), 200, "application/octet-stream");
        if (p == "/over")
            return Response::text(std::string(transfers::kMaxPreviewBytes + 1, 'o'), 200, "application/octet-stream");
        if (p == "/none")
            return Response::text("abc", 200, "");
        if (p == "/empty")
            return Response::text("", 200, "image/png");
        if (p == "/missing")
            return Response::json({ { "error", "no such file" } }, 404);
        return Response::text("hello", 200, "text/plain; charset=utf-8");
    });
    auto text = call("droplet_file_data", { { "path", "/home/me/a b&c+d#e.txt" } });
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, OrderedJson("data:text/plain; charset=utf-8;base64,aGVsbG8="));
    EXPECT_EQ(last_path, "/home/me/a b&c+d#e.txt");
    EXPECT_EQ(server.requests().back().query, "path=%2Fhome%2Fme%2Fa+b%26c%2Bd%23e.txt");
    EXPECT_EQ(
        *call("droplet_file_data", { { "path", "/none" } }), OrderedJson("data:application/octet-stream;base64,YWJj"));
    EXPECT_EQ(*call("droplet_file_data", { { "path", "/empty" } }), OrderedJson("data:image/png;base64,"));
    auto max = call("droplet_file_data", { { "path", "/max" } });
    ASSERT_TRUE(max);
    EXPECT_EQ(max->get<std::string>(),
        "data:application/octet-stream;base64," + base64_encode(std::string(transfers::kMaxPreviewBytes, 'm')));
    EXPECT_EQ(error_of("droplet_file_data", { { "path", "/over" } }), "that file is too big to preview here");
    EXPECT_EQ(error_of("droplet_file_data", { { "path", "/missing" } }), "HTTP 404: no such file");
}

} // namespace
