#include "shell/pending_ops.hpp"
#include "files/upload.hpp"

#include "core/fs.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::files {

namespace {
    std::string megabytes(std::uint64_t size) { return std::to_string(size / 1048576); }

}

std::optional<std::string> upload_file_name(std::string_view name)
{
    auto cut = name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (last.empty() || last == "." || last == ".." || has_nul(last))
        return std::nullopt;
    return std::string(last);
}

namespace {
    // A failure while filling a new file: reading its source or writing it.
    struct FillFailure {
        bool reading = false;
        std::string cause;
    };
    using Fill = std::function<tl::expected<void, FillFailure>(int fd)>;

    // Fills a new file under a hidden temporary name in folder, then gives it the first free
    // name with a rename that never replaces: a second upload racing for the same name, or a
    // file another program saved there meanwhile, moves this one on to the next name. A failed
    // fill leaves nothing under a real name.
    tl::expected<std::string, FillFailure> save_with(const std::string& folder, std::string_view name, const Fill& fill)
    {
        if (!is_folder(folder))
            return tl::unexpected(FillFailure { false, folder + " is not a folder" });
        auto file = upload_file_name(name);
        if (!file)
            return tl::unexpected(FillFailure { false, "not a valid filename" });
        const std::string shown = unique_dest_path(folder, *file);
        // Journaled before it exists, so a process killed while filling it leaves nothing hidden
        // in the person's folder after the next start.
        PendingOp op;
        std::string temp = op.partial_in(folder);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return tl::unexpected(FillFailure { false, "cannot write " + shown + ": " + last_os_error() });
        UniqueFd owned(fd);
        stall_point("upload-fill");
        auto r = fill(fd);
        if (r && ::close(owned.release()) != 0)
            r = tl::unexpected(FillFailure { false, os_error_text(errno) });
        if (!r) {
            owned.reset();
            ::unlink(temp.c_str());
            if (r.error().reading)
                return tl::unexpected(r.error());
            return tl::unexpected(FillFailure { false, "cannot write " + shown + ": " + r.error().cause });
        }
        auto used = commit_free(temp, folder, numbered_names(*file));
        if (!used) {
            ::unlink(temp.c_str());
            return tl::unexpected(FillFailure { false, "cannot write " + shown + ": " + used.error().message });
        }
        return *used;
    }
}

Result<std::string> save_into_folder(const std::string& folder, std::string_view name, std::string_view bytes)
{
    auto r = save_with(folder, name, [&](int fd) -> tl::expected<void, FillFailure> {
        if (auto w = write_fully(fd, bytes); !w)
            return tl::unexpected(FillFailure { false, w.error().message });
        return {};
    });
    if (!r)
        return fail(r.error().cause);
    return *r;
}

Result<void> check_drop_size(const std::string& name, std::uint64_t size)
{
    if (size > kDropUploadMaxBytes)
        return fail(name + " is too big to drop in this way (" + megabytes(size) + " MB)");
    return {};
}

Result<UploadOutcome> upload_files(const std::string& dir, const std::vector<std::string>& picked)
{
    UploadOutcome out;
    for (const auto& path : picked) {
        auto last = last_component(path);
        std::string name = last ? *last : "file";
        struct stat st;
        if (has_nul(path))
            return fail_os(EINVAL);
        if (::stat(path.c_str(), &st) != 0)
            return fail_os(errno);
        // Reading a named pipe or a device could wait for ever or never end.
        const std::string not_regular = name + " — only regular files can be copied in this way";
        if (!S_ISREG(st.st_mode)) {
            out.skipped.push_back(not_regular);
            continue;
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > kUploadMaxBytes) {
            out.skipped.push_back(name + " — " + megabytes(size) + " MB is too big to copy in this way");
            continue;
        }
        // Streamed from the picked file rather than held whole in memory: a file may be
        // several gigabytes. Opened without waiting, in case it was swapped for a pipe since.
        UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!in)
            return fail("read " + path + ": " + last_os_error());
        if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out.skipped.push_back(not_regular);
            continue;
        }
        if (int flags = ::fcntl(in.get(), F_GETFL); flags >= 0)
            ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
        auto saved = save_with(dir, name, [&](int out_fd) -> tl::expected<void, FillFailure> {
            std::vector<char> buf(1u << 20);
            for (;;) {
                ssize_t n = ::read(in.get(), buf.data(), buf.size());
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return tl::unexpected(FillFailure { true, "read " + path + ": " + last_os_error() });
                }
                if (n == 0)
                    return {};
                if (auto w = write_fully(out_fd, std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
                    return tl::unexpected(FillFailure { false, w.error().message });
            }
        });
        if (saved)
            out.saved.push_back(*saved);
        else if (saved.error().reading)
            return fail(saved.error().cause);
        else
            out.skipped.push_back(saved.error().cause);
    }
    return out;
}

OrderedJson to_json(const UploadOutcome& o)
{
    OrderedJson j = OrderedJson::object();
    j["saved"] = o.saved;
    j["skipped"] = o.skipped;
    return j;
}

} // namespace qv::files
