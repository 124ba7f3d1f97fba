#include "files/transfer.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"

#include <cerrno>
#include <fcntl.h>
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

    std::string item_count(std::size_t n) { return std::to_string(n) + " item" + (n == 1 ? "" : "s"); }

    // The entry a copy stopped at, as the person knows it: the item's name, and below a folder
    // the path inside it ("T/sub/x"), never just the folder that was asked for.
    std::string shown_entry(const std::string& item, const std::string& name, const std::string& failed_at)
    {
        if (failed_at.size() > item.size() && failed_at.compare(0, item.size(), item) == 0)
            return name + failed_at.substr(item.size());
        return name;
    }

    // One item of a paste, from staging to its commit.
    struct Staged {
        std::string source; // as the page sent it
        std::string name;
        std::string temp; // where it waits, whole, in the destination folder
        bool renamed = false; // a move within one volume: temp is the source itself
        bool own_place = false; // the item already was in the destination folder under its name
        std::string target; // where it went, once committed
        std::vector<ReplacedItem> replaced; // more than one only when others saved there meanwhile
    };

    struct Paste {
        bool move = false;
        bool replace = false;
        std::string dest;
        std::vector<Staged> staged;
        const char* verb() const { return move ? "move" : "copy"; }
        const char* verb_done() const { return move ? "moved" : "copied"; }
    };

    // Makes the item whole under a temporary name in the destination: a move within one volume
    // is a rename there; anything else, and only a move between volumes among moves, a copy.
    Result<Staged> stage(const Paste& p, const std::string& item)
    {
        auto name = last_component(item);
        if (!name)
            return fail(item + " has no name");
        if (into_itself(item, p.dest))
            return fail(std::string("cannot ") + p.verb() + " " + *name + ": a folder cannot be " + p.verb_done()
                + " into itself");
        Staged s;
        s.source = item;
        s.name = *name;
        auto here = item_id(join_path(p.dest, marked_name(*name, "")));
        s.own_place = here && here == item_id(item);
        s.temp = temp_path_in(p.dest);
        if (p.move) {
            auto r = rename_path(item, s.temp);
            if (r) {
                s.renamed = true;
                return s;
            }
            // Only a move between volumes falls back to copying; any other refusal (a read-only
            // folder, a busy item) is the answer, never a copy beside an original that stays.
            if (!r.error().is_os(EXDEV))
                return fail("cannot move " + *name + ": " + r.error().message);
        }
        std::string failed_at;
        if (auto r = copy_tree(item, s.temp, &failed_at); !r) {
            (void)remove_tree(s.temp);
            std::string cause = r.error().message == kIntoItself
                ? std::string("a folder cannot be ") + p.verb_done() + " into itself"
                : r.error().message;
            return fail(std::string("cannot ") + p.verb() + " " + shown_entry(item, *name, failed_at) + ": " + cause);
        }
        return s;
    }

    // Takes a staged item back: a renamed source goes home, a copy is removed (nobody else knows
    // its hidden name). Answers what could not be taken back, in words.
    std::optional<std::string> unstage(const Staged& s)
    {
        if (s.renamed) {
            if (auto r = rename_path(s.temp, s.source); !r)
                return s.source + " could not be put back from " + s.temp + ": " + r.error().message;
            return std::nullopt;
        }
        if (auto r = remove_tree(s.temp); !r)
            return "the unfinished copy " + s.temp + " could not be removed: " + r.error().message;
        return std::nullopt;
    }

    // Brings back from the Recycle Bin what a staged item replaced, the first into its place;
    // answers what stays there, in words.
    std::optional<std::string> restore_replaced(Staged& s)
    {
        std::optional<std::string> left;
        for (const auto& r : s.replaced)
            if (auto back = restore_trash({ r.trash_id }); !back)
                left = (left ? *left + "; " : std::string())
                    + "the replaced item stays in the Recycle Bin: " + back.error().message;
        s.replaced.clear();
        return left;
    }

    // Gives a staged item its real name. With Replace, an item of another name's owner there goes
    // to the Recycle Bin first, and comes back if the rename in then fails.
    Result<void> commit(const Paste& p, Staged& s)
    {
        std::string target = join_path(p.dest, marked_name(s.name, ""));
        if (!p.replace || s.own_place || !path_occupied(target)) {
            // A move into its own folder keeps both names apart (it is numbered) unless the
            // person asked to replace, which for the item itself changes nothing.
            if (p.replace && !s.own_place) {
                // Replace into a free place: that place only, never a numbered one; if somebody
                // takes it meanwhile, theirs is replaced below.
                if (auto r = rename_path(s.temp, target); r || !r.error().is_os(EEXIST)) {
                    if (!r)
                        return fail(std::string("cannot ") + p.verb() + " " + s.name + ": " + r.error().message);
                    s.target = target;
                    return {};
                }
            } else {
                NameAt names = numbered_names(s.name);
                if (p.move && s.own_place && !p.replace)
                    names = [n = numbered_names(s.name)](unsigned long long i) { return n(i + 1); };
                auto used = commit_free(s.temp, p.dest, names);
                if (!used)
                    return fail(std::string("cannot ") + p.verb() + " " + s.name + ": " + used.error().message);
                s.target = *used;
                return {};
            }
        }
        // Another item holds the name: it goes to the Recycle Bin, then ours takes its place. Two
        // pastes at once may each find the other's item there, or find it just gone: each round
        // looks again.
        for (int round = 0; round < 16; ++round) {
            if (!path_occupied(target)) {
                auto r = rename_path(s.temp, target);
                if (r) {
                    s.target = target;
                    return {};
                }
                if (!r.error().is_os(EEXIST))
                    return fail(std::string("cannot ") + p.verb() + " " + s.name + ": " + r.error().message);
                continue;
            }
            auto sent = trash_item(target);
            if (!sent) {
                if (sent.error().is_os(ENOENT))
                    continue;
                if (auto l = restore_replaced(s))
                    return fail("cannot replace " + target + ": " + sent.error().message + "; " + *l);
                return fail("cannot replace " + target + ": " + sent.error().message);
            }
            s.replaced.push_back(ReplacedItem { target, *sent });
            auto r = rename_path(s.temp, target);
            if (r) {
                s.target = target;
                return {};
            }
            // Somebody saved there in the moment between: that goes to the Recycle Bin too, next
            // round, and undo brings back the first.
            if (r.error().is_os(EEXIST))
                continue;
            std::string text = std::string("cannot ") + p.verb() + " " + s.name + ": " + r.error().message;
            if (auto l = restore_replaced(s))
                text += "; " + *l;
            return fail(text);
        }
        if (auto l = restore_replaced(s))
            return fail(std::string("cannot ") + p.verb() + " " + s.name + ": " + target
                + " keeps being replaced by another program; " + *l);
        return fail(std::string("cannot ") + p.verb() + " " + s.name + ": " + target
            + " keeps being replaced by another program");
    }

    // Takes a committed item of a Replace back to its temporary name and the item it replaced
    // back from the Recycle Bin.
    std::optional<std::string> uncommit(Staged& s)
    {
        if (auto r = rename_path(s.target, s.temp); !r)
            return s.target + " could not be taken back: " + r.error().message;
        return restore_replaced(s);
    }

    std::string with_leftovers(std::string text, const std::vector<std::string>& leftovers)
    {
        for (const auto& l : leftovers)
            text += "; " + l;
        return text;
    }

    // A paste in three steps: every item is made whole under a temporary name in the destination;
    // then each takes its real name (replacing, with Replace); then the originals of items moved
    // between volumes are removed. A Replace is one operation: a failure takes back everything
    // this paste did. Otherwise what was done before the failure is kept, and named.
    Result<std::optional<std::string>> paste(Paste p, const std::vector<std::string>& paths)
    {
        if (!is_folder(p.dest))
            return fail(p.dest + " is not a folder");
        std::optional<Error> failure;
        for (const auto& item : paths) {
            auto s = stage(p, item);
            if (!s) {
                failure = s.error();
                break;
            }
            p.staged.push_back(std::move(*s));
        }
        if (failure && p.replace) {
            std::vector<std::string> leftovers;
            for (auto it = p.staged.rbegin(); it != p.staged.rend(); ++it)
                if (auto l = unstage(*it))
                    leftovers.push_back(*l);
            return fail(with_leftovers(failure->message + "; nothing was pasted", leftovers));
        }
        std::size_t committed = 0;
        for (; committed < p.staged.size(); ++committed) {
            if (auto r = commit(p, p.staged[committed]); !r) {
                failure = r.error();
                break;
            }
        }
        if (committed < p.staged.size()) {
            std::vector<std::string> leftovers;
            std::size_t first_undone = p.replace ? 0 : committed;
            if (p.replace)
                for (std::size_t i = committed; i-- > 0;)
                    if (auto l = uncommit(p.staged[i]))
                        leftovers.push_back(*l);
            for (std::size_t i = p.staged.size(); i-- > first_undone;)
                if (auto l = unstage(p.staged[i]))
                    leftovers.push_back(*l);
            if (p.replace)
                return fail(with_leftovers(failure->message + "; nothing was pasted", leftovers));
            p.staged.resize(committed);
            failure = Error(with_leftovers(failure->message, leftovers));
        }

        // The record: what was moved, what was copied, what was replaced.
        std::vector<std::string> removal_failures;
        CopyRecord copy;
        MoveRecord move;
        for (auto& s : p.staged) {
            for (const auto& r : s.replaced)
                (p.move ? move.replaced : copy.replaced).push_back(r);
            if (!p.move) {
                copy.created.push_back(created_item(s.target));
                continue;
            }
            if (!s.renamed) {
                if (auto r = remove_tree(s.source); !r) {
                    removal_failures.push_back("copied " + s.name + " but could not remove the original: "
                        + r.error().message + "; the copy is at " + s.target + ", so both now exist");
                    move.copies.push_back(created_item(s.target));
                    continue;
                }
            }
            move.pairs.emplace_back(s.source, s.target);
            move.ids.push_back(item_id(s.target).value_or(ItemId {}));
        }
        std::size_t done = p.staged.size();
        std::optional<std::string> id;
        if (!failure || done > 0)
            id = p.move ? push_undo(std::move(move)) : push_undo(std::move(copy));
        if (!failure && removal_failures.empty())
            return id;
        std::string text;
        if (failure)
            text = paths.size() > 1 ? std::string(p.verb_done()) + " " + std::to_string(done) + " of "
                    + item_count(paths.size()) + "; " + failure->message
                                    : failure->message;
        for (const auto& f : removal_failures)
            text += (text.empty() ? "" : "; ") + f;
        return fail(text);
    }
}

