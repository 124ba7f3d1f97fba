// Asset uploads: what is collected from drops and folders, and the multipart requests as the
// fake platform parses them.
#include "fixture.hpp"

#include <set>

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class Uploads : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // The platform saves every well-formed part and names it in `saved`; anything else in
        // the body is a client fault the test should see.
        server.on("POST", "/api/projects/demo/assets", [this](const Request& r) {
            auto parts = fake::parse_multipart(r);
            if (!parts)
                return Response::json({ { "error", "malformed multipart body" } }, 400);
            Json saved = Json::array();
            std::lock_guard lock(mutex);
            for (const auto& p : *parts) {
                received.push_back(p);
                if (p.name != "file" || !p.filename)
                    return Response::json({ { "error", "part without file" } }, 400);
                saved.push_back({ { "filename", *p.filename }, { "size", p.content.size() } });
            }
            batches.push_back(parts->size());
            return Response::json({ { "saved", saved } });
        });
    }

    std::vector<std::string> received_names()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& p : received)
            out.push_back(p.filename.value_or("(none)"));
        return out;
    }

    std::mutex mutex;
    std::vector<fake::FormPart> received;
    std::vector<std::size_t> batches;
};

TEST_F(Uploads, DroppedFolderIsWalkedWithPrefixedNamesAndSkips)
{
    write(dir / "photos" / "2024" / "a.png", "A");
    write(dir / "photos" / ".cache" / "b.png", "B");
    write(dir / "photos" / "build" / "c.png", "C");
    write(dir / "photos" / "Build" / "d.png", "D");
    write(dir / "photos" / "node_modules" / "e.png", "E");
    write(dir / "photos" / "top.png", "T");
    write(dir / "photos" / "empty.png", "");
    write(dir / "photos" / "huge.bin", std::string(transfers::kMaxUploadBytes + 1, 'x'));
    write(dir / "photos" / "max.bin", std::string(transfers::kMaxUploadBytes, 'y'));
    write(dir / "outside.png", "O");
    fs::create_symlink(dir / "outside.png", dir / "photos" / "link.png");
    fs::create_directory_symlink(dir / "photos" / "2024", dir / "photos" / "linked-folder");
    write(dir / "build" / "f.png", "F"); // a dropped folder named build is walked
    write(dir / "solo.png", "S");
    fs::create_symlink(dir / "solo.png", dir / "solo-link.png"); // a dropped link is followed
    write(dir / ".hidden.png", "H");

    auto r = call("upload_asset_paths",
        { { "project", "demo" },
            { "paths",
                { (dir / "photos").string(), (dir / "build").string(), (dir / "solo-link.png").string(),
                    (dir / ".hidden.png").string(), (dir / "build" / "..").string() } } });
    ASSERT_TRUE(r) << r.error().message;

    auto names = received_names();
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
        (std::multiset<std::string> { "photos/2024/a.png", "photos/Build/d.png", "photos/top.png", "photos/max.bin",
            "build/f.png", "solo-link.png" }));
    // Files of a folder come before the files of its subfolders.
    auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("photos/top.png"), pos("photos/2024/a.png"));
    EXPECT_LT(pos("photos/max.bin"), pos("photos/Build/d.png"));
    for (const auto& p : received) {
        // No type is given; libcurl names one only for a few well-known extensions.
        if (p.filename->ends_with(".bin")) {
            EXPECT_EQ(p.headers.count("content-type"), 0u) << *p.filename;
        }
        if (p.filename == "photos/max.bin") {
            EXPECT_EQ(p.content, std::string(transfers::kMaxUploadBytes, 'y'));
        }
        if (p.filename == "solo-link.png") {
            EXPECT_EQ(p.content, "S");
        }
    }
    std::multiset<std::string> refused;
    for (const auto& name : (*r)["rejected"])
        refused.insert(name.get<std::string>());
    EXPECT_EQ(refused, (std::multiset<std::string> { "photos/empty.png", "photos/huge.bin" }));
    EXPECT_EQ((*r)["filenames"].size(), 6u);
    EXPECT_EQ((*r)["saved"].size(), 6u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "saved", "rejected", "filenames" }));
}

