#include "fixture.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"

#include <atomic>
#include <memory>

using namespace qv;
using qv::test::PlatformFixture;

namespace {

std::string png_of_size(std::size_t n)
{
    std::string s(n, 'x');
    s.replace(0, 4, "\x89PNG");
    return s;
}

} // namespace

class Icons : public PlatformFixture {
protected:
    void SetUp() override
    {
        PlatformFixture::SetUp();
        server.on("PUT", "/api/projects/*", [](const fake::Request&) { return fake::Response::text("", 204); });
        server.on("POST", "/api/projects/*", [](const fake::Request&) {
            return fake::Response::json({ { "state", "running" } });
        });
        m_dir = fs::temp_directory_path() / ("icons-" + secure_random_hex(4));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        PlatformFixture::TearDown();
    }
    // An image at <base>/img/<name>, public like any web address.
    std::string serve(const std::string& name, std::string bytes, int status = 200)
    {
        server.on(
            "GET", "/img/" + name,
            [bytes, status](
                const fake::Request&) { return fake::Response::text(bytes, status, "application/octet-stream"); },
            true);
        return server.base_url() + "/img/" + name;
    }
    std::string file(const std::string& name, const std::string& bytes)
    {
        auto p = m_dir / name;
        EXPECT_TRUE(write_file_atomic(p, bytes));
        return p.string();
    }
    std::vector<fake::Request> uploads() { return server.requests_to("/api/projects/*"); }

    fs::path m_dir;
};

TEST_F(Icons, AddressesAreFetchedCheckedAndUploaded)
{
    const std::string exact = png_of_size(2 * 1024 * 1024);
    std::string url = serve("exact.png", exact);
    EXPECT_EQ(call("set_project_icon", { { "slug", "my app" }, { "url", "  " + url + "\t" } }).value(), true);
    auto up = uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].method, "PUT");
    EXPECT_EQ(up[0].target, "/api/projects/my%20app/icon");
    EXPECT_EQ(up[0].header("content-type"), "image/png");
    EXPECT_EQ(up[0].header("authorization"), "Bearer " + server.token());
    EXPECT_TRUE(up[0].body == exact);
    EXPECT_FALSE(server.requests_to("/img/exact.png").at(0).header("authorization"));

    const std::string gif = "GIF89a-image";
    std::string gif_url = serve("a.gif", gif);
    auto generated = call("generate_project_icon", { { "project", "p" }, { "url", gif_url } });
    ASSERT_TRUE(generated) << generated.error().message;
    EXPECT_EQ(*generated, (Json { { "state", "running" } }));
    up = uploads();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1].target, "/api/projects/p/icon/generate");
    EXPECT_EQ(up[1].json(), (Json { { "ext", "gif" }, { "imageB64", base64_encode(gif) } }));
    EXPECT_EQ(up[1].body.find("\"ext\""), 1u); // ext is written first

    server.clear_requests();
    const std::pair<Json, std::string> failures[] = {
        { { { "slug", "p" }, { "url", serve("big.png", png_of_size(2 * 1024 * 1024 + 1)) } },
            "image is larger than 2 MB" },
        { { { "slug", "p" }, { "url", gif_url } },
            "that URL isn't a PNG \xE2\x80\x94 turn on \"Generate a background\" to use any image format" },
        { { { "slug", "p" }, { "url", serve("page", "<html>") } },
            "that URL doesn't point to an image (PNG, JPEG, WebP, GIF, or BMP)" },
        { { { "slug", "p" }, { "url", serve("gone", "\x89PNG", 404) } }, "fetch image: HTTP 404" },
        { { { "slug", "p" }, { "url", serve("gone-big", png_of_size(3 * 1024 * 1024), 404) } },
            "fetch image: HTTP 404" },
        { { { "slug", "p" }, { "url", "ftp://x/a.png" } }, "the image URL must start with http:// or https://" },
        { { { "slug", "p" }, { "url", "HTTPS://x/a.png" } }, "the image URL must start with http:// or https://" },
        { { { "slug", "p" }, { "url", "http://127.0.0.1:1/a.png" } },
            "fetch image: error sending request for url (http://127.0.0.1:1/a.png)" },
    };
    for (const auto& [payload, error] : failures)
        EXPECT_EQ(error_of("set_project_icon", payload), error) << payload.dump();
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(desktop->calls().empty());
}