Result<std::optional<std::string>> copy_items(
    const std::vector<std::string>& paths, const std::string& dest_dir, bool replace)
{
    return paste(Paste { false, replace, dest_dir, {} }, paths);
}

Result<std::optional<std::string>> move_items(
    const std::vector<std::string>& paths, const std::string& dest_dir, bool replace)
{
    return paste(Paste { true, replace, dest_dir, {} }, paths);
}

Result<std::optional<std::string>> duplicate_items(const std::vector<std::string>& paths)
{
    CopyRecord rec;
    std::optional<std::string> failure;
    for (const auto& p : paths) {
        auto parent = parent_of(p);
        if (!parent) {
            failure = p + " has no parent folder";
            break;
        }
        auto name = last_component(p);
        if (!name) {
            failure = p + " has no name";
            break;
        }
        std::string folder = parent->empty() ? "." : *parent;
        std::string temp = temp_path_in(folder);
        std::string failed_at;
        if (auto r = copy_tree(p, temp, &failed_at); !r) {
            (void)remove_tree(temp);
            failure = "cannot duplicate " + shown_entry(p, *name, failed_at) + ": " + r.error().message;
            break;
        }
        auto used = commit_free(temp, folder, [n = *name](unsigned long long i) {
            return marked_name(n, i == 1 ? std::string(" - Copy") : " - Copy (" + std::to_string(i) + ")");
        });
        if (!used) {
            (void)remove_tree(temp);
            failure = "cannot duplicate " + *name + ": " + used.error().message;
            break;
        }
        rec.created.push_back(created_item(*used));
    }
    std::size_t done = rec.created.size();
    std::optional<std::string> id;
    if (!failure || done > 0)
        id = push_undo(std::move(rec));
    if (!failure)
        return id;
    if (paths.size() > 1)
        return fail("duplicated " + std::to_string(done) + " of " + item_count(paths.size()) + "; " + *failure);
    return fail(*failure);
}

} // namespace qv::files
