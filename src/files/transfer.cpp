#include "files/transfer.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/undo_journal.hpp"

#include <sys/stat.h>

namespace qv::files {

namespace {
    bool is_real_folder(const std::string& p)
    {
        struct stat st;
        return !has_nul(p) && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // A folder copied into itself or below itself would copy the copy being made.
    bool into_itself(const std::string& item, const std::string& dest_dir)
    {
        return is_real_folder(item) && is_same_or_inside(dest_dir, item);
    }
}

// A command that stops part-way still records the items it finished, so they can be undone.

Result<void> copy_items(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    CopyRecord rec;
    auto finish = [&](Result<void> r) {
        if (r || !rec.created.empty())
            push_undo(std::move(rec));
        return r;
    };
    for (const auto& p : paths) {
        auto name = last_component(p);
        if (!name)
            return finish(fail(p + " has no name"));
        if (into_itself(p, dest_dir))
            return finish(fail("cannot copy " + *name + ": a folder cannot be copied into itself"));
        std::string target = unique_dest_path(dest_dir, *name);
        if (auto r = copy_tree(p, target); !r)
            return finish(fail("cannot copy " + *name + ": " + r.error().message));
        rec.created.push_back(target);
    }
    return finish({});
}

Result<void> move_items(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    MoveRecord rec;
    auto finish = [&](Result<void> r) {
        if (r || !rec.pairs.empty())
            push_undo(std::move(rec));
        return r;
    };
    for (const auto& p : paths) {
        auto name = last_component(p);
        if (!name)
            return finish(fail(p + " has no name"));
        if (into_itself(p, dest_dir))
            return finish(fail("cannot move " + *name + ": a folder cannot be moved into itself"));
        std::string target = unique_dest_path(dest_dir, *name);
        if (!rename_path(p, target)) {
            if (auto r = copy_tree(p, target); !r)
                return finish(fail("cannot move " + *name + ": " + r.error().message));
            if (auto r = remove_tree(p); !r)
                return finish(fail("copied " + *name + " but could not remove the original: " + r.error().message));
        }
        rec.pairs.emplace_back(p, target);
    }
    return finish({});
}

Result<void> duplicate_items(const std::vector<std::string>& paths)
{
    CopyRecord rec;
    auto finish = [&](Result<void> r) {
        if (r || !rec.created.empty())
            push_undo(std::move(rec));
        return r;
    };
    for (const auto& p : paths) {
        auto parent = parent_of(p);
        if (!parent)
            return finish(fail(p + " has no parent folder"));
        auto name = last_component(p);
        if (!name)
            return finish(fail(p + " has no name"));
        auto [stem, ext] = split_stem_ext(*name);
        std::string candidate = join_path(*parent, stem + " - Copy" + ext);
        for (unsigned long long n = 2; path_occupied(candidate); ++n)
            candidate = join_path(*parent, stem + " - Copy (" + std::to_string(n) + ")" + ext);
        if (auto r = copy_tree(p, candidate); !r)
            return finish(fail("cannot duplicate " + *name + ": " + r.error().message));
        rec.created.push_back(candidate);
    }
    return finish({});
}

} // namespace qv::files
