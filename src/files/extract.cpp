#include "files/extract.hpp"

#include "core/fs.hpp"
#include "files/crc32.hpp"
#include "files/inflate.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/pending_ops.hpp"
#include "files/tree_walk.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_image.hpp"
#include "files/zip_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::files {

Result<std::string> read_whole_file(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    // Opened without waiting: a named pipe would otherwise hold the open until some writer
    // comes, for ever if none does. Only a regular file is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return fail_os(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail_os(errno);
    if (S_ISDIR(st.st_mode))
        return fail_os(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // Once the stated length is read, the end is looked for with a small read of its own:
        // growing the string first would copy the whole file once more.
        char probe[4096];
        bool full = got == out.size();
        ssize_t n = full ? ::read(fd.get(), probe, sizeof probe) : ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            break;
        if (full)
            out.append(probe, static_cast<std::size_t>(n)); // the file grew, or reports no length
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

namespace {

    std::string size_text(std::uint64_t bytes)
    {
        if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
            return std::to_string(bytes >> 30) + " GiB";
        if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
            return std::to_string(bytes >> 20) + " MiB";
        return std::to_string(bytes) + " bytes";
    }

    // Opens (creating where missing) each folder along rel below root, never following a link.
    Result<UniqueFd> open_folders(
        int root, std::string_view rel, const std::string& folder, std::string& failed, std::vector<std::string>& made)
    {
        UniqueFd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
        if (!cur)
            return fail_os(errno);
        std::size_t i = 0;
        while (i < rel.size()) {
            std::size_t j = rel.find('/', i);
            if (j == std::string_view::npos)
                j = rel.size();
            std::string part(rel.substr(i, j - i));
            UniqueFd next(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next && errno == ENOENT) {
                if (::mkdirat(cur.get(), part.c_str(), 0777) != 0) {
                    if (errno != EEXIST) {
                        failed = join_path(folder, rel.substr(0, j));
                        return fail_os(errno);
                    }
                } else
                    made.emplace_back(rel.substr(0, j));
                next.reset(::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!next) {
                failed = join_path(folder, rel.substr(0, j));
                return fail_os(errno == ELOOP ? ENOTDIR : errno);
            }
            cur = std::move(next);
            i = j + 1;
        }
        return cur;
    }

    // The folder the last member went into: the members of a folder mostly come one after
    // another, and each open of it walks its whole path again.
    struct LastFolder {
        std::string dirs;
        UniqueFd fd;
    };

    // What an extraction made, so that a failure takes back exactly that: a file as it was
    // written (by member, not by path text, so twenty thousand members stay small), a folder by
    // its path below the new folder.
    struct MadeFile {
        std::size_t member = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime_ns = 0, ctime_ns = 0;
        bool gone = false; // unlinked by this extraction: a later member of the same name
    };
    struct Made {
        std::vector<MadeFile> files;
        std::map<std::pair<dev_t, ino_t>, std::size_t> by_id; // index in files
        std::vector<std::string> folders; // below the new folder, in the order they were made
    };
    std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

    // A new file, never an existing entry nor the target of a link. A name the archive holds
    // twice is written again, as the later member: the earlier file is unlinked, only when it
    // is the one this extraction wrote (by device and inode). Anything else holding the name
    // stays, and the clash is named.
    Result<UniqueFd> create_member_file(int dir, const std::string& leaf, const std::string& target, Made& made)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            UniqueFd fd(::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd)
                return fd;
            if (errno != EEXIST || attempt > 0)
                break;
            struct stat st;
            if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since: try again
            auto ours = made.by_id.find({ st.st_dev, st.st_ino });
            if (ours == made.by_id.end() || made.files[ours->second].gone)
                return fail("cannot write " + target + ": another item took its name while the extraction ran");
            if (::unlinkat(dir, leaf.c_str(), 0) != 0)
                break;
            made.files[ours->second].gone = true;
            made.by_id.erase(ours);
        }
        return fail("cannot write " + target + ": " + os_error_text(errno));
    }

    // Makes the hidden folder an extraction writes into, beside its place; answers its path and
    // descriptor.
    Result<std::pair<std::string, UniqueFd>> create_hidden_folder(PendingOp& op, const std::string& dest_dir)
    {
        UniqueFd dest(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dest)
            return fail("cannot open " + dest_dir + ": " + os_error_text(errno));
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string folder = op.partial_in(dest_dir);
            std::string name = file_display_name(folder);
            if (::mkdirat(dest.get(), name.c_str(), 0777) != 0) {
                if (errno == EEXIST)
                    continue; // someone took the name meanwhile
                return fail("cannot create a folder in " + dest_dir + ": " + os_error_text(errno));
            }
            UniqueFd fd(::openat(dest.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd)
                return fail("cannot create a folder in " + dest_dir + ": " + os_error_text(errno));
            return std::pair { folder, std::move(fd) };
        }
        return fail("cannot create a new folder in " + dest_dir);
    }

    // Members are read through one window of the archive, and one larger than the window a piece
    // at a time: what is held at once is the same whatever the members' sizes.
    Result<void> extract_member(const ZipImage& zip, std::size_t index, int root, const std::string& folder,
        const std::string& rel, ZipWindow& window, LastFolder& last, Made& made)
    {
        const ZipMember& m = zip.members()[index];
        bool is_dir = !m.name.empty() && m.name.back() == '/';
        std::string target = join_path(folder, rel);
        std::size_t slash = rel.rfind('/');
        std::string_view dirs = is_dir   ? std::string_view(rel)
            : slash == std::string::npos ? std::string_view()
                                         : std::string_view(rel).substr(0, slash);
        if (!last.fd || last.dirs != dirs) {
            std::string failed;
            auto parent = open_folders(root, dirs, folder, failed, made.folders);
            if (!parent)
                return fail("cannot create " + failed + ": " + parent.error().message);
            last.fd = std::move(*parent);
            last.dirs = dirs;
        }
        const UniqueFd* parent = &last.fd;
        if (is_dir)
            return {};
        if (m.method != 0 && m.method != 8)
            return fail(m.name + ": unsupported zip compression method " + std::to_string(m.method));
        auto part = TRY(zip.member_data(index));
        std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
        stall_point("extract-member");
        auto fd = create_member_file(parent->get(), leaf, target, made);
        if (!fd)
            return tl::unexpected(fd.error());
        // Recorded at once, so a failure while it is written takes it back too; its look is
        // taken again once it is whole.
        made.files.push_back(MadeFile { index });
        const std::size_t at = made.files.size() - 1;
        // Through the descriptor: the name may be somebody else's by now.
        auto note = [&] {
            struct stat st;
            if (::fstat(fd->get(), &st) == 0) {
                made.files[at] = MadeFile { index, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim) };
                made.by_id[{ st.st_dev, st.st_ino }] = at;
            }
        };
        note();

        std::uint32_t crc = 0;
        std::optional<std::string> write_error;
        auto sink = [&](std::string_view piece) -> Result<void> {
            crc = crc32_update(crc, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
            auto r = write_fully(fd->get(), piece);
            if (!r)
                write_error = r.error().message;
            return r;
        };
        if (m.method == 0) {
            if (auto r = zip.read_in_pieces(part, window, sink); !r && !write_error)
                return r;
        } else {
            Result<std::size_t> r = 0;
            if (part.size() <= ZipImage::kWindow) {
                auto data = TRY(zip.read(part, window));
                r = inflate_to(
                    reinterpret_cast<const unsigned char*>(data.data()), data.size(), m.uncompressed_size, sink);
            } else {
                r = inflate_to(zip.source(part), m.uncompressed_size, sink);
            }
            if (!r && !write_error)
                return fail("cannot inflate " + m.name + ": " + r.error().message);
        }
        note(); // written whole: nothing of ours changes it from here on
        if (!write_error && ::close(fd->release()) != 0)
            write_error = os_error_text(errno);
        if (write_error)
            return fail("cannot write " + target + ": " + *write_error);
        if (crc != m.crc32)
            return fail("corrupt data for " + m.name + ": CRC-32 mismatch");
        return {};
    }

    std::string in_quotes(const std::string& p) { return "\"" + p + "\""; }

    std::vector<std::string> read_names_in(const std::string& path)
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return {};
        auto names = read_names(fd.get());
        return names ? std::move(*names) : std::vector<std::string> {};
    }

    // Takes back what a failed extraction made and nobody changed since: its files as they were
    // written, then its folders once empty. Anything else in the new folder (a file the person
    // saved there while it ran, one of ours changed since) stays, and is named. Answers the
    // names of what stayed, below the new folder.
    std::vector<std::string> take_back(const ZipImage& zip, const std::string& folder, Made& made)
    {
        std::vector<std::string> left;
        std::set<std::string> ours;
        for (const auto& f : made.files) {
            if (f.gone)
                continue;
            std::string rel = safe_zip_path(zip.members()[f.member].name);
            std::string path = join_path(folder, rel);
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            if (st.st_dev == f.dev && st.st_ino == f.ino && st.st_size == f.size && ns(st.st_mtim) == f.mtime_ns
                && ns(st.st_ctim) == f.ctime_ns && ::unlink(path.c_str()) == 0)
                continue;
            ours.insert(rel);
            left.push_back(rel);
        }
        for (const auto& d : made.folders)
            ours.insert(d);
        for (auto it = made.folders.rbegin(); it != made.folders.rend(); ++it) {
            std::string path = join_path(folder, *it);
            if (::rmdir(path.c_str()) == 0 || errno == ENOENT)
                continue;
            for (const auto& n : read_names_in(path)) {
                std::string rel = *it + "/" + n;
                if (!ours.count(rel)) {
                    ours.insert(rel);
                    left.push_back(rel);
                }
            }
        }
        if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
            for (const auto& n : read_names_in(folder))
                if (!ours.count(n)) {
                    ours.insert(n);
                    left.push_back(n);
                }
        return left;
    }

} // namespace

