// The release download against the fake platform: retries, streaming, progress and digest.
#include "fixture.hpp"

#include "shell/http.hpp"

using namespace qv;

namespace {

class Download : public qv::test::InstallsFixture {
protected:
    void SetUp() override
    {
        InstallsFixture::SetUp();
        folder = root / "dl";
        fs::create_directories(folder);
    }
    DownloadRequest request(std::optional<std::string> sha = std::nullopt)
    {
        DownloadRequest r;
        r.url = server.base_url() + "/file";
        r.token = server.token();
        r.folder = folder;
        r.filename = "app.bin";
        r.identity = DownloadProgress { "proj", "1.0", "app.bin" };
        r.expected_sha = std::move(sha);
        return r;
    }
    static std::string bytes(std::size_t n)
    {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 7919) >> 3);
        return s;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress()
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& e : events("download-progress")) {
            EXPECT_EQ(e.payload["project"], "proj");
            EXPECT_EQ(e.payload["version"], "1.0");
            EXPECT_EQ(e.payload["filename"], "app.bin");
            out.emplace_back(e.payload["received"].get<std::uint64_t>(), e.payload["total"].get<std::uint64_t>());
        }
        return out;
    }
    fs::path folder;
};

} // namespace

TEST_F(Download, StreamsWithStatedLengthAndChecksDigest)
{
    const std::string body = bytes(1'000'000);
    server.on("GET", "/file", [&](const fake::Request& r) {
        EXPECT_EQ(r.header("authorization"), "Bearer " + server.token());
        EXPECT_EQ(r.header("user-agent"), "Quorvane/" QV_VERSION);
        return fake::Response::text(body, 200, "application/octet-stream");
    });
    std::string upper = sha256_hex(body);
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto digest = download_release_file(app, request(upper));
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, sha256_hex(body));
    EXPECT_EQ(read_text(folder / "app.bin.part"), body);

    // One event per 256 KiB at least, the last exactly at the stated length.
    auto p = progress();
    ASSERT_GE(p.size(), 3u);
    ASSERT_LE(p.size(), 4u);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].second, 1'000'000u);
        if (i + 1 < p.size()) {
            EXPECT_GE(p[i].first - last, kProgressStep);
        }
        last = p[i].first;
    }
    EXPECT_EQ(p.back().first, 1'000'000u);
}

TEST_F(Download, WithoutStatedLengthTotalIsZero)
{
    const std::string body = bytes(600'000);
    server.on("GET", "/file", [&](const fake::Request&) {
        auto r = fake::Response::text(body, 200, "application/octet-stream");
        r.chunked = true;
        r.chunk_size = 100'000;
        return r;
    });
    ASSERT_TRUE(download_release_file(app, request()));
    auto p = progress();
    ASSERT_EQ(p.size(), 2u); // at 262144+ and 524288+, none at the end
    for (auto [received, total] : p)
        EXPECT_EQ(total, 0u);
    EXPECT_EQ(read_text(folder / "app.bin.part").size(), body.size());

    // An empty body: an empty file and no event.
    clear_events();
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("", 200); });
    ASSERT_TRUE(download_release_file(app, request()));
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(fs::exists(folder / "app.bin.part"));
    EXPECT_EQ(fs::file_size(folder / "app.bin.part"), 0u);
}

TEST_F(Download, RetriesOnceAfterAPause)
{
    EXPECT_EQ(DownloadTiming {}.retry_delay, std::chrono::milliseconds(1200));
    app.timings.get<DownloadTiming>().retry_delay = std::chrono::milliseconds(300);
    int calls = 0;
    server.on("GET", "/file", [&](const fake::Request&) {
        return ++calls == 1 ? fake::Response::text("busy", 503) : fake::Response::text("ok", 200);
    });
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(download_release_file(app, request()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_text(folder / "app.bin.part"), "ok");
}

TEST_F(Download, FailuresAndWhatTheyLeave)
{
    // Two statuses 404: the status in the text, no .part file, two requests.
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("gone", 404); });
    EXPECT_EQ(download_release_file(app, request()).error().message, "download failed (HTTP 404)");
    EXPECT_EQ(server.requests_to("/file").size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "app.bin.part"));

    // No answer at all, twice: the client's text.
    server.on("GET", "/file", [](const fake::Request&) {
        fake::Response r;
        r.drop = true;
        return r;
    });
    EXPECT_EQ(download_release_file(app, request()).error().message, send_error_text(server.base_url() + "/file"));

    // Wrong bytes: the mismatch names the expected text as given; the .part file is deleted.
    const std::string expected = "ABCDEF" + std::string(58, '0');
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("tampered", 200); });
    EXPECT_EQ(download_release_file(app, request(expected)).error().message,
        "checksum mismatch (expected " + expected + ", got " + sha256_hex("tampered") + ")");
    EXPECT_FALSE(fs::exists(folder / "app.bin.part"));
    EXPECT_FALSE(download_release_file(app, request(sha256_hex("tampered") + " ")));

    // A body that breaks off: the client's text, the incomplete .part stays, no second attempt.
    server.clear_requests();
    server.on("GET", "/file", [](const fake::Request&) {
        auto r = fake::Response::text(std::string(100'000, 'x'), 200);
        r.cut_after = 40'000;
        return r;
    });
    EXPECT_EQ(download_release_file(app, request()).error().message, kBodyErrorText);
    EXPECT_EQ(server.requests_to("/file").size(), 1u);
    EXPECT_TRUE(fs::exists(folder / "app.bin.part"));

    // A .part file that cannot be opened: the system's text.
    fs::remove(folder / "app.bin.part");
    fs::create_directories(folder / "app.bin.part");
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("ok", 200); });
    EXPECT_EQ(download_release_file(app, request()).error().message, os_error_text(EISDIR));
}

TEST(DownloadDigest, Text)
{
    unsigned char d[32];
    for (int i = 0; i < 32; ++i)
        d[i] = static_cast<unsigned char>(i * 8 + 1);
    EXPECT_EQ(sha256_hex(d), "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
    EXPECT_TRUE(digest_matches("AbC", "abc"));
    EXPECT_FALSE(digest_matches("abc ", "abc"));
    EXPECT_FALSE(digest_matches("ab", "abc"));
}
