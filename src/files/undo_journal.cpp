#include "files/undo_journal.hpp"

#include "core/encode.hpp"
#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/trash.hpp"
#include "shell/signed_account.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::files {

namespace {
    std::string items(std::size_t n) { return std::to_string(n) + " item" + (n == 1 ? "" : "s"); }
    std::string parent_text(const std::string& p) { return parent_of(p).value_or(""); }
}

UndoJournal& undo_journal()
{
    static UndoJournal journal;
    return journal;
}

void clear_undo_on_account_change()
{
    static std::once_flag once;
    std::call_once(once, [] { on_account_change([](const std::optional<std::string>&) { undo_journal().clear(); }); });
}

UndoJournal::UndoJournal()
    : m_prefix(secure_random_hex(4))
{
}

void UndoJournal::append_capped(std::deque<Entry>& list, Entry e)
{
    if (e.era != m_era.load())
        return;
    e.seq = ++m_seq;
    list.push_back(std::move(e));
    while (list.size() > kUndoDepth)
        list.pop_front();
}

// A record whose undo or redo was refused returns to the place it had: records pushed while
// it was being worked on stay newer than it.
void UndoJournal::put_back(std::deque<Entry>& list, Entry e)
{
    if (e.era != m_era.load())
        return;
    auto at = std::upper_bound(
        list.begin(), list.end(), e.seq, [](std::uint64_t seq, const Entry& x) { return seq < x.seq; });
    list.insert(at, std::move(e));
    while (list.size() > kUndoDepth)
        list.pop_front();
}

Result<UndoJournal::Entry> UndoJournal::take(
    std::deque<Entry>& list, const std::optional<std::string>& id, const char* verb)
{
    if (id) {
        if (!list.empty() && list.back().id == *id) {
            Entry e = std::move(list.back());
            list.pop_back();
            return e;
        }
        bool listed = std::any_of(list.begin(), list.end(), [&](const Entry& x) { return x.id == *id; });
        if (listed)
            return fail(std::string("that action is not the next one to ") + verb);
        return fail(std::string("that action can no longer be ") + verb + "ne");
    }
    if (list.empty())
        return fail(std::string("nothing to ") + verb);
    Entry e = std::move(list.back());
    list.pop_back();
    return e;
}

std::string UndoJournal::push_undo(UndoRecord r)
{
    if (auto* c = std::get_if<CopyRecord>(&r))
        c->count = std::max(c->count, c->created.size());
    std::string id = m_prefix + "-" + std::to_string(m_seq.load() + 1) + "-" + secure_random_hex(2);
    {
        std::lock_guard g(m_undo_mutex);
        append_capped(m_undo, Entry { id, 0, std::move(r), m_era.load() });
    }
    std::lock_guard g(m_redo_mutex);
    m_redo.clear();
    ++m_redo_generation;
    return id;
}

void UndoJournal::clear()
{
    ++m_era;
    {
        std::lock_guard g(m_undo_mutex);
        m_undo.clear();
    }
    std::lock_guard g(m_redo_mutex);
    m_redo.clear();
    ++m_redo_generation;
}

std::size_t UndoJournal::undo_size()
{
    std::lock_guard g(m_undo_mutex);
    return m_undo.size();
}

std::size_t UndoJournal::redo_size()
{
    std::lock_guard g(m_redo_mutex);
    return m_redo.size();
}

std::optional<std::string> undo_label(const UndoRecord* r)
{
    if (!r)
        return std::nullopt;
    if (auto* x = std::get_if<RenameRecord>(r))
        return "Rename \"" + file_display_name(x->to) + "\"";
    if (auto* x = std::get_if<MoveRecord>(r))
        return "Move " + items(x->pairs.size() + x->copies.size());
    if (auto* x = std::get_if<CopyRecord>(r))
        return "Copy " + items(std::max(x->count, x->created.size()));
    return std::string("New Folder");
}

UndoPeek UndoJournal::peek()
{
    UndoPeek p;
    {
        std::lock_guard g(m_undo_mutex);
        if (!m_undo.empty()) {
            p.undo = undo_label(&m_undo.back().rec);
            p.undo_id = m_undo.back().id;
        }
    }
    {
        std::lock_guard g(m_redo_mutex);
        if (!m_redo.empty()) {
            p.redo = undo_label(&m_redo.back().rec);
            p.redo_id = m_redo.back().id;
        }
    }
    return p;
}

CreatedItem created_item(const std::string& path) { return CreatedItem { path, stamp_item(path) }; }

