#include "files/extract.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace qv::files {

Result<std::string> read_whole_file(const std::string& path)
{
    if (has_nul(path))
        return fail_os(EINVAL);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail_os(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail_os(errno);
    if (S_ISDIR(st.st_mode))
        return fail_os(EISDIR);
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == out.size())
            out.resize(out.size() + 65536); // the file grew, or reports no length
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail_os(errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

namespace {
    Result<void> write_new_file(const std::string& path, std::string_view data)
    {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd)
            return fail_os(errno);
        while (!data.empty()) {
            ssize_t n = ::write(fd.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail_os(errno);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::close(fd.release()) != 0)
            return fail_os(errno);
        return {};
    }
}

Result<std::string> extract_zip(const std::string& zip_path, const std::string& dest_dir)
{
    auto image_r = read_whole_file(zip_path);
    if (!image_r)
        return fail("cannot read " + zip_path + ": " + image_r.error().message);
    std::string_view image = *image_r;
    auto members = TRY(read_central_directory(image));
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");

    std::string base = file_display_name(zip_path);
    if (auto dot = base.rfind('.'); dot != std::string::npos)
        base = base.substr(0, dot);
    std::string folder = unique_dest_path(dest_dir, base);
    if (auto r = create_folders(folder); !r)
        return fail("cannot create " + folder + ": " + r.error().message);

    for (const auto& m : members) {
        std::string rel = safe_zip_path(m.name);
        if (rel.empty())
            continue;
        std::string target = join_path(folder, rel);
        if (!m.name.empty() && m.name.back() == '/') {
            if (auto r = create_folders(target); !r)
                return fail("cannot create " + target + ": " + r.error().message);
            continue;
        }
        auto parent = parent_of(target).value_or(folder);
        if (auto r = create_folders(parent); !r)
            return fail("cannot create " + parent + ": " + r.error().message);
        auto data = TRY(read_member(image, m, std::numeric_limits<std::size_t>::max()));
        if (auto r = write_new_file(target, data); !r)
            return fail("cannot write " + target + ": " + r.error().message);
    }
    return folder;
}

} // namespace qv::files
