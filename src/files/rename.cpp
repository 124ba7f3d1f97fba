#include "files/rename.hpp"

#include "core/white_space.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/text_case.hpp"
#include "files/undo_journal.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace qv::files {

namespace {
    std::optional<std::string> valid_name(const std::string& text)
    {
        auto n = last_component(text);
        if (!n || n->empty() || *n == "." || has_nul(*n))
            return std::nullopt;
        return n;
    }
}

Result<FileEntry> rename_item(const std::string& path, const std::string& new_name)
{
    auto parent = parent_of(path);
    if (!parent)
        return fail("no parent folder");
    auto name = valid_name(new_name);
    if (!name)
        return fail("not a valid name");
    std::string target = join_path(*parent, *name);
    if (path_occupied(target) && !same_path(target, path))
        return fail("\"" + *name + "\" already exists in this folder");
    if (auto r = rename_path(path, target); !r)
        return fail("cannot rename " + path + ": " + r.error().message);
    push_undo(RenameRecord { path, target, item_id(target) });
    auto e = entry_following(target, *name);
    if (!e)
        return fail("renamed but cannot re-read it: " + last_os_error());
    return *e;
}

Result<FileEntry> make_folder(const std::string& dir, const std::string& name)
{
    if (!is_folder(dir))
        return fail(dir + " is not a folder");
    auto folder = valid_name(name);
    if (!folder)
        return fail("not a valid folder name");
    std::string used = *folder;
    std::string candidate = join_path(dir, used);
    // mkdir never replaces: a name somebody takes between the look and the creation gives the
    // next one.
    for (unsigned long long n = 2;; ++n) {
        if (!path_occupied(candidate)) {
            if (::mkdir(candidate.c_str(), 0777) == 0)
                break;
            if (errno != EEXIST)
                return fail("cannot create " + candidate + ": " + last_os_error());
        }
        used = fit_name(*folder, " (" + std::to_string(n) + ")");
        candidate = join_path(dir, used);
    }
    push_undo(NewFolderRecord { candidate, item_id(candidate) });
    FileEntry e;
    if (auto read = entry_following(candidate, used))
        e = *read;
    e.name = used;
    e.path = candidate;
    e.dir = true;
    e.size = 0;
    e.is_symlink = false;
    e.readonly = false;
    return e;
}

Result<std::vector<FileEntry>> batch_rename(const std::vector<std::string>& paths, const std::string& base_name)
{
    if (paths.empty())
        return fail("nothing selected");
    std::string base(trim_white_space(base_name));
    // The base becomes part of a name in the item's own folder: it may not lead elsewhere.
    if (base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos || has_nul(base))
        return fail("not a valid name");
    std::vector<FileEntry> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& p = paths[i];
        auto parent = parent_of(p);
        if (!parent)
            return fail("no parent folder");
        std::string suffix;
        if (auto comp = last_component(p)) {
            auto [stem, ext] = split_stem_ext(*comp);
            suffix = ext;
        }
        // The first name is the one asked for; numbered ones are cut to fit a folder entry.
        std::string name = i == 0 ? base + suffix : fit_name(base, " (" + std::to_string(i + 1) + ")" + suffix);
        std::string target = join_path(*parent, name);
        for (unsigned long long k = i + 2; path_occupied(target) && !same_path(target, p); ++k) {
            name = fit_name(base, " (" + std::to_string(k) + ")" + suffix);
            target = join_path(*parent, name);
        }
        if (auto r = rename_path(p, target); !r)
            return fail("cannot rename " + p + ": " + r.error().message);
        auto e = entry_following(target, name);
        if (!e) {
            FileEntry bare;
            bare.name = name;
            bare.path = target;
            e = bare;
        }
        out.push_back(*e);
    }
    return out;
}

} // namespace qv::files
