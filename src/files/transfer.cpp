#include "files/transfer.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/pending_ops.hpp"
#include "files/trash.hpp"
#include "files/undo_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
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

    // One item of a paste, from where it is to its commit under its real name.
    struct Staged {
        std::string source; // as the page sent it
        std::string name;
        // Where the item waits for its commit: the source itself for a move within one volume
        // (renamed straight to its place, never to a hidden name), else a partial copy under a
        // journaled hidden name in the destination folder, whole.
        std::string temp;
        bool renamed = false; // a move within one volume: temp is the source itself
        bool own_place = false; // the item already was in the destination folder under its name
        std::string target; // where it went, once committed
        std::vector<ReplacedItem> replaced; // more than one only when others saved there meanwhile
        CopyLog read; // a move between volumes: what the copy read, the only entries it removes
    };

    struct Paste {
        bool move = false;
        bool replace = false;
        std::string dest;
        std::vector<Staged> staged;
        PendingOp* op = nullptr; // the journal of the partial copies
        const char* verb() const { return move ? "move" : "copy"; }
        const char* verb_done() const { return move ? "moved" : "copied"; }
    };

    // A refusal that is a folder's, not the item's: the destination takes no new entries, or, for a
    // move, the item's own folder lets nothing out. The text names that folder, which is what the
    // person has to change.
    std::optional<std::string> folder_refusal(const char* verb, const std::string& dest, const std::string& item,
        const std::string& name, const Error& e, bool move)
    {
        if (!(e.is_os(EACCES) || e.is_os(EPERM) || e.is_os(EROFS)))
            return std::nullopt;
        if (has_nul(dest) || ::faccessat(AT_FDCWD, dest.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return std::string("cannot ") + verb + " into " + dest + ": " + e.message;
        auto from = parent_of(item);
        if (move && from && !from->empty() && !has_nul(*from)
            && ::faccessat(AT_FDCWD, from->c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return std::string("cannot ") + verb + " " + name + " out of " + *from + ": " + e.message;
        return std::nullopt;
    }

    // Looks at one item before anything is done with it.
    Result<Staged> look(const Paste& p, const std::string& item)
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
        return s;
    }

    // Makes the item whole under a journaled hidden name in the destination: a copy, or among
    // moves only one between volumes.
    Result<void> stage_copy(const Paste& p, Staged& s)
    {
        s.renamed = false;
        s.temp = p.op->partial_in(p.dest);
        std::string failed_at;
        if (auto r = copy_tree(s.source, s.temp, &failed_at, p.move ? &s.read : nullptr); !r) {
            (void)remove_tree(s.temp);
            s.temp.clear();
            if (auto f = folder_refusal(p.verb(), p.dest, s.source, s.name, r.error(), false))
                return fail(*f);
            std::string cause = r.error().message == kIntoItself
                ? std::string("a folder cannot be ") + p.verb_done() + " into itself"
                : r.error().message;
            return fail(
                std::string("cannot ") + p.verb() + " " + shown_entry(s.source, s.name, failed_at) + ": " + cause);
        }
        return {};
    }

    // Takes a staged copy back: nobody else knows its hidden name. A renamed source was never
    // staged. Answers what could not be taken back, in words.
    std::optional<std::string> unstage(const Staged& s)
    {
        if (s.renamed || s.temp.empty())
            return std::nullopt;
        if (auto r = remove_tree(s.temp); !r)
            return "the unfinished copy " + s.temp + " could not be removed: " + r.error().message;
        return std::nullopt;
    }

    // Brings back from the Recycle Bin what a staged item replaced, the first into its place;
    // answers what stays there, in words.
    std::optional<std::string> restore_replaced(Staged& s)
    {
        std::optional<std::string> left;
        // Only the item this paste sent there: the record's name may hold another one by now.
        for (const auto& r : s.replaced)
            if (auto back = restore_replaced_item(r); !back)
                left = (left ? *left + "; " : std::string())
                    + (no_longer_in_trash(back.error())
                            ? "the replaced " + r.path + " is no longer in the Recycle Bin"
                            : "the replaced item stays in the Recycle Bin: " + back.error().message);
        s.replaced.clear();
        return left;
    }

    // Gives a staged item its real name. With Replace, the item already holding the name goes to
    // the Recycle Bin first, and comes back if the rename in then fails. A move within one
    // volume is tried as a rename of the source itself: a refusal because the destination is on
    // another volume comes back as the system's EXDEV, before anything was changed.
    Result<void> commit(const Paste& p, Staged& s)
    {
        std::string target = join_path(p.dest, marked_name(s.name, ""));
        auto refused = [&](const Error& e) {
            if (auto f = folder_refusal(p.verb(), p.dest, s.source, s.name, e, s.renamed))
                return *f;
            return std::string("cannot ") + p.verb() + " " + s.name + ": " + e.message;
        };
        auto exdev = [&](const Error& e) { return s.renamed && e.is_os(EXDEV); };
        if (p.replace && s.own_place && p.move) {
            // The item itself holds the name: nothing to do.
            s.target = s.source;
            return {};
        }
        // Two sources of one name (search results from two folders): Replace is about what the
        // destination held, never about an item this paste has just put there; both are kept.
        bool ours = std::any_of(
            p.staged.begin(), p.staged.end(), [&](const Staged& o) { return &o != &s && o.target == target; });
        if (p.replace && !s.own_place && !ours && s.renamed && path_occupied(target)) {
            // Tried first, so that a move between volumes is known before anything goes to the
            // Recycle Bin.
            auto r = rename_path(s.temp, target);
            if (r) {
                s.target = target;
                return {};
            }
            if (!r.error().is_os(EEXIST))
                return exdev(r.error()) ? tl::unexpected(r.error())
                                        : fail(refused(r.error()));
        }
        if (!p.replace || s.own_place || ours || !path_occupied(target)) {
            // A move into its own folder keeps both names apart (it is numbered) unless the
            // person asked to replace, which for the item itself changes nothing.
            if (p.replace && !s.own_place && !ours) {
                // Replace into a free place: that place only, never a numbered one; if somebody
                // takes it meanwhile, theirs is replaced below.
                if (auto r = rename_path(s.temp, target); r || !r.error().is_os(EEXIST)) {
                    if (!r && exdev(r.error()))
                        return tl::unexpected(r.error());
                    if (!r)
                        return fail(refused(r.error()));
                    s.target = target;
                    return {};
                }
            } else {
                NameAt names = numbered_names(s.name);
                if (p.move && s.own_place && !p.replace)
                    names = [n = numbered_names(s.name)](unsigned long long i) { return n(i + 1); };
                auto used = commit_free(s.temp, p.dest, names);
                if (!used && exdev(used.error()))
                    return tl::unexpected(used.error());
                if (!used)
                    return fail(refused(used.error()));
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
                    return fail(refused(r.error()));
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
            s.replaced.push_back(replaced_item(target, *sent));
            stall_point("replace-trashed");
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

    // Takes a committed item of a Replace back: a moved item to its source, a copy to its hidden
    // name (to be removed), and the item it replaced back from the Recycle Bin.
    std::optional<std::string> uncommit(Staged& s)
    {
        if (s.target != s.temp)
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

    // A paste, item by item: each is committed under its real name before the next is begun (a
    // move within one volume by a rename of the item itself; anything else by a copy made whole
    // under a journaled hidden name first, replacing with Replace); then the originals of items
    // moved between volumes are removed, as far as the copy read them. A Replace is one
    // operation: a failure takes back everything this paste did. Otherwise what was done
    // before the failure is kept, and named. Killed part-way, a paste leaves each item under its
    // own name in the source or the destination (or, replaced, in the Recycle Bin); its
    // journal lets the next start remove the partial copy it was making.
    Result<std::optional<std::string>> paste(Paste p, const std::vector<std::string>& paths)
    {
        if (!is_folder(p.dest))
            return fail(p.dest + " is not a folder");
        PendingOp op;
        p.op = &op;
        std::optional<Error> failure;
        for (const auto& item : paths) {
            stall_point("paste-item");
            auto looked = look(p, item);
            if (!looked) {
                failure = looked.error();
                break;
            }
            Staged s = std::move(*looked);
            std::optional<Error> fault;
            if (p.move) {
                s.temp = s.source;
                s.renamed = true;
                auto r = commit(p, s);
                // Only a move between volumes falls back to copying; any other refusal (a
                // read-only folder, a busy item) is the answer, never a copy beside an original
                // that stays.
                if (!r && r.error().is_os(EXDEV)) {
                    if (auto c = stage_copy(p, s); !c)
                        fault = c.error();
                    else {
                        stall_point("paste-commit");
                        if (auto again = commit(p, s); !again)
                            fault = again.error();
                    }
                } else if (!r)
                    fault = r.error();
            } else if (auto c = stage_copy(p, s); !c)
                fault = c.error();
            else {
                stall_point("paste-commit");
                if (auto r = commit(p, s); !r)
                    fault = r.error();
            }
            if (fault) {
                std::vector<std::string> leftovers;
                if (auto l = unstage(s))
                    leftovers.push_back(*l);
                if (p.replace) {
                    for (std::size_t i = p.staged.size(); i-- > 0;) {
                        if (auto l = uncommit(p.staged[i]))
                            leftovers.push_back(*l);
                        else if (auto u = unstage(p.staged[i]))
                            leftovers.push_back(*u);
                    }
                    return fail(with_leftovers(fault->message + "; nothing was pasted", leftovers));
                }
                failure = Error(with_leftovers(fault->message, leftovers));
                break;
            }
            p.staged.push_back(std::move(s));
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
                stall_point("paste-remove");
                auto kept = remove_copied(s.source, s.read);
                if (!kept) {
                    removal_failures.push_back("copied " + s.name + " but could not remove the original: "
                        + kept.error().message + "; the copy is at " + s.target + ", so both now exist");
                    move.copies.push_back(created_item(s.target));
                    continue;
                }
                // What the person saved or changed there while the copy ran stays, and is named.
                // The record stays a move: its undo finds the source's name taken and refuses,
                // where an undo of a copy would remove the only whole copy.
                if (!kept->empty())
                    removal_failures.push_back("moved " + s.name + " to " + s.target + stays_text(s.source, *kept));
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
    PendingOp op;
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
        std::string temp = op.partial_in(folder);
        std::string failed_at;
        if (auto r = copy_tree(p, temp, &failed_at); !r) {
            (void)remove_tree(temp);
            if (auto f = folder_refusal("duplicate", folder, p, *name, r.error(), false))
                failure = *f;
            else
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
