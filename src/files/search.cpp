#include "files/search.hpp"

#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "files/doc_text.hpp"
#include "files/file_reader.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/text_case.hpp"
#include "files/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace qv::files {

ContentKind content_kind(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return ContentKind::None;
    std::string ext(name.substr(dot + 1));
    if (ext.size() > 8)
        return ContentKind::None;
    lower_ascii_in_place(ext);
    static constexpr std::array<std::string_view, 49> kPlain { "c", "h", "m", "md", "js", "ts", "py", "rs", "go", "kt",
        "cs", "rb", "sh", "cc", "txt", "log", "csv", "tsv", "xml", "htm", "css", "jsx", "tsx", "mjs", "cjs", "cpp",
        "hpp", "php", "zsh", "ps1", "yml", "ini", "cfg", "sql", "vue", "bat", "env", "json", "html", "scss", "less",
        "java", "bash", "yaml", "toml", "conf", "jsonc", "swift", "svelte" };
    for (auto e : kPlain)
        if (ext == e)
            return ContentKind::Plain;
    if (ext == "markdown")
        return ContentKind::Plain;
    if (ext == "pdf")
        return ContentKind::Pdf;
    if (ext == "docx" || ext == "pptx" || ext == "xlsx")
        return ContentKind::Office;
    return ContentKind::None;
}

namespace {
    // Reads a regular file through dirfd; a link is followed only when the caller has seen
    // that it leads to a regular file.
    std::optional<std::string> read_plain(int dirfd, const char* name, std::size_t size, bool follow)
    {
        UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
        if (!fd)
            return std::nullopt;
        std::string buf(size, '\0');
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        buf.resize(got);
        return buf;
    }

    bool is_ascii(std::string_view s)
    {
        for (unsigned char c : s)
            if (c >= 0x80)
                return false;
        return true;
    }

    bool contains_lowered(std::string text, const std::string& q)
    {
        if (lower_ascii_in_place(text))
            return std::string_view(text).find(q) != std::string_view::npos;
        // An ASCII query can only match ASCII bytes of the lowered text, and those are the
        // original's ASCII bytes lowered, except for the two characters whose lower case is
        // (partly) ASCII: KELVIN SIGN and LATIN CAPITAL LETTER I WITH DOT ABOVE.
        if (is_ascii(q) && text.find("\xE2\x84\xAA") == std::string::npos && text.find("\xC4\xB0") == std::string::npos)
            return std::string_view(text).find(q) != std::string_view::npos;
        // Beyond ASCII, case mapping needs valid text; invalid sequences become U+FFFD.
        return lower_text(to_valid_utf8(text)).find(q) != std::string::npos;
    }

    bool content_matches(int dirfd, const char* name, const std::string& full, std::size_t size, bool follow,
        const std::string& q, FileReaders* readers, const std::atomic<bool>* cancel)
    {
        auto kind = content_kind(name);
        switch (kind) {
        case ContentKind::None:
            return false;
        case ContentKind::Plain: {
            auto t = read_plain(dirfd, name, size, follow);
            return t && contains_lowered(std::move(*t), q);
        }
        case ContentKind::Pdf:
        case ContentKind::Office:
            if (!readers)
                return document_contains(full, kind, q);
            auto found = readers->document_contains(dirfd, name, full, follow, q, cancel);
            return found && *found;
        }
        return false;
    }

    bool name_contains(std::string_view name, const std::string& q)
    {
        // Most names are ASCII: fold them without allocating.
        thread_local std::string low;
        low.assign(name);
        if (!lower_ascii_in_place(low))
            low = lower_text(to_valid_utf8(name));
        return low.find(q) != std::string::npos;
    }
}

bool document_contains(const std::string& path, ContentKind kind, const std::string& q)
{
    if (kind == ContentKind::Pdf) {
        auto text = pdf_text(path, kSearchMaxDocumentText);
        return text && contains_lowered(std::move(*text), q);
    }
    if (kind != ContentKind::Office)
        return false;
    // The words are looked at as they come, and reading stops at the first match. What is
    // kept between looks is enough of the end for a match that starts there.
    constexpr std::size_t kLookEvery = 256 * 1024;
    const std::size_t keep = q.size() * 4 + 8;
    std::string words;
    bool found = false;
    office_text_pieces(path, [&](std::string_view piece) {
        words += piece;
        if (words.size() < kLookEvery)
            return true;
        found = contains_lowered(words, q);
        std::size_t cut = words.size() - keep;
        while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80)
            --cut;
        words.erase(0, cut);
        return !found;
    });
    return found || contains_lowered(std::move(words), q);
}

