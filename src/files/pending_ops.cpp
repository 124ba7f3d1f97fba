#include "files/pending_ops.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/tree_walk.hpp"
#include "files/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv::files {

namespace {
    std::string count_text(std::size_t n, const char* one, const char* many)
    {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }
}

std::string recover_pending_ops()
{
    std::size_t removed = 0, ops = 0;
    std::vector<std::string> stayed;
    for_each_abandoned_journal([&](const std::vector<PendingRecord>& records) {
        bool had = false;
        for (const auto& r : records) {
            // Once the writer wrote down the name it chose, only that name is its own: a like
            // name beside it may be another writer's.
            bool chosen = false;
            if (r.kind == PendingRecord::PartFiles)
                for (const auto& o : records)
                    chosen = chosen || (o.kind == PendingRecord::Exact && o.folder == r.folder && r.names(o.name));
            if (chosen)
                continue;
            UniqueFd in(::open(r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!in)
                continue;
            auto entries = read_names(in.get());
            if (!entries)
                continue;
            for (const auto& e : *entries) {
                if (!r.names(e))
                    continue;
                // A partial file is only ever a regular file of ours; a partial copy or
                // extraction may be a folder (or, for a copy, any one item).
                struct stat st;
                if (::fstatat(in.get(), e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()
                    || (r.kind != PendingRecord::Partials && !S_ISREG(st.st_mode)))
                    continue;
                had = true;
                std::string shown = join_path(r.folder, e);
                if (auto gone = remove_tree_at(in.get(), e, shown); gone)
                    ++removed;
                else
                    stayed.push_back(shown + " (" + gone.error().message + ")");
            }
        }
        if (had)
            ++ops;
    });
    if (removed == 0 && stayed.empty())
        return {};
    std::string text = ops > 1 ? std::to_string(ops) + " operations were" : std::string("An operation was");
    text += " stopped part-way before this start: "
        + count_text(removed, "unfinished item of ours was removed", "unfinished items of ours were removed")
        + "; every item of yours stays under its own name.";
    for (const auto& s : stayed)
        text += " Could not remove " + s + ".";
    return text;
}

} // namespace qv::files
