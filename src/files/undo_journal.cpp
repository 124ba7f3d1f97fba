#include "files/undo_journal.hpp"

#include "files/path_ops.hpp"
#include "files/path_text.hpp"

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

namespace {
    Result<UndoResult> reverse(const UndoRecord& rec)
    {
        if (auto* x = std::get_if<RenameRecord>(&rec)) {
            if (auto r = rename_path(x->to, x->from); !r)
                return fail("cannot undo rename: " + r.error().message);
            return UndoResult { "Undid rename of \"" + file_display_name(x->to) + "\"", parent_text(x->from) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec)) {
            std::string dir;
            for (auto it = x->pairs.rbegin(); it != x->pairs.rend(); ++it) {
                if (auto r = rename_path(it->second, it->first); !r)
                    return fail("cannot undo move: " + r.error().message);
                dir = parent_text(it->first);
            }
            return UndoResult { "Undid move of " + items(x->pairs.size()), dir };
        }
        if (auto* x = std::get_if<CopyRecord>(&rec)) {
            std::string dir;
            for (const auto& p : x->created) {
                if (auto r = remove_tree(p); !r)
                    return fail("cannot undo copy: " + r.error().message);
                dir = parent_text(p);
            }
            return UndoResult { "Undid copy of " + items(x->created.size()), dir };
        }
        const auto& nf = std::get<NewFolderRecord>(rec);
        if (has_nul(nf.path) || ::rmdir(nf.path.c_str()) != 0)
            return fail("cannot undo new folder: " + os_error_text(has_nul(nf.path) ? EINVAL : errno));
        return UndoResult { "Undid New Folder", parent_text(nf.path) };
    }

    Result<UndoResult> repeat(const UndoRecord& rec)
    {
        if (auto* x = std::get_if<RenameRecord>(&rec)) {
            if (auto r = rename_path(x->from, x->to); !r)
                return fail("cannot redo rename: " + r.error().message);
            return UndoResult { "Redid rename of \"" + file_display_name(x->from) + "\"", parent_text(x->to) };
        }
        if (auto* x = std::get_if<MoveRecord>(&rec)) {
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
        const auto& nf = std::get<NewFolderRecord>(rec);
        if (has_nul(nf.path) || ::mkdir(nf.path.c_str(), 0777) != 0)
            return fail("cannot redo new folder: " + os_error_text(has_nul(nf.path) ? EINVAL : errno));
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
