// Request bodies read while they are sent (raw and multipart), the head callback and the stop
// check polled during stalls.
#include "fakeplatform/fake_platform.hpp"
#include "fakeplatform/multipart.hpp"
#include "shell/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace qv;
using namespace std::chrono_literals;
using fake::Request;
using fake::Response;

namespace {

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
    return s;
}

// A body source over a string, counting how often it was read from the start.
BodySource source_of(std::shared_ptr<std::string> data, std::shared_ptr<std::atomic<int>> starts = nullptr)
{
    BodySource src;
    src.size = data->size();
    src.read = [data, starts](std::uint64_t offset, char* buffer, std::size_t max) -> std::optional<std::size_t> {
        if (offset == 0 && starts)
            ++*starts;
        std::size_t n = std::min<std::size_t>(max, data->size() - offset);
        std::memcpy(buffer, data->data() + offset, n);
        return n;
    };
    return src;
}

TEST(StreamedBody, RawBodyGoesWithItsLengthAndIsRepeatedOnA307)
{
    fake::FakePlatform platform;
    platform.on(
        "POST", "/moved",
        [](const Request&) {
            Response r = Response::text("", 307);
            r.headers.emplace_back("Location", "/echo");
            return r;
        },
        true);
    platform.on(
        "POST", "/echo",
        [](const Request& r) {
            return Response::json({ { "size", r.body.size() }, { "length", r.header("content-length").value_or("") },
                { "type", r.header("content-type").value_or("(none)") }, { "same", r.body == pattern(200'000) } });
        },
        true);
    auto data = std::make_shared<std::string>(pattern(200'000));
    auto starts = std::make_shared<std::atomic<int>>(0);
    HttpRequest req;
    req.method = "POST";
    req.url = platform.base_url() + "/moved";
    req.body_source = source_of(data, starts);
    auto r = http_send(req);
    ASSERT_TRUE(r) << r.error().message;
    auto j = Json::parse(r->body);
    EXPECT_EQ(j["size"], 200'000);
    EXPECT_EQ(j["length"], "200000");
    EXPECT_EQ(j["type"], "(none)");
    EXPECT_EQ(j["same"], true);
    EXPECT_EQ(starts->load(), 2);
}

TEST(StreamedBody, MultipartPartsArriveAsSent)
{
    fake::FakePlatform platform;
    std::vector<fake::FormPart> parts;
    platform.on(
        "POST", "/form",
        [&](const Request& r) {
            auto parsed = fake::parse_multipart(r);
            if (!parsed)
                return Response::text("malformed", 400);
            parts = *parsed;
            return Response::json(Json::object());
        },
        true);
    HttpRequest req;
    req.method = "POST";
    req.url = platform.base_url() + "/form";
    req.multipart.push_back(
        { "file", "photos/2024/a b.bin", source_of(std::make_shared<std::string>(pattern(70'000))) });
    req.multipart.push_back({ "file", "empty.dat", source_of(std::make_shared<std::string>()) });
    auto r = http_send(req);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "photos/2024/a b.bin");
    EXPECT_EQ(parts[0].content, pattern(70'000));
    EXPECT_EQ(parts[1].filename, "empty.dat");
    EXPECT_EQ(parts[1].content, "");
}

TEST(StreamedBody, ASourceThatFailsStopsTheRequest)
{
    fake::FakePlatform platform;
    platform.on(
        "POST", "/echo", [](const Request&) { return Response::json(Json::object()); }, true);
    for (bool multipart : { false, true }) {
        BodySource src;
        src.size = 100'000;
        src.read = [](std::uint64_t offset, char* buffer, std::size_t max) -> std::optional<std::size_t> {
            if (offset >= 50'000)
                return std::nullopt;
            std::size_t n = std::min<std::size_t>(max, 50'000 - offset);
            std::memset(buffer, 'x', n);
            return n;
        };
        HttpRequest req;
        req.method = "POST";
        req.url = platform.base_url() + "/echo";
        if (multipart)
            req.multipart.push_back({ "file", "f", src });
        else
            req.body_source = src;
        EXPECT_FALSE(http_send(req)) << multipart;
    }
}

TEST(StreamedBody, HeadCallbackAndStopCheck)
{
    fake::FakePlatform platform;
    platform.on(
        "GET", "/slow",
        [](const Request&) {
            Response r = Response::text(pattern(100'000), 200, "application/octet-stream");
            r.headers.emplace_back("Content-Disposition", "attachment; filename=x.bin");
            r.chunked = true;
            r.chunk_size = 10'000;
            r.chunk_delay = 30s; // stalls after the first chunk
            return r;
        },
        true);
    platform.on(
        "GET", "/head-never",
        [](const Request&) {
            Response r;
            r.hang = true;
            return r;
        },
        true);

    // The head arrives before any body byte; a false answer stops the transfer.
    HttpRequest req;
    req.url = platform.base_url() + "/slow";
    std::string seen;
    std::size_t bytes = 0;
    req.on_head = [&](const HttpResponse& head) {
        seen = head.header("content-disposition").value_or("") + " " + std::to_string(head.status);
        return false;
    };
    req.on_data = [&](std::string_view chunk) {
        bytes += chunk.size();
        return true;
    };
    auto r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kBodyErrorText);
    EXPECT_EQ(seen, "attachment; filename=x.bin 200");
    EXPECT_EQ(bytes, 0u);

    // A stop asked during a stall ends the transfer without waiting for the next chunk.
    req.on_head = nullptr;
    std::atomic<bool> stop { false };
    req.on_data = [&](std::string_view chunk) {
        bytes += chunk.size();
        stop = true;
        return true;
    };
    req.keep_going = [&] { return !stop.load(); };
    auto t0 = std::chrono::steady_clock::now();
    r = http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kBodyErrorText);
    EXPECT_EQ(bytes, 10'000u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    // Before any answer, a stop gives the sending text.
    HttpRequest never;
    never.url = platform.base_url() + "/head-never";
    never.keep_going = [] { return false; };
    r = http_send(never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, send_error_text(never.url));
}

} // namespace
