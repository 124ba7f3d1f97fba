// Downloads into a file the person chose: the temporary file never is one they already have,
// and a chosen symbolic link stays a link while the file it names gets the bytes.
#include "fixture.hpp"

#include <cerrno>

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

class ChosenFiles : public TransferFixture {
protected:
    struct Case {
        const char* command;
        Json args;
        std::string route;
        std::string name; // chosen in the dialog
        std::string usual_part; // the temporary name downloads used to write
    };
    const std::vector<Case> cases = {
        { "download_file", { { "project", "demo" }, { "filename", "notes.txt" } }, "/api/projects/demo/files/notes.txt",
            "notes.txt", "notes.txt.part" },
        { "download_asset", { { "project", "demo" }, { "filename", "logo.png" } }, "/api/projects/demo/assets/logo.png",
            "logo.png", "logo.png.part" },
        { "download_files_zip", { { "project", "demo" }, { "path", "" } }, "/api/projects/demo/files-zip", "all.zip",
            "all.zip.part" },
        { "download_asset_zip", { { "project", "demo" }, { "path", "img" } }, "/api/projects/demo/assets-zip",
            "img.zip", "img.zip.part" },
        { "backup_download", { { "force", false }, { "filename", "b.tar.gz" } }, "/api/backup/stream", "b.tar.gz",
            "b.tar.part" },
    };

    void reset_dir()
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
};

TEST_F(ChosenFiles, AFileOfTheUsualTemporaryNameIsLeftAlone)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        reset_dir();
        const std::string body = std::string("bytes for ") + c.command;
        server.on("GET", c.route, [body](const Request&) { return Response::text(body); });
        write(dir / c.usual_part, "the person's own file");
        desktop->script_dialog_answer((dir / c.name).string());
        auto r = call(c.command, c.args);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(read_file(dir / c.name).value_or("?"), body);
        EXPECT_EQ(read_file(dir / c.usual_part).value_or("?"), "the person's own file");
        EXPECT_EQ(files_in(dir).size(), 2u);
    }
}

TEST_F(ChosenFiles, AChosenLinkIsWrittenThrough)
{
    struct Links {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // name -> what it points to
        std::string file; // where the bytes land, under dir
    };
    const Links shapes[] = {
        { "a link to a file", { { "", "real/target" } }, "real/target" },
        { "a chain of links to a file not there yet", { { "", "hop" }, { "hop", "real/new" } }, "real/new" },
        { "an absolute link", { { "", "@real/abs" } }, "real/abs" },
    };
    for (const auto& c : cases) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(c.command) + ": " + shape.what);
            reset_dir();
            write(dir / "real" / "target", "old content");
            for (const auto& [from, to] : shape.links) {
                const fs::path link = dir / (from.empty() ? c.name : from);
                fs::create_symlink(to.starts_with('@') ? (dir / to.substr(1)) : fs::path(to), link);
            }
            const std::string body = std::string("bytes for ") + c.command;
            server.on("GET", c.route, [body](const Request&) { return Response::text(body); });
            desktop->script_dialog_answer((dir / c.name).string());
            auto r = call(c.command, c.args);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(fs::is_symlink(dir / c.name));
            EXPECT_EQ(read_file(dir / shape.file).value_or("?"), body);
            EXPECT_EQ(read_file(dir / c.name).value_or("?"), body);
            // Nothing else appeared beside the link or the file.
            EXPECT_EQ(files_in(dir).size(), shape.links.size() + 1);
            EXPECT_EQ(files_in(dir / "real").size(), shape.file == "real/target" ? 1u : 2u);
        }
    }
}

TEST_F(ChosenFiles, ALoopOfLinksFailsAndChangesNothing)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        reset_dir();
        fs::create_symlink("b", dir / c.name);
        fs::create_symlink(c.name, dir / "b");
        server.on("GET", c.route, [](const Request&) { return Response::text("x"); });
        server.clear_requests();
        desktop->script_dialog_answer((dir / c.name).string());
        auto error = error_of(c.command, c.args);
        EXPECT_TRUE(error.ends_with(os_error_text(ELOOP))) << error;
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(files_in(dir).size(), 2u);
    }
}

} // namespace
