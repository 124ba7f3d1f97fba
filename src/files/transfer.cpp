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

    std::size_t done(const CopyRecord& rec) { return rec.created.size(); }
    std::size_t done(const MoveRecord& rec) { return rec.pairs.size(); }

    // Takes each item in turn until one fails. A command that stops part-way still records the
    // items it finished, so they can be undone.
    template <class Record, class Step> Result<void> each_item(const std::vector<std::string>& paths, Step step)
    {
        Record rec;
        Result<void> r;
        for (const auto& p : paths)
            if (r = step(p, rec); !r)
                break;
        if (r || done(rec))
            push_undo(std::move(rec));
        return r;
    }

    // The name of an item copied or moved into a folder, and where it goes there: beside what
    // is there already.
    Result<std::pair<std::string, std::string>> name_and_target(
        const std::string& item, const std::string& dest_dir, const char* verb, const char* verb_done)
    {
        auto name = last_component(item);
        if (!name)
            return fail(item + " has no name");
        if (into_itself(item, dest_dir))
            return fail(
                std::string("cannot ") + verb + " " + *name + ": a folder cannot be " + verb_done + " into itself");
        return std::pair { *name, unique_dest_path(dest_dir, *name) };
    }
}

Result<void> copy_items(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    return each_item<CopyRecord>(paths, [&](const std::string& p, CopyRecord& rec) -> Result<void> {
        auto [name, target] = TRY(name_and_target(p, dest_dir, "copy", "copied"));
        if (auto r = copy_tree(p, target); !r)
            return fail("cannot copy " + name + ": " + r.error().message);
        rec.created.push_back(created_item(target));
        return {};
    });
}

Result<void> move_items(const std::vector<std::string>& paths, const std::string& dest_dir)
{
    if (!is_folder(dest_dir))
        return fail(dest_dir + " is not a folder");
    return each_item<MoveRecord>(paths, [&](const std::string& p, MoveRecord& rec) -> Result<void> {
        auto [name, target] = TRY(name_and_target(p, dest_dir, "move", "moved"));
        if (!rename_path(p, target)) {
            if (auto r = copy_tree(p, target); !r)
                return fail("cannot move " + name + ": " + r.error().message);
            if (auto r = remove_tree(p); !r)
                return fail("copied " + name + " but could not remove the original: " + r.error().message);
        }
        rec.pairs.emplace_back(p, target);
        rec.ids.push_back(item_id(target).value_or(ItemId {}));
        return {};
    });
}

Result<void> duplicate_items(const std::vector<std::string>& paths)
{
    return each_item<CopyRecord>(paths, [](const std::string& p, CopyRecord& rec) -> Result<void> {
        auto parent = parent_of(p);
        if (!parent)
            return fail(p + " has no parent folder");
        auto name = last_component(p);
        if (!name)
            return fail(p + " has no name");
        std::string candidate = join_path(*parent, marked_name(*name, " - Copy"));
        for (unsigned long long n = 2; path_occupied(candidate); ++n)
            candidate = join_path(*parent, marked_name(*name, " - Copy (" + std::to_string(n) + ")"));
        if (auto r = copy_tree(p, candidate); !r)
            return fail("cannot duplicate " + *name + ": " + r.error().message);
        rec.created.push_back(created_item(candidate));
        return {};
    });
}

} // namespace qv::files
