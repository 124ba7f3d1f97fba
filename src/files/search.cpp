#include "files/search.hpp"

#include "core/fs.hpp"
#include "files/doc_text.hpp"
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
    static constexpr std::array<std::string_view, 49> kPlain { "c", "h", "m", "md", "js", "ts", "py", "rs", "go", "kt", "cs",
        "rb", "sh", "cc", "txt", "log", "csv", "tsv", "xml", "htm", "css", "jsx", "tsx", "mjs", "cjs", "cpp", "hpp", "php",
        "zsh", "ps1", "yml", "ini", "cfg", "sql", "vue", "bat", "env", "json", "html", "scss", "less", "java", "bash", "yaml",
        "toml", "conf", "jsonc", "swift", "svelte" };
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
    // Reads a regular file through dirfd without following a link.
    std::optional<std::string> read_plain(int dirfd, const char* name, std::size_t size)
    {
        UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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

    bool contains_lowered(std::string text, const std::string& q)
    {
        if (!is_valid_utf8(text))
            text = to_valid_utf8(text);
        if (lower_ascii_in_place(text))
            return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(q.begin(), q.end())) != text.end();
        return lower_text(text).find(q) != std::string::npos;
    }

    bool content_matches(int dirfd, const char* name, const std::string& full, std::size_t size, const std::string& q)
    {
        switch (content_kind(name)) {
        case ContentKind::None:
            return false;
        case ContentKind::Plain: {
            auto t = read_plain(dirfd, name, size);
            return t && contains_lowered(std::move(*t), q);
        }
        case ContentKind::Pdf: {
            auto t = pdf_text(full);
            return t && contains_lowered(std::move(*t), q);
        }
        case ContentKind::Office: {
            auto t = office_text(full);
            return t && contains_lowered(std::move(*t), q);
        }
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

Result<std::vector<FileEntry>> search_walk(const std::string& dir, const std::string& query, std::uint32_t max_results)
{
    if (!is_folder(dir))
        return fail(dir + " is not a folder");
    std::string q = lower_text(std::string(trim_unicode_space(to_valid_utf8(query))));
    std::vector<FileEntry> results;
    if (q.empty())
        return results;
    bool dot_query = q[0] == '.';
    bool content = q.size() >= 2;
    std::deque<std::string> queue { dir };
    std::uint64_t taken = 0;
    while (!queue.empty()) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        if (results.size() >= max_results || taken >= kSearchMaxFolders)
            break;
        ++taken;
        // The start folder may be reached through a link; nothing below it is.
        UniqueDir d = open_dir_at(AT_FDCWD, folder.c_str(), taken == 1);
        if (!d)
            continue;
        while (struct dirent* ent = ::readdir(d.get())) {
            const char* name = ent->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (!dot_query && name[0] == '.')
                continue;
            unsigned char type = ent->d_type;
            struct statx st;
            bool have_st = false;
            if (type == DT_UNKNOWN) {
                have_st = statx_at(d.fd(), name, false, st);
                type = have_st && S_ISDIR(st.stx_mode) ? DT_DIR : DT_REG;
                if (have_st && S_ISLNK(st.stx_mode))
                    type = DT_LNK;
            }
            bool is_dir = type == DT_DIR;
            bool hit = name_contains(name, q);
            std::string full;
            if (!hit && !is_dir && content && type == DT_REG && content_kind(name) != ContentKind::None) {
                if (!have_st)
                    have_st = statx_at(d.fd(), name, false, st);
                if (have_st && S_ISREG(st.stx_mode) && st.stx_size <= kSearchMaxContentBytes) {
                    full = join_path(folder, name);
                    hit = content_matches(d.fd(), name, full, st.stx_size, q);
                }
            }
            if (hit) {
                FileEntry e;
                e.name = path_to_utf8(name);
                e.path = to_valid_utf8(full.empty() ? join_path(folder, name) : full);
                if (have_st || statx_at(d.fd(), name, false, st))
                    fill_from_statx(e, st);
                else
                    e.dir = is_dir;
                results.push_back(std::move(e));
                if (is_dir)
                    queue.push_back(join_path(folder, name));
                if (results.size() >= max_results)
                    return results;
            } else if (is_dir)
                queue.push_back(join_path(folder, name));
        }
    }
    return results;
}

} // namespace qv::files
