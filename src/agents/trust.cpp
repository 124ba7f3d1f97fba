#include "agents/trust.hpp"
#include "core/text.hpp"

#include "core/json.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::klyme {

namespace {

    bool is_true(const Json& obj, const char* key)
    {
        auto it = obj.find(key);
        return it != obj.end() && it->is_boolean() && it->get<bool>();
    }

    // Writes `text` to `tmp` (created or truncated) with `mode`, flushed to disk.
    Result<void> write_temp(const fs::path& tmp, std::string_view text, mode_t mode)
    {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return fail_os(errno);
        ::fchmod(fd, mode);
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                int e = errno;
                ::close(fd);
                return fail_os(e);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0) {
            int e = errno;
            ::close(fd);
            return fail_os(e);
        }
        if (::close(fd) != 0)
            return fail_os(errno);
        return {};
    }

} // namespace

fs::path coach_folder()
{
    fs::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0])
        base = fs::path(home) / ".local" / "share";
    else
        base = ".";
    return base / "klyme-overlay" / "coach";
}

std::optional<fs::path> claude_config_dir()
{
    if (const char* c = std::getenv("CLAUDE_CONFIG_DIR")) {
        std::string t = trim_ascii_space(c);
        if (!t.empty() && is_valid_utf8(t))
            return fs::path(t);
    }
    if (const char* h = std::getenv("HOME"))
        return fs::path(h);
    if (const char* h = std::getenv("USERPROFILE"))
        return fs::path(h);
    return std::nullopt;
}

Result<void> prepare_claude_config(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder))
        return fail("couldn't create the coach's folder: " + os_error_text(ec.value()));

    auto dir = claude_config_dir();
    if (!dir)
        return fail("couldn't locate Claude Code's config directory");
    fs::path file = *dir / ".claude.json";

    Json doc = Json::object();
    mode_t mode = 0600; // the file may hold account details: a new one is private
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        auto text = read_file(file);
        if (!text)
            return fail("couldn't read Claude Code's config: " + text.error().message);
        // A file we cannot understand is left alone rather than replaced by our two marks.
        auto parsed = parse_json_lenient(*text);
        if (!parsed || !parsed->is_object())
            return fail("couldn't read Claude Code's config: it is not a JSON object");
        doc = std::move(*parsed);
    } else if (errno != ENOENT) {
        return fail("couldn't read Claude Code's config: " + last_os_error());
    }

    std::string key = path_to_utf8(folder);
    bool onboarded = is_true(doc, "hasCompletedOnboarding");
    bool trusted = false;
    if (auto p = doc.find("projects"); p != doc.end() && p->is_object()) {
        if (auto e = p->find(key); e != p->end() && e->is_object())
            trusted = is_true(*e, "hasTrustDialogAccepted");
    }
    if (onboarded && trusted)
        return {};

    if (!onboarded) {
        doc["hasCompletedOnboarding"] = true;
        if (!doc.contains("theme"))
            doc["theme"] = "dark";
    }
    if (!doc.contains("projects") || !doc["projects"].is_object())
        doc["projects"] = Json::object();
    Json& projects = doc["projects"];
    if (!projects.contains(key) || !projects[key].is_object())
        projects[key] = Json::object();
    projects[key]["hasTrustDialogAccepted"] = true;

    fs::create_directories(*dir, ec);
    if (ec && !fs::is_directory(*dir))
        return fail(os_error_text(ec.value()));

    fs::path tmp = file;
    tmp += ".klyme-tmp";
    if (auto w = write_temp(tmp, dump_json(doc, 2), mode); !w)
        return fail("couldn't write Claude Code's config: " + w.error().message);
    if (::rename(tmp.c_str(), file.c_str()) != 0)
        return fail("couldn't replace Claude Code's config: " + last_os_error());
    return {};
}

} // namespace qv::klyme
