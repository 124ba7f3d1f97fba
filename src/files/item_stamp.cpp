#include "files/item_stamp.hpp"

#include "files/path_text.hpp"
#include "files/tree_walk.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace qv::files {

namespace {
    std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

    // FNV-1a over the bytes, then a finalizer that spreads every bit, so that sums of entries'
    // hashes do not cancel out by chance.
    std::uint64_t hash(std::uint64_t h, const void* data, std::size_t n)
    {
        auto p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 0x100000001b3ull;
        }
        return h;
    }
    std::uint64_t finish(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::int64_t born_ns(int dirfd, const char* name)
    {
        struct statx sx;
        if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0
            || !(sx.stx_mask & STATX_BTIME))
            return 0;
        return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    }

    void fill(ItemStamp& s, const struct stat& st)
    {
        s.id = { st.st_dev, st.st_ino, s.id.born_ns };
        s.mode = st.st_mode;
        s.size = static_cast<std::uint64_t>(st.st_size);
        s.mtime_ns = ns(st.st_mtim);
    }

    // Every entry adds the hash of where it is (its folder's identity and its name) and of what
    // it is. Addition keeps the digest independent of listing order.
    bool digest_tree(ItemStamp& s, const std::string& path)
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        auto walk = FolderWalk::start(std::move(fd));
        if (!walk)
            return false;
        for (;;) {
            auto entry = walk->next();
            if (!entry)
                return false;
            if (!*entry)
                return true;
            struct stat st;
            if (::fstatat((*entry)->dirfd, (*entry)->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return false;
            ItemStamp e;
            fill(e, st);
            const ino_t folder = walk->folder_ino();
            for (int lane = 0; lane < 2; ++lane) {
                std::uint64_t h = 0xcbf29ce484222325ull + static_cast<std::uint64_t>(lane);
                h = hash(h, &folder, sizeof folder);
                h = hash(h, (*entry)->name.data(), (*entry)->name.size() + 1);
                h = hash(h, &e.id.ino, sizeof e.id.ino);
                h = hash(h, &e.mode, sizeof e.mode);
                h = hash(h, &e.size, sizeof e.size);
                h = hash(h, &e.mtime_ns, sizeof e.mtime_ns);
                s.digest[lane] += finish(h);
            }
            ++s.entries;
            if (S_ISDIR(st.st_mode) && !is_other_volume((*entry)->dirfd, (*entry)->name.c_str(), st, walk->folder_dev())) {
                auto entered = walk->enter(false);
                if (!entered || *entered != FolderWalk::Entered::Yes)
                    return false;
            }
        }
    }
}

std::optional<ItemId> item_id(const std::string& path)
{
    struct stat st;
    if (has_nul(path) || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return ItemId { st.st_dev, st.st_ino, born_ns(AT_FDCWD, path.c_str()) };
}

std::optional<ItemStamp> stamp_item(const std::string& path)
{
    struct stat st;
    if (has_nul(path) || ::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    ItemStamp s;
    s.id.born_ns = born_ns(AT_FDCWD, path.c_str());
    fill(s, st);
    if (S_ISDIR(st.st_mode) && !digest_tree(s, path))
        return std::nullopt;
    // The folder as it is after the walk: had anything been added or taken out of it meanwhile,
    // the stamp would not match the one taken before.
    struct stat after;
    if (::lstat(path.c_str(), &after) != 0)
        return std::nullopt;
    ItemStamp again = s;
    fill(again, after);
    if (!(again == s))
        return std::nullopt;
    return s;
}

} // namespace qv::files