TEST_F(Uploads, ThreeHundredFilesGoInBatchesOfFifteenAndOneMoreSendsNothing)
{
    for (int i = 0; i < 300; ++i)
        write(dir / "many" / ("f" + std::to_string(i) + ".txt"), "x" + std::to_string(i));
    auto r = call("upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "many").string() } } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(batches, std::vector<std::size_t>(20, 15));
    EXPECT_EQ((*r)["filenames"].size(), 300u);

    write(dir / "one-more.txt", "x");
    server.clear_requests();
    EXPECT_EQ(error_of("upload_asset_paths",
                  { { "project", "demo" }, { "paths", { (dir / "many").string(), (dir / "one-more.txt").string() } } }),
        "more than 300 files in the drop \u2014 upload a smaller set");
    EXPECT_TRUE(server.requests().empty());

    desktop->script_dialog_answer((dir / "many").string());
    ASSERT_TRUE(call("upload_assets_folder", { { "project", "demo" } }));
    write(dir / "many" / "f300.txt", "x");
    desktop->script_dialog_answer((dir / "many").string());
    EXPECT_EQ(error_of("upload_assets_folder", { { "project", "demo" } }),
        "folder has more than 300 files \u2014 upload a subfolder instead");
}

TEST_F(Uploads, NothingUploadableAndCollectionFailures)
{
    write(dir / "big.bin", std::string(20 * 1024 * 1024, 'z'));
    fs::create_directories(dir / "only-hidden" / ".git");
    write(dir / "only-hidden" / ".env", "x");
    struct Case {
        std::string command;
        Json paths;
        std::optional<std::string> folder;
        std::string error;
    } cases[] = {
        { "upload_asset_paths", Json::array(), {}, "nothing uploadable in the drop" },
        { "upload_asset_paths", { (dir / "big.bin").string() }, {}, "nothing uploadable in the drop" },
        { "upload_asset_paths", { (dir / "gone.png").string() }, {},
            (dir / "gone.png").string() + ": No such file or directory (os error 2)" },
        { "upload_assets_folder", nullptr, (dir / "only-hidden").string(), "no uploadable files in that folder" },
        { "upload_assets_folder", nullptr, (dir / "gone").string(), "No such file or directory (os error 2)" },
    };
    for (const auto& c : cases) {
        Json args { { "project", "demo" } };
        if (!c.paths.is_null())
            args["paths"] = c.paths;
        if (c.folder)
            desktop->script_dialog_answer(*c.folder);
        EXPECT_EQ(error_of(c.command, args), c.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Uploads, ChosenImagesGoInOneRequestWithoutChecks)
{
    write(dir / "big.png", pattern_bytes(12 * 1024 * 1024));
    write(dir / ".hidden.png", "h");
    desktop->script_files_answer(
        std::vector<std::string> { (dir / "big.png").string(), (dir / ".hidden.png").string() });
    auto r = call("upload_assets", { { "project", "demo" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(received_names(), (std::vector<std::string> { "big.png", ".hidden.png" }));
    EXPECT_EQ(batches, std::vector<std::size_t> { 2 });
    EXPECT_EQ(received[0].content, pattern_bytes(12 * 1024 * 1024));
    auto calls = desktop->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["title"], "Upload images to the project's assets/ folder");
    EXPECT_EQ(calls[0]["filters"][0]["name"], "Images");
    EXPECT_EQ(calls[0]["filters"][0]["patterns"],
        Json::parse(R"(["*.png","*.jpg","*.jpeg","*.gif","*.webp","*.svg","*.bmp","*.ico","*.avif"])"));
}

TEST_F(Uploads, CancelledDialogsAnswerNullEvenWithoutAToken)
{
    ASSERT_TRUE(delete_api_token());
    for (const char* command : { "upload_assets", "upload_assets_folder" }) {
        auto r = call(command, { { "project", "demo" } });
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->is_null());
    }
    desktop->script_files_answer(std::vector<std::string> {});
    EXPECT_TRUE(call("upload_assets", { { "project", "demo" } })->is_null());
    write(dir / "a.png", "a");
    EXPECT_EQ(error_of("upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "a.png").string() } } }),
        "not authenticated");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Uploads, RepliesAreReadAsTheRecord)
{
    write(dir / "a.png", "a");
    struct Case {
        Response response;
        std::string outcome; // the answer's JSON, or the error text
    } cases[] = {
        { Response::json(Json::object()), R"({"saved":[],"rejected":[],"filenames":[]})" },
        { Response::json({ { "saved", { 1, { { "x", 1 } }, { { "filename", "a.png" } } } }, { "rejected", { "b" } },
              { "filenames", { "ignored" } } }),
            R"({"saved":[1,{"x":1},{"filename":"a.png"}],"rejected":["b"],"filenames":["a.png"]})" },
        { Response::json({ { "saved", nullptr } }), "error decoding response body" },
        { Response::json({ { "rejected", { 1 } } }), "error decoding response body" },
        { Response::text("not json"), "error decoding response body" },
        { Response::text("too large", 413), "HTTP 413: too large" },
        { Response::json({ { "error", "nope" } }, 500), R"(HTTP 500: {"error":"nope"})" },
    };
    for (const auto& c : cases) {
        server.on("POST", "/api/projects/demo/assets", [res = c.response](const Request&) { return res; });
        auto r = call("upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "a.png").string() } } });
        EXPECT_EQ(r ? r->dump() : r.error().message, c.outcome);
    }
}

TEST_F(Uploads, AFileThatCannotBeReadIsNamedAndNothingIsSent)
{
    write(dir / "a.png", "a");
    desktop->script_files_answer(std::vector<std::string> { (dir / "a.png").string(), (dir / "gone.png").string() });
    EXPECT_EQ(error_of("upload_assets", { { "project", "demo" } }),
        "read " + (dir / "gone.png").string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Uploads, LargeFilesArriveIntactAcrossBatches)
{
    const std::string content = pattern_bytes(transfers::kMaxUploadBytes);
    for (int i = 0; i < 24; ++i)
        write(dir / "media" / ("m" + std::to_string(i) + ".bin"), content);
    server.clear_routes();
    std::size_t parts_seen = 0;
    server.on("POST", "/api/projects/demo/assets", [&](const Request& r) {
        auto parts = fake::parse_multipart(r);
        if (!parts)
            return Response::json({ { "error", "malformed" } }, 400);
        for (const auto& p : *parts) {
            if (p.content != content)
                return Response::json({ { "error", "content differs" } }, 400);
        }
        parts_seen += parts->size();
        return Response::json({ { "saved", Json::array() } });
    });
    auto r = call("upload_asset_paths", { { "project", "demo" }, { "paths", { (dir / "media").string() } } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(parts_seen, 24u);
}

} // namespace
