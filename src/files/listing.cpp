#include "files/listing.hpp"

#include "core/fs.hpp"
#include "files/path_text.hpp"
#include "files/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace qv::files {

UniqueDir open_dir_at(int dirfd, const char* name, bool follow_last)
{
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return UniqueDir();
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return UniqueDir(d);
}

namespace {
    struct Pending {
        std::string name;
        bool dir;
    };

    // Reads the attributes of the kept entries; large folders are read by two threads (more
    // gain nothing: the lookups contend in the kernel).
    void fill_entries(int dirfd, const std::string& dir, std::vector<Pending>& pending, std::vector<FileEntry>& out,
        std::vector<std::string>* keys, SortKey sort)
    {
        out.resize(pending.size());
        if (keys)
            keys->resize(pending.size());
        auto work = [&](std::size_t from, std::size_t to) {
            // A descriptor per thread: a shared one makes every lookup contend on its count.
            UniqueFd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            int fd = own ? own.get() : dirfd;
            for (std::size_t i = from; i < to; ++i) {
                FileEntry& e = out[i];
                // The name's own bytes: the pages get them in page form and send them back so,
                // a name that is not UTF-8 included.
                e.name = pending[i].name;
                e.path = join_path(dir, e.name);
                struct statx st;
                if (statx_at(fd, pending[i].name.c_str(), false, st))
                    fill_from_statx(e, st);
                else
                    e.dir = pending[i].dir;
                if (keys)
                    (*keys)[i] = sort_key_for(to_valid_utf8(e.name), sort);
            }
        };
        std::size_t n = pending.size();
        unsigned threads = n >= 8192 ? 2 : 1;
        if (threads <= 1) {
            work(0, n);
            return;
        }
        std::vector<std::thread> pool;
        std::size_t chunk = (n + threads - 1) / threads;
        for (unsigned t = 0; t < threads; ++t) {
            std::size_t from = t * chunk, to = std::min(n, from + chunk);
            if (from < to)
                pool.emplace_back(work, from, to);
        }
        for (auto& th : pool)
            th.join();
    }
}

// The first `limit` entries in the order asked for: the cut comes after the sort, so a large
// folder's listing starts where its sorted whole starts. Names alone decide the name and type
// orders, so there only the kept entries are looked up; size and date orders look up all.
static void list_sorted(int dirfd, const std::string& dir, std::vector<Pending>& pending, std::vector<FileEntry>& out,
    const ListOptions& opt)
{
    bool keyed = opt.sort == SortKey::Name || opt.sort == SortKey::Type;
    if (!keyed) {
        fill_entries(dirfd, dir, pending, out, nullptr, opt.sort);
        sort_entries(out, opt.sort, opt.desc, nullptr);
        if (out.size() > opt.limit)
            out.resize(opt.limit);
        return;
    }
    if (pending.size() > opt.limit) {
        std::vector<std::string> keys(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i)
            keys[i] = sort_key_for(to_valid_utf8(pending[i].name), opt.sort);
        std::vector<std::size_t> order(pending.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return opt.desc ? keys[b] < keys[a] : keys[a] < keys[b]; });
        std::vector<Pending> kept;
        kept.reserve(opt.limit);
        for (std::size_t i = 0; i < opt.limit; ++i)
            kept.push_back(std::move(pending[order[i]]));
        pending = std::move(kept);
    }
    std::vector<std::string> keys;
    fill_entries(dirfd, dir, pending, out, &keys, opt.sort);
    sort_entries(out, opt.sort, opt.desc, &keys);
}

Result<DirListing> list_folder(const std::string& dir, const ListOptions& opt)
{
    struct stat st;
    if (has_nul(dir) || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(dir + " is not a folder");
    UniqueDir d = open_dir_at(AT_FDCWD, dir.c_str(), true);
    if (!d)
        return fail("cannot open " + dir + ": " + last_os_error() + " — this app may need storage access");

    std::vector<Pending> folders, files;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(d.get());
        if (!ent)
            break;
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (!opt.show_hidden && name[0] == '.')
            continue;
        bool is_dir;
        if (ent->d_type == DT_UNKNOWN) {
            struct stat est;
            is_dir = ::fstatat(d.fd(), name, &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode);
        } else
            is_dir = ent->d_type == DT_DIR;
        (is_dir ? folders : files).push_back(Pending { name, is_dir });
    }

    DirListing out;
    out.dir = dir;
    auto parent = parent_of(dir);
    if (parent && !parent->empty())
        out.parent = *parent;
    out.truncated = folders.size() > opt.limit || files.size() > opt.limit;
    list_sorted(d.fd(), dir, folders, out.folders, opt);
    list_sorted(d.fd(), dir, files, out.files, opt);
    return out;
}

OrderedJson to_json(const DirListing& l)
{
    OrderedJson folders = OrderedJson::array(), files = OrderedJson::array();
    for (const auto& e : l.folders)
        folders.push_back(to_json(e));
    for (const auto& e : l.files)
        files.push_back(to_json(e));
    return OrderedJson { { "dir", l.dir }, { "parent", l.parent ? OrderedJson(*l.parent) : OrderedJson(nullptr) },
        { "folders", std::move(folders) }, { "files", std::move(files) }, { "truncated", l.truncated } };
}

} // namespace qv::files