TEST_F(Icons, TheSizeLimitStopsTheDownloadEarly)
{
    // 64 MiB in slow chunks; the limit ends the download after 8 MiB, so the server gets to send
    // little more than that (what the connection's buffers held when it was closed).
    fake::Response slow = fake::Response::text(std::string(64 * 1024 * 1024, 'x'), 200, "image/png");
    slow.body.replace(0, 4, "\x89PNG");
    slow.chunked = true;
    slow.chunk_size = 64 * 1024;
    slow.chunk_delay = std::chrono::milliseconds(5);
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    slow.before_chunk = [sent](std::size_t at) { *sent = at; };
    server.on(
        "GET", "/img/huge", [&](const fake::Request&) { return slow; }, true);
    EXPECT_EQ(error_of("generate_project_icon", { { "project", "p" }, { "url", server.base_url() + "/img/huge" } }),
        "image is larger than 8 MB");
    EXPECT_LT(sent->load(), std::size_t { 24 } * 1024 * 1024);

    PlatformTiming short_fetch;
    short_fetch.image_fetch = std::chrono::milliseconds(300);
    app.platform.set_timing(short_fetch);
    fake::Response hang;
    hang.hang = true;
    server.on(
        "GET", "/img/hang", [hang](const fake::Request&) { return hang; }, true);
    EXPECT_EQ(error_of("set_project_icon", { { "slug", "p" }, { "url", server.base_url() + "/img/hang" } }),
        "fetch image: the server did not answer within 0.3 seconds (" + server.base_url() + "/img/hang)");
    EXPECT_TRUE(uploads().empty());
}

TEST_F(Icons, PickedFiles)
{
    // Closed dialogs: false and null; an address of blanks counts as none.
    EXPECT_EQ(call("set_project_icon", { { "slug", "p" }, { "url", "   " } }).value(), false);
    EXPECT_EQ(call("generate_project_icon", { { "project", "p" }, { "url", nullptr } }).value(), nullptr);
    auto dialogs = desktop->calls();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0],
        (Json { { "call", "pick_file" }, { "title", "Choose a PNG icon for this project" },
            { "filters", { { { "name", "PNG image" }, { "patterns", { "*.png" } } } } } }));
    EXPECT_EQ(dialogs[1]["title"], "Choose an image for this project's icon");
    EXPECT_EQ(dialogs[1]["filters"][0]["name"], "Images");
    EXPECT_EQ(dialogs[1]["filters"][0]["patterns"], (Json { "*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.bmp" }));

    // A picked file is uploaded as it is, whatever it holds.
    desktop->script_dialog_answer(file("PHOTO.JPG", "not really a photo"));
    EXPECT_EQ(call("set_project_icon", { { "slug", "p" } }).value(), true);
    EXPECT_EQ(uploads().back().body, "not really a photo");

    desktop->script_dialog_answer(file("PHOTO.JPG", "jpeg?"));
    ASSERT_TRUE(call("generate_project_icon", { { "project", "p" } }));
    EXPECT_EQ(uploads().back().json()["ext"], "jpg");
    desktop->script_dialog_answer(file("noext", "x"));
    ASSERT_TRUE(call("generate_project_icon", { { "project", "p" } }));
    EXPECT_EQ(uploads().back().json()["ext"], "png");

    std::size_t sent = uploads().size();
    desktop->script_dialog_answer(file("big.png", std::string(8 * 1024 * 1024 + 1, 'x')));
    EXPECT_EQ(error_of("generate_project_icon", { { "project", "p" } }), "image is larger than 8 MB");
    std::string missing = (m_dir / "missing.png").string();
    desktop->script_dialog_answer(missing);
    EXPECT_EQ(error_of("set_project_icon", { { "slug", "p" } }),
        "read " + missing + ": No such file or directory (os error 2)");
    EXPECT_EQ(uploads().size(), sent);

    ASSERT_TRUE(delete_api_token());
    desktop->script_dialog_answer(file("a.png", "x"));
    EXPECT_EQ(error_of("set_project_icon", { { "slug", "p" } }), "not authenticated");
    desktop->script_dialog_answer(file("a.png", "x"));
    EXPECT_EQ(error_of("generate_project_icon", { { "project", "p" } }), "not authenticated");
    EXPECT_EQ(uploads().size(), sent);
}

TEST_F(Icons, PlatformRefusals)
{
    server.on("PUT", "/api/projects/*", [](const fake::Request&) {
        return fake::Response::json({ { "error", "too big" } }, 413);
    });
    server.on("POST", "/api/projects/*",
        [](const fake::Request&) { return fake::Response::text("<html>", 500, "text/html"); });
    std::string url = serve("a.png", "\x89PNG....");
    EXPECT_EQ(error_of("set_project_icon", { { "slug", "p" }, { "url", url } }), "too big");
    EXPECT_EQ(error_of("generate_project_icon", { { "project", "p" }, { "url", url } }), "HTTP 500");
}
