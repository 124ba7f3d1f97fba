#include "files/undo_journal.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"
#include "files/trash.hpp"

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

void UndoJournal::append_capped(std::deque<UndoRecord>& list, UndoRecord r)
{
    list.push_back(std::move(r));
    while (list.size() > kUndoDepth)
        list.pop_front();
}

void UndoJournal::push_undo(UndoRecord r)
{
    {
        std::lock_guard g(m_undo_mutex);
        append_capped(m_undo, std::move(r));
    }
    std::lock_guard g(m_redo_mutex);
    m_redo.clear();
}

void UndoJournal::clear()
{
    {
        std::lock_guard g(m_undo_mutex);
        m_undo.clear();
    }
    std::lock_guard g(m_redo_mutex);
    m_redo.clear();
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
        return "Move " + items(x->pairs.size());
    if (auto* x = std::get_if<CopyRecord>(r))
        return "Copy " + items(x->created.size());
    return std::string("New Folder");
}

std::pair<std::optional<std::string>, std::optional<std::string>> UndoJournal::peek()
{
    std::optional<std::string> u, r;
    {
        std::lock_guard g(m_undo_mutex);
        u = undo_label(m_undo.empty() ? nullptr : &m_undo.back());
    }
    {
        std::lock_guard g(m_redo_mutex);
        r = undo_label(m_redo.empty() ? nullptr : &m_redo.back());
    }
    return { u, r };
}

CreatedItem created_item(const std::string& path) { return CreatedItem { path, stamp_item(path) }; }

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

    // "changed since the copy, so left in place: "a.txt", "b"" (the first few of them).
    std::string left_in_place(const std::vector<std::string>& left)
    {
        constexpr std::size_t kNamed = 5;
        std::string out = "changed since the copy, so left in place: ";
        for (std::size_t i = 0; i < left.size() && i < kNamed; ++i)
            out += (i ? ", " : "") + quoted_name(left[i]);
        if (left.size() > kNamed)
            out += " and " + std::to_string(left.size() - kNamed) + " more";
        return out;
    }

    // A copy is taken back only where nobody changed what it made, and to the Recycle Bin:
    // an Undo pressed once too often then loses nothing.
    Result<UndoResult> undo_copy(const CopyRecord& rec)
    {
        std::string dir;
        std::size_t taken = 0;
        std::vector<std::string> left;
        for (const auto& c : rec.created) {
            if (!unchanged(c)) {
                left.push_back(c.path);
                continue;
            }
            if (auto r = trash_items({ c.path }); !r)
                return fail("cannot undo copy: " + r.error().message);
            ++taken;
            dir = parent_text(c.path);
        }
        if (taken == 0 && !left.empty())
            return fail("cannot undo copy: " + left_in_place(left));
        std::string message = "Undid copy of " + items(taken);
        if (!left.empty())
            message += "; " + left_in_place(left);
        return UndoResult { message, dir };
    }

    Result<UndoResult> reverse(const UndoRecord& rec)
    {
        if (auto* x = std::get_if<RenameRecord>(&rec)) {
            if (!still(x->id, x->to))
                return fail("cannot undo rename: " + quoted_name(x->to) + " is no longer the item that was renamed");
            if (auto r = rename_path(x->to, x->from); !r)
                return fail("cannot undo rename: " + r.error().message);
            return UndoResult { "Undid rename of \"" + file_display_name(x->to) + "\"", parent_text(x->from) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec)) {
            for (std::size_t i = 0; i < x->pairs.size() && i < x->ids.size(); ++i)
                if (!still(x->ids[i], x->pairs[i].second))
                    return fail("cannot undo move: " + quoted_name(x->pairs[i].second) + " is no longer the item that was moved");
            std::string dir;
            for (auto it = x->pairs.rbegin(); it != x->pairs.rend(); ++it) {
                if (auto r = rename_path(it->second, it->first); !r)
                    return fail("cannot undo move: " + r.error().message);
                dir = parent_text(it->first);
            }
            return UndoResult { "Undid move of " + items(x->pairs.size()), dir };
        }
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
                return fail("cannot redo rename: " + r.error().message);
            return UndoResult { "Redid rename of \"" + file_display_name(x->from) + "\"", parent_text(x->to) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec)) {
            for (std::size_t i = 0; i < x->pairs.size() && i < x->ids.size(); ++i)
                if (!still(x->ids[i], x->pairs[i].first))
                    return fail("cannot redo move: " + quoted_name(x->pairs[i].first) + " is no longer the item that was moved");
            std::string dir;
            for (const auto& [from, to] : x->pairs) {
                if (auto r = rename_path(from, to); !r)
                    return fail("cannot redo move: " + r.error().message);
                dir = parent_text(to);
            }
            return UndoResult { "Redid move of " + items(x->pairs.size()), dir };
        }
        if (std::holds_alternative<CopyRecord>(rec))
            return fail("that copy can't be redone");
        auto& nf = std::get<NewFolderRecord>(rec);
        if (has_nul(nf.path) || ::mkdir(nf.path.c_str(), 0777) != 0)
            return fail("cannot redo new folder: " + os_error_text(has_nul(nf.path) ? EINVAL : errno));
        nf.id = item_id(nf.path);
        return UndoResult { "Redid New Folder", parent_text(nf.path) };
    }
}

Result<UndoResult> UndoJournal::undo()
{
    std::optional<UndoRecord> rec;
    {
        std::lock_guard g(m_undo_mutex);
        if (m_undo.empty())
            return fail("nothing to undo");
        rec = std::move(m_undo.back());
        m_undo.pop_back();
    }
    auto r = reverse(*rec);
    if (!r)
        return r;
    std::lock_guard g(m_redo_mutex);
    append_capped(m_redo, std::move(*rec));
    return r;
}

Result<UndoResult> UndoJournal::redo()
{
    std::optional<UndoRecord> rec;
    {
        std::lock_guard g(m_redo_mutex);
        if (m_redo.empty())
            return fail("nothing to redo");
        rec = std::move(m_redo.back());
        m_redo.pop_back();
    }
    auto r = repeat(*rec);
    if (!r)
        return r;
    std::lock_guard g(m_undo_mutex);
    append_capped(m_undo, std::move(*rec));
    return r;
}

OrderedJson to_json(const UndoResult& r) { return OrderedJson { { "message", r.message }, { "dir", r.dir } }; }

} // namespace qv::files