namespace {
    struct Candidate {
        std::string name;
        unsigned char type = DT_UNKNOWN;
        bool have_st = false;
        bool hit = false;
        bool check_content = false;
        struct statx st { };
    };

    // Reads the text of one candidate when the content rules allow it. A link is read when it
    // leads to a regular file small enough; a linked folder is never entered.
    void check_content(int dirfd, const std::string& folder, Candidate& c, const std::string& q, FileReaders* readers,
        const std::atomic<bool>* cancel)
    {
        if (!c.have_st)
            c.have_st = statx_at(dirfd, c.name.c_str(), false, c.st);
        if (!c.have_st)
            return;
        struct statx target = c.st;
        bool link = S_ISLNK(c.st.stx_mode);
        if (link && !statx_at(dirfd, c.name.c_str(), true, target))
            return;
        if (S_ISREG(target.stx_mode) && target.stx_size <= kSearchMaxContentBytes)
            c.hit = content_matches(
                dirfd, c.name.c_str(), join_path(folder, c.name), target.stx_size, link, q, readers, cancel);
    }
}

Result<std::vector<FileEntry>> search_walk(const std::string& dir, const std::string& query, std::uint32_t max_results,
    FileReaders* readers, const std::atomic<bool>* cancel)
{
    if (!is_folder(dir))
        return fail(dir + " is not a folder");
    std::string q = lower_text(std::string(trim_white_space(to_valid_utf8(query))));
    std::vector<FileEntry> results;
    if (q.empty())
        return results;
    bool dot_query = q[0] == '.';
    bool content = q.size() >= 2;
    std::deque<std::string> queue { dir };
    std::uint64_t taken = 0;
    std::vector<Candidate> ents;
    while (!queue.empty()) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        if (results.size() >= max_results || taken >= kSearchMaxFolders || (cancel && cancel->load()))
            break;
        ++taken;
        // The start folder may be reached through a link; nothing below it is.
        UniqueDir d = open_dir_at(AT_FDCWD, folder.c_str(), taken == 1);
        if (!d)
            continue;
        ents.clear();
        while (struct dirent* ent = ::readdir(d.get())) {
            const char* name = ent->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (!dot_query && name[0] == '.')
                continue;
            Candidate c;
            c.name = name;
            c.type = ent->d_type;
            if (c.type == DT_UNKNOWN) {
                c.have_st = statx_at(d.fd(), name, false, c.st);
                c.type = !c.have_st          ? DT_REG
                    : S_ISDIR(c.st.stx_mode) ? DT_DIR
                    : S_ISLNK(c.st.stx_mode) ? DT_LNK
                                             : DT_REG;
            }
            c.hit = name_contains(name, q);
            c.check_content = !c.hit && content && (c.type == DT_REG || c.type == DT_LNK)
                && content_kind(name) != ContentKind::None;
            ents.push_back(std::move(c));
        }
        // Contents are read in listing order, one file at a time, so a walk that reaches its
        // limit reads no further file.
        for (auto& c : ents) {
            bool is_dir = c.type == DT_DIR;
            if (c.check_content && !(cancel && cancel->load())) {
                // A file that cannot be read, for whatever reason, is passed over: no one file
                // ends the search.
                try {
                    check_content(d.fd(), folder, c, q, readers, cancel);
                } catch (const std::exception&) {
                    c.hit = false;
                }
            }
            if (c.hit) {
                FileEntry e;
                e.name = c.name; // the pages get names in page form, exact
                e.path = join_path(folder, c.name);
                if (c.have_st || statx_at(d.fd(), c.name.c_str(), false, c.st))
                    fill_from_statx(e, c.st);
                else
                    e.dir = is_dir;
                results.push_back(std::move(e));
                if (is_dir)
                    queue.push_back(join_path(folder, c.name));
                if (results.size() >= max_results)
                    return results;
            } else if (is_dir)
                queue.push_back(join_path(folder, c.name));
        }
    }
    return results;
}

} // namespace qv::files