ReplacedItem replaced_item(const std::string& path, const std::string& trash_id)
{
    return ReplacedItem { path, trash_id, trashed_item(trash_id) };
}

Result<void> restore_replaced_item(const ReplacedItem& r)
{
    if (!r.was)
        return fail(std::string(kNoLongerInTrash));
    return restore_trashed(r.trash_id, *r.was);
}

bool no_longer_in_trash(const Error& e) { return e.message == kNoLongerInTrash; }

namespace {
    std::string quoted_name(const std::string& path) { return "\"" + file_display_name(path) + "\""; }

    // The item a record is about must still be the one at path: another that took its name
    // since is never moved or removed in its place.
    bool still(const std::optional<ItemId>& id, const std::string& path) { return !id || item_id(path) == id; }

    bool unchanged(const CreatedItem& c)
    {
        auto now = stamp_item(c.path);
        return c.stamp && now && *now == *c.stamp;
    }

    // A step refused because its target name is taken, in words: the system's "File exists"
    // alone does not tell which name or where.
    std::string cause_at(const Error& e, const std::string& target)
    {
        if (e.is_os(EEXIST) || e.is_os(ENOTEMPTY))
            return "an item named " + quoted_name(target) + " already exists in " + parent_text(target);
        return e.message;
    }

    std::string named_list(const std::vector<std::string>& paths)
    {
        constexpr std::size_t kNamed = 5;
        std::string out;
        for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i)
            out += (i ? ", " : "") + quoted_name(paths[i]);
        if (paths.size() > kNamed)
            out += " and " + std::to_string(paths.size() - kNamed) + " more";
        return out;
    }

    // "changed since the copy, so left in place: "a.txt", "b"" (the first few of them).
    std::string left_in_place(const std::vector<std::string>& left)
    {
        return "changed since the copy, so left in place: " + named_list(left);
    }

    // Takes back what a paste made (where nobody changed it since) to the Recycle Bin, then
    // brings back from the Recycle Bin what it replaced, where its place is free again. What
    // was done is taken out of the lists, so a refused undo can be tried again for the rest.
    struct TakeBack {
        std::size_t taken = 0;
        std::vector<std::string> left; // changed since, left in place
        std::vector<std::string> failures;
        std::vector<std::string> not_restored; // replaced items still in the Recycle Bin
        std::vector<std::string> gone; // replaced items the Recycle Bin no longer holds
        std::string dir;
    };
    void take_back(std::vector<CreatedItem>& made, std::vector<ReplacedItem>& replaced, TakeBack& out)
    {
        std::vector<std::string> to_trash;
        std::vector<CreatedItem> kept;
        for (auto& c : made) {
            // One path is taken back once, however often the record names it: a second try at
            // it would only fail for want of the item just taken back.
            if (std::find(to_trash.begin(), to_trash.end(), c.path) != to_trash.end()
                || std::find(out.left.begin(), out.left.end(), c.path) != out.left.end())
                continue;
            if (unchanged(c))
                to_trash.push_back(c.path);
            else
                out.left.push_back(c.path);
        }
        auto batch = trash_batch(to_trash);
        for (std::size_t i = 0; i < to_trash.size(); ++i) {
            if (batch.ids[i]) {
                ++out.taken;
                out.dir = parent_text(to_trash[i]);
            }
        }
        // What is gone since has nothing left to take back; the rest stays in the record.
        for (auto& c : made) {
            auto it = std::find(to_trash.begin(), to_trash.end(), c.path);
            bool sent = it != to_trash.end() && batch.ids[static_cast<std::size_t>(it - to_trash.begin())];
            if (!sent && path_occupied(c.path))
                kept.push_back(std::move(c));
        }
        for (const auto& f : batch.failures)
            out.failures.push_back(f);
        made = std::move(kept);
        std::vector<ReplacedItem> still_out;
        for (auto& r : replaced) {
            auto back = restore_replaced_item(r);
            if (back) {
                out.dir = parent_text(r.path);
                continue;
            }
            if (no_longer_in_trash(back.error())) {
                out.gone.push_back(r.path);
                continue;
            }
            out.not_restored.push_back(r.path);
            still_out.push_back(std::move(r));
        }
        replaced = std::move(still_out);
    }

    // The tail of a message about replaced items that stay in the Recycle Bin.
    std::string not_restored_text(const std::vector<std::string>& paths)
    {
        return "the replaced " + named_list(paths) + " stay" + (paths.size() == 1 ? "s" : "")
            + " in the Recycle Bin, as " + (paths.size() == 1 ? "its place is" : "their places are") + " taken";
    }

    std::string gone_text(const std::vector<std::string>& paths)
    {
        return "the replaced " + named_list(paths) + (paths.size() == 1 ? " is" : " are")
            + " no longer in the Recycle Bin";
    }

    // What a take-back adds to its message about what it did not do.
    std::string tails(const TakeBack& tb)
    {
        std::string out;
        if (!tb.left.empty())
            out += "; " + left_in_place(tb.left);
        if (!tb.not_restored.empty())
            out += "; " + not_restored_text(tb.not_restored);
        if (!tb.gone.empty())
            out += "; " + gone_text(tb.gone);
        return out;
    }

    Result<UndoResult> undo_copy(CopyRecord& rec)
    {
        TakeBack tb;
        take_back(rec.created, rec.replaced, tb);
        if (!tb.failures.empty()) {
            std::string text;
            for (const auto& f : tb.failures)
                text += (text.empty() ? "" : "; ") + f;
            return fail("cannot undo copy: " + text);
        }
        if (tb.taken == 0 && !tb.left.empty())
            return fail("cannot undo copy: " + left_in_place(tb.left) + tails(TakeBack { 0, {}, {}, tb.not_restored, tb.gone, {} }));
        std::string message = "Undid copy of " + items(tb.taken) + tails(tb);
        // What was left in place stays so; the record has nothing more to take back.
        rec.created.clear();
        rec.replaced.clear();
        return UndoResult { message, tb.dir };
    }

    // Moves one item back or forth the way it was moved: a rename, or between volumes a copy
    // committed whole and the removal of what was moved. A removal that fails after the copy
    // leaves both, and says so.
    Result<void> move_step(const std::string& from, const std::string& to, std::optional<ItemId>& id, const char* what)
    {
        auto moved = move_item(from, to);
        if (!moved)
            return fail(std::string("cannot ") + what + ": " + cause_at(moved.error(), to));
        id = item_id(to);
        if (moved->remove_error)
            return fail(std::string("cannot ") + what + ": copied " + from + " to " + to
                + " but could not remove the original: " + moved->remove_error->message + "; both now exist");
        return {};
    }

    Result<UndoResult> undo_move(MoveRecord& x)
    {
        for (std::size_t i = 0; i < x.pairs.size() && i < x.ids.size(); ++i)
            if (!still(x.ids[i], x.pairs[i].second))
                return fail(
                    "cannot undo move: " + quoted_name(x.pairs[i].second) + " is no longer the item that was moved");
        std::string dir;
        std::size_t n = x.pairs.size() + x.copies.size();
        // Last pair first. A refusal part-way keeps in the record only the pairs not yet moved
        // back, so another try does the rest; a whole undo keeps them all, for redo.
        for (std::size_t i = x.pairs.size(); i-- > 0;) {
            const auto& [from, to] = x.pairs[i];
            std::optional<ItemId> id;
            if (auto r = move_step(to, from, id, "undo move"); !r) {
                x.pairs.resize(i + 1);
                if (x.ids.size() > i + 1)
                    x.ids.resize(i + 1);
                return tl::unexpected(r.error());
            }
            // Moved back by a copy, it is a new item; redo must know it as that one.
            if (i < x.ids.size() && id)
                x.ids[i] = *id;
            dir = parent_text(from);
        }
        TakeBack tb;
        take_back(x.copies, x.replaced, tb);
        std::string message = "Undid move of " + items(n);
        if (!tb.failures.empty()) {
            for (const auto& f : tb.failures)
                message += "; " + f;
        }
        message += tails(tb);
        if (dir.empty())
            dir = tb.dir;
        x.copies.clear();
        x.replaced.clear();
        return UndoResult { message, dir };
    }

    Result<UndoResult> reverse(UndoRecord& rec)
    {
        if (auto* x = std::get_if<RenameRecord>(&rec)) {
            if (!still(x->id, x->to))
                return fail("cannot undo rename: " + quoted_name(x->to) + " is no longer the item that was renamed");
            if (auto r = rename_path(x->to, x->from); !r)
                return fail("cannot undo rename: " + cause_at(r.error(), x->from));
            return UndoResult { "Undid rename of \"" + file_display_name(x->to) + "\"", parent_text(x->from) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec))
            return undo_move(*x);
        if (auto* x = std::get_if<CopyRecord>(&rec))
            return undo_copy(*x);
        const auto& nf = std::get<NewFolderRecord>(rec);
        if (!still(nf.id, nf.path))
            return fail("cannot undo new folder: " + quoted_name(nf.path) + " is no longer the folder that was made");
        if (has_nul(nf.path) || ::rmdir(nf.path.c_str()) != 0)
            return fail("cannot undo new folder: " + os_error_text(has_nul(nf.path) ? EINVAL : errno));
        return UndoResult { "Undid New Folder", parent_text(nf.path) };
    }

    // Redo acts on the same items again; a folder made again is a new folder, and the record
    // follows it.
    Result<UndoResult> repeat(UndoRecord& rec)
    {
        if (auto* x = std::get_if<RenameRecord>(&rec)) {
            if (!still(x->id, x->from))
                return fail("cannot redo rename: " + quoted_name(x->from) + " is no longer the item that was renamed");
            if (auto r = rename_path(x->from, x->to); !r)
                return fail("cannot redo rename: " + cause_at(r.error(), x->to));
            return UndoResult { "Redid rename of \"" + file_display_name(x->from) + "\"", parent_text(x->to) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec)) {
            for (std::size_t i = 0; i < x->pairs.size() && i < x->ids.size(); ++i)
                if (!still(x->ids[i], x->pairs[i].first))
                    return fail("cannot redo move: " + quoted_name(x->pairs[i].first)
                        + " is no longer the item that was moved");
            std::string dir;
            for (std::size_t i = 0; i < x->pairs.size(); ++i) {
                const auto& [from, to] = x->pairs[i];
                std::optional<ItemId> id;
                auto r = move_step(from, to, id, "redo move");
                if (!r) {
                    // What was moved again goes back, so the record stays whole for another try.
                    for (std::size_t j = i; j-- > 0;) {
                        std::optional<ItemId> back;
                        (void)move_step(x->pairs[j].second, x->pairs[j].first, back, "redo move");
                        if (j < x->ids.size() && back)
                            x->ids[j] = *back;
                    }
                    return tl::unexpected(r.error());
                }
                if (i < x->ids.size() && id)
                    x->ids[i] = *id;
                dir = parent_text(to);
            }
            return UndoResult { "Redid move of " + items(x->pairs.size()), dir };
        }
        if (std::holds_alternative<CopyRecord>(rec))
            return fail("that copy can't be redone");
        auto& nf = std::get<NewFolderRecord>(rec);
        if (has_nul(nf.path) || ::mkdir(nf.path.c_str(), 0777) != 0)
            return fail("cannot redo new folder: "
                + (has_nul(nf.path) ? os_error_text(EINVAL) : cause_at(os_error(errno), nf.path)));
        nf.id = item_id(nf.path);
        return UndoResult { "Redid New Folder", parent_text(nf.path) };
    }

    // A record that can never be carried out again is not kept for another try: a copy's redo,
    // or the undo of a copy whose items are all gone.
    bool never_again(const UndoRecord& rec) { return std::holds_alternative<CopyRecord>(rec); }
    bool nothing_to_undo(const UndoRecord& rec)
    {
        auto* c = std::get_if<CopyRecord>(&rec);
        return c && c->created.empty() && c->replaced.empty();
    }
}