Result<std::string> extract_zip(const std::string& zip_path, const std::string& dest_dir, const ExtractLimits& limits)
{
    auto zip = ZipImage::open(zip_path);
    if (!zip)
        return fail("cannot read " + zip_path + ": " + zip.error().message);
    std::string_view image = zip->view();
    // An unusable member name is refused as the directory is read, naming the member.
    auto directory = read_central_directory(image);
    if (!directory)
        return fail("cannot extract " + file_display_name(zip_path) + ": " + directory.error().message);
    if (auto r = zip->read_local_headers(std::move(*directory)); !r)
        return fail("cannot read " + zip_path + ": " + r.error().message);
    const std::vector<ZipMember>& members = zip->members();
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");

    std::string base = file_display_name(zip_path);
    if (auto dot = base.rfind('.'); dot != std::string::npos)
        base = base.substr(0, dot);
    std::string archive = file_display_name(zip_path);

    // Everything that can be refused from the directory alone is refused before anything is
    // written. A member never yields more than its stated size, so the stated sizes bound the
    // output.
    for (std::size_t i = 0; i < members.size(); ++i)
        TRYV(zip->member_data(i));
    TRYV(zip->refuse_shared_records());
    std::uint64_t total = 0;
    for (const auto& m : members) {
        total += m.uncompressed_size;
        if (safe_zip_path(m.name).size() + dest_dir.size() + base.size() + 16 >= PATH_MAX)
            return fail("cannot extract " + archive + ": the path of " + m.name.substr(0, 64)
                + "... is longer than the system allows");
    }
    if (total > limits.max_total)
        return fail("cannot extract " + archive + ": its contents would take " + size_text(total) + ", more than the "
            + size_text(limits.max_total) + " allowed");
    if (total / std::max<std::size_t>(image.size(), 1) > limits.max_ratio)
        return fail("cannot extract " + archive + ": its contents would take more than "
            + std::to_string(limits.max_ratio) + " times its own size, which only a crafted archive does");

    // Written into a hidden folder beside its place (its name journaled first), and given its
    // real name by a rename that never replaces, once whole: killed part-way, an extraction
    // leaves no half-extracted folder under a real name, and the next start removes the hidden
    // one.
    PendingOp op;
    auto created = TRY(create_hidden_folder(op, dest_dir));
    const std::string& temp = created.first;
    // What the messages call it: the name it is meant to get.
    const std::string shown = unique_dest_path(dest_dir, base);
    // A failed extraction takes back what it made: half an archive looks complete but is not.
    // Only that, though: what somebody saved into the new folder meanwhile stays, and the folder
    // then gets its real name, so that nothing of theirs stays hidden.
    Made made;
    ZipWindow window;
    LastFolder last;
    auto undo = [&](Result<void> r) -> Result<std::string> {
        created.second.reset();
        last.fd.reset();
        auto left = take_back(*zip, temp, made);
        if (left.empty())
            return tl::unexpected(r.error());
        auto kept = commit_free(temp, dest_dir, numbered_names(base));
        std::string at = kept ? *kept : temp;
        constexpr std::size_t kNamed = 5;
        std::string names;
        for (std::size_t i = 0; i < left.size() && i < kNamed; ++i)
            names += (i ? ", " : "") + in_quotes(left[i]);
        if (left.size() > kNamed)
            names += " and " + std::to_string(left.size() - kNamed) + " more";
        return fail(r.error().message + "; " + at + " stays, as it holds what the extraction did not make or "
            + "was changed since: " + names);
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        std::string rel = safe_zip_path(m.name);
        if (rel.empty())
            continue;
        if (temp.size() + 1 + rel.size() >= PATH_MAX)
            return undo(fail("cannot extract " + archive + ": the path of " + m.name.substr(0, 64)
                + "... is longer than the system allows"));
        if (auto r = extract_member(*zip, i, created.second.get(), shown, rel, window, last, made); !r)
            return undo(r);
    }
    stall_point("extract-commit");
    created.second.reset();
    last.fd.reset();
    auto committed = commit_free(temp, dest_dir, numbered_names(base));
    if (!committed)
        return undo(fail("cannot create " + shown + ": " + committed.error().message));
    return *committed;
}

} // namespace qv::files
