// Every way the program replaces a file by writing a new one and renaming it over the old: the
// new file keeps the old one's permissions (a person's private file stays private), a file that
// was not there gets what the umask leaves, and files whose mode is fixed (secrets, programs)
// get that mode.
#include "fixture.hpp"

#include "agents/trust.hpp"
#include "core/encode.hpp"
#include "files/compress.hpp"
#include "installs/install.hpp"
#include "installs/records.hpp"
#include "installs/self_update.hpp"
#include "shell/config.hpp"
#include "voice/sfx.hpp"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

using namespace qv;
using namespace qv::test;
using qv::fake::Request;
using qv::fake::Response;

namespace {

unsigned mode_of(const fs::path& p)
{
    struct stat st { };
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FileModes : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // Group-writable new files, so "what the umask leaves" differs from a fixed 0644.
        m_mask = ::umask(002);
        const char* claude = std::getenv("CLAUDE_CONFIG_DIR");
        m_claude = claude ? std::optional<std::string>(claude) : std::nullopt;
        ::setenv("CLAUDE_CONFIG_DIR", (dir / "claude").c_str(), 1);
    }
    void TearDown() override
    {
        ::umask(m_mask);
        if (m_claude)
            ::setenv("CLAUDE_CONFIG_DIR", m_claude->c_str(), 1);
        else
            ::unsetenv("CLAUDE_CONFIG_DIR");
        TransferFixture::TearDown();
    }

    // A download command whose dialog is answered with `answer`.
    Result<void> download(const std::string& command, const Json& args, const fs::path& answer)
    {
        desktop->script_dialog_answer(answer.string());
        auto r = call(command, args);
        if (!r)
            return tl::unexpected(r.error());
        return {};
    }

    mode_t m_mask = 022;
    std::optional<std::string> m_claude;
};

struct Door {
    const char* what;
    std::function<fs::path()> target;
    std::function<Result<void>()> write;
    // The mode the file always gets, whatever was there; none: it keeps the replaced file's.
    std::optional<unsigned> fixed;
    // The mode of a file that was not there (default: what the umask leaves of 0666).
    unsigned fresh = 0664;
};

} // namespace

TEST_F(FileModes, AReplacedFileKeepsItsModeAndANewOneGetsTheUmasks)
{
    const std::string program = "\x7f"
                                "ELF new program";
    const std::string staged = "new staged launcher";
    server.on("GET", "/api/*", [](const Request& r) {
        auto res = Response::text("new content of " + r.path, 200, "application/octet-stream");
        if (r.path == "/api/agent/full-backup")
            res.headers.emplace_back("Content-Disposition", "attachment; filename=\"full.tar.gz\"");
        return res;
    });
    server.on("GET", "/api/projects/p/releases/1/assets/tool",
        [&](const Request&) { return Response::text(program, 200, "application/octet-stream"); });
    server.on(
        "GET", "/dl/*", [&](const Request&) { return Response::text(staged); }, true);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    write(dir / "zipped.txt", "to be zipped");
    const fs::path data = data_dir().value();
    const fs::path installs = installs_dir().value();

    const Door doors[] = {
        { "a downloaded project file", [&] { return out / "a.txt"; },
            [&] {
                return download("download_file", { { "project", "demo" }, { "filename", "a.txt" } }, out / "a.txt");
            } },
        { "a downloaded folder archive", [&] { return out / "f.zip"; },
            [&] {
                return download("download_files_zip", { { "project", "demo" }, { "path", "" } }, out / "f.zip");
            } },
        { "a platform backup", [&] { return out / "b.tar.gz"; },
            [&] {
                return download(
                    "backup_download", { { "force", false }, { "filename", "b.tar.gz" } }, out / "b.tar.gz");
            } },
        { "a full backup", [&] { return out / "full.tar.gz"; },
            [&] {
                return download("full_backup_download", { { "fallbackName", "x.tar.gz" } }, out);
            } },
        { "an installed release file", [&] { return installs / "p" / "notes.txt"; },
            [&]() -> Result<void> {
                TRY(install_release(app, "p", "1", "notes.txt", std::nullopt));
                return {};
            } },
        { "an installed program", [&] { return installs / "p" / "tool"; },
            [&]() -> Result<void> {
                TRY(install_release(app, "p", "1", "tool", sha256_hex(program)));
                return {};
            },
            0755, 0755 },
        { "a staged launcher update", [&] { return data / "updates" / "next.bin"; },
            [&]() -> Result<void> {
                TRY(stage_self_update(app, "2", "next.bin", sha256_hex(staged)));
                return {};
            } },
        { "the settings", [&] { return data / "config.json"; },
            [&] {
                Config cfg = default_config();
                cfg.base_url = server.base_url();
                return save_config(cfg);
            } },
        { "the install records", [&] { return installs_json_path().value(); },
            [&] {
                return save_installed(InstallTable { { "p", Installed { "1", {}, std::nullopt, 1 } } });
            } },
        { "an archive written over a file", [&] { return out / "z.zip"; },
            [&] { return files::zip_entry_to((dir / "zipped.txt").string(), (out / "z.zip").string()); } },
        { "a sound take", [&] { return dir / "sounds" / "click-1.mp3"; },
            [&] { return voice::store_take(dir / "sounds", "click-1", "new sound"); } },
        { "a file written whole", [&] { return out / "w.json"; },
            [&] { return write_file_atomic(out / "w.json", "new"); } },
        { "a secret written whole", [&] { return out / "s.txt"; },
            [&] { return write_file_atomic(out / "s.txt", "new", 0600); }, 0600, 0600 },
        { "the coding agent's settings", [&] { return dir / "claude" / ".claude.json"; },
            [&] { return klyme::prepare_claude_config(dir / "coach"); }, std::nullopt, 0600 },
    };
    for (const auto& d : doors) {
        SCOPED_TRACE(d.what);
        const fs::path target = d.target();
        // A private file of the person's is replaced.
        write(target, "{}");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        auto replaced = d.write();
        ASSERT_TRUE(replaced) << replaced.error().message;
        EXPECT_NE(read_file(target).value_or("{}"), "{}");
        EXPECT_EQ(mode_of(target), d.fixed.value_or(0600));

        // ... and written where there was none.
        fs::remove(target);
        auto fresh = d.write();
        ASSERT_TRUE(fresh) << fresh.error().message;
        EXPECT_EQ(mode_of(target), d.fresh);
    }
}