Result<UndoResult> UndoJournal::undo(const std::optional<std::string>& id)
{
    Entry e;
    {
        std::lock_guard g(m_undo_mutex);
        e = TRY(take(m_undo, id, "undo"));
    }
    auto r = reverse(e.rec);
    if (!r && !nothing_to_undo(e.rec)) {
        std::lock_guard g(m_undo_mutex);
        put_back(m_undo, std::move(e));
        return r;
    }
    if (!r)
        return r;
    std::lock_guard g(m_redo_mutex);
    append_capped(m_redo, std::move(e));
    return r;
}

Result<UndoResult> UndoJournal::redo(const std::optional<std::string>& id)
{
    Entry e;
    std::uint64_t generation;
    {
        std::lock_guard g(m_redo_mutex);
        e = TRY(take(m_redo, id, "redo"));
        generation = m_redo_generation;
    }
    auto r = repeat(e.rec);
    if (!r) {
        // A new action since emptied the redo list: the refused record is not brought back.
        std::lock_guard g(m_redo_mutex);
        if (!never_again(e.rec) && generation == m_redo_generation)
            put_back(m_redo, std::move(e));
        return r;
    }
    std::lock_guard g(m_undo_mutex);
    append_capped(m_undo, std::move(e));
    return r;
}

OrderedJson to_json(const UndoResult& r) { return OrderedJson { { "message", r.message }, { "dir", r.dir } }; }

} // namespace qv::files
