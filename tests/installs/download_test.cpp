// The release download against the fake platform: retries, streaming, progress and digest.
#include "fixture.hpp"

#include "shell/http.hpp"

#include <atomic>
#include <future>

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
        r.http.url = server.base_url() + "/file";
        r.http.bearer = server.token();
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
    // The names in the download folder.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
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
    auto done = download_release_file(app, request(upper));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->digest, sha256_hex(body));
    // A temporary file of its own beside the final place, named after the file.
    EXPECT_EQ(done->part.parent_path(), folder);
    const std::string name = done->part.filename().string();
    EXPECT_TRUE(name.starts_with("app.bin.") && name.ends_with(".part") && name.size() == 21) << name;
    EXPECT_EQ(read_text(done->part), body);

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
    auto done = download_release_file(app, request());
    ASSERT_TRUE(done);
    auto p = progress();
    ASSERT_EQ(p.size(), 2u); // at 262144+ and 524288+, none at the end
    for (auto [received, total] : p)
        EXPECT_EQ(total, 0u);
    EXPECT_EQ(read_text(done->part).size(), body.size());

    // An empty body: an empty file and no event.
    clear_events();
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("", 200); });
    auto empty = download_release_file(app, request());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(progress().empty());
    EXPECT_TRUE(fs::exists(empty->part));
    EXPECT_EQ(fs::file_size(empty->part), 0u);

    // The verified file is the caller's to take; left untaken, it goes.
    const fs::path left = empty->part;
    { VerifiedDownload dropped = std::move(*empty); }
    EXPECT_FALSE(fs::exists(left));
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
    auto done = download_release_file(app, request());
    ASSERT_TRUE(done);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_text(done->part), "ok");
}

TEST_F(Download, FailuresAndWhatTheyLeave)
{
    // Two statuses 404: the status in the text, no file, two requests.
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("gone", 404); });
    EXPECT_EQ(download_release_file(app, request()).error().message, "download failed (HTTP 404)");
    EXPECT_EQ(server.requests_to("/file").size(), 2u);
    EXPECT_TRUE(files().empty());

    // No answer at all, twice: the client's text.
    server.on("GET", "/file", [](const fake::Request&) {
        fake::Response r;
        r.drop = true;
        return r;
    });
    EXPECT_EQ(download_release_file(app, request()).error().message, send_error_text(server.base_url() + "/file"));

    // Wrong bytes: the mismatch names the expected text as given; the file is deleted.
    const std::string expected = "ABCDEF" + std::string(58, '0');
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("tampered", 200); });
    EXPECT_EQ(download_release_file(app, request(expected)).error().message,
        "checksum mismatch (expected " + expected + ", got " + sha256_hex("tampered") + ")");
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(download_release_file(app, request(sha256_hex("tampered") + " ")));

    // A body that breaks off: the client's text, no second attempt, and nothing is left (a
    // partial file under a name of its own would only pile up).
    server.clear_requests();
    server.on("GET", "/file", [](const fake::Request&) {
        auto r = fake::Response::text(std::string(100'000, 'x'), 200);
        r.cut_after = 40'000;
        return r;
    });
    EXPECT_EQ(download_release_file(app, request()).error().message, kBodyErrorText);
    EXPECT_EQ(server.requests_to("/file").size(), 1u);
    EXPECT_TRUE(files().empty());

    // A file of the usual temporary name is someone else's: never opened, never deleted.
    write_text(folder / "app.bin.part", "someone's");
    server.on("GET", "/file", [](const fake::Request&) { return fake::Response::text("ok", 200); });
    {
        auto done = download_release_file(app, request());
        ASSERT_TRUE(done);
        EXPECT_EQ(read_text(folder / "app.bin.part"), "someone's");
    }
    EXPECT_EQ(files(), std::vector<std::string> { "app.bin.part" });

    // A temporary file that cannot be created: the system's text.
    auto missing = request();
    missing.folder = folder / "missing";
    EXPECT_EQ(download_release_file(app, missing).error().message, os_error_text(ENOENT));
}

TEST_F(Download, TwoDownloadsOfOneFileAtOnceEachWriteTheirOwn)
{
    // The first download's body stops halfway until the second, whose answer breaks off right
    // after its head, has ended. When both wrote one temporary file, the second emptied the
    // first's, which then went into place with zeros where its first half had been, its digest
    // (of the bytes received, not of the file) matching all the same.
    const std::string body = bytes(1 << 20);
    const std::size_t half = body.size() / 2;
    struct Case {
        const char* command;
        Json args;
        std::string route;
        bool is_public;
        fs::path folder;
        fs::path installed;
    };
    const Case cases[] = {
        { "download_and_install",
            { { "project", "app" }, { "version", "1" }, { "filename", "app.bin" }, { "expectedSha", sha256_hex(body) } },
            "/api/projects/app/releases/1/assets/app.bin", false, installs() / "app", installs() / "app" / "app.bin" },
        { "stage_self_update", { { "version", "2" }, { "filename", "q.bin" }, { "expectedSha", sha256_hex(body) } },
            "/dl/tembrix/launcher/releases/2/assets/q.bin", true, data() / "updates", data() / "updates" / "q.bin" },
    };
    // Some temporary file in the folder holds at least n bytes.
    auto part_holding = [](const fs::path& dir, std::size_t n) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().extension() == ".part" && e.is_regular_file() && e.file_size() >= n)
                return true;
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Opened however the case ends, so the held body never waits for ever.
        struct Gate {
            std::promise<void> promise;
            std::shared_future<void> opened = promise.get_future().share();
            bool open = false;
            void release()
            {
                if (!std::exchange(open, true))
                    promise.set_value();
            }
            ~Gate() { release(); }
        } second_ended;
        std::atomic<int> answered { 0 };
        server.on(
            "GET", c.route,
            [&, ended = second_ended.opened](const fake::Request&) {
                auto r = fake::Response::text(body, 200, "application/octet-stream");
                if (answered.load() == 0) {
                    r.chunked = true;
                    r.chunk_size = 64 * 1024;
                    r.before_chunk = [ended, half](std::size_t sent) {
                        if (sent == half)
                            ended.wait();
                    };
                } else {
                    // Once the first has written its half: a head, then nothing.
                    EXPECT_TRUE(wait_until([&] { return part_holding(c.folder, half); }));
                    r.cut_after = 0;
                }
                ++answered;
                return r;
            },
            c.is_public);
        auto first = std::async(std::launch::async, [&] { return call(c.command, c.args); });
        EXPECT_TRUE(wait_until([&] { return answered.load() == 1; }));
        EXPECT_EQ(error_of(c.command, c.args), kBodyErrorText);
        second_ended.release();
        auto done = first.get();
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(read_text(c.installed), body);
        // Neither left a temporary file behind.
        EXPECT_FALSE(part_holding(c.folder, 0));
    }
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
