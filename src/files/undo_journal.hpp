// The in-memory journal behind Undo and Redo of renames, moves, copies and new folders.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/item_stamp.hpp"
#include "files/trash.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::files {

// Each record also keeps which item it is about (or, for a copy, what each new item looked
// like), so that undo and redo act only on that item: never on another one that has taken its
// name since, and, for a copy, never on what somebody changed after it was made.
struct RenameRecord {
    std::string from, to;
    std::optional<ItemId> id; // the renamed item
};
struct CreatedItem {
    std::string path;
    std::optional<ItemStamp> stamp; // as the copy left it; none when it could not be read whole
};
// An item a paste replaced: sent to the Recycle Bin, from where undo brings it back. Only that
// item: the record's name may hold another one by then (names are given again after a purge).
struct ReplacedItem {
    std::string path;
    std::string trash_id; // its record in the Recycle Bin, as the listing names it
    std::optional<TrashedItem> was; // what the record held when the item was sent there
};
// The record of an item just sent to the Recycle Bin by a paste.
ReplacedItem replaced_item(const std::string& path, const std::string& trash_id);
// Brings the replaced item back to its place; fails with kNoLongerInTrash when the Recycle Bin
// no longer holds it.
Result<void> restore_replaced_item(const ReplacedItem& r);
bool no_longer_in_trash(const Error& e);
struct MoveRecord {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<ItemId> ids; // the moved items, one per pair
    // Items copied to another volume whose original could not be removed: both exist, and
    // undo takes the copy back like a copy's.
    std::vector<CreatedItem> copies;
    std::vector<ReplacedItem> replaced;
};
struct CopyRecord {
    std::vector<CreatedItem> created;
    std::vector<ReplacedItem> replaced;
    // How many items the copy made: its label says so after an undo took them back, when the
    // record sits in the redo list.
    std::size_t count = 0;
};
struct NewFolderRecord {
    std::string path;
    std::optional<ItemId> id;
};
using UndoRecord = std::variant<RenameRecord, MoveRecord, CopyRecord, NewFolderRecord>;

struct UndoResult {
    std::string message;
    std::string dir;
};

inline constexpr std::size_t kUndoDepth = 20;

// The labels of the newest undo and redo records, with the ids of those records.
struct UndoPeek {
    std::optional<std::string> undo, redo, undo_id, redo_id;
};

// A refused undo or redo keeps its record where it was, so the person can try again once the
// clash is cleared; steps it had done are taken out of the record first.
class UndoJournal {
public:
    UndoJournal();
    // Answers the record's id: a page names it to undo exactly that record, never another one
    // that happens to be next by then.
    std::string push_undo(UndoRecord r);
    UndoPeek peek();
    // Without an id the newest record; with one, only that record, and only while it is the
    // newest (anything else fails and changes nothing).
    Result<UndoResult> undo(const std::optional<std::string>& id = std::nullopt);
    Result<UndoResult> redo(const std::optional<std::string>& id = std::nullopt);
    // Forgets every record. A record being undone or redone meanwhile does not come back
    // either: the history starts afresh (a change of account).
    void clear();
    std::size_t undo_size();
    std::size_t redo_size();

private:
    struct Entry {
        std::string id;
        std::uint64_t seq = 0; // order of the list it is in, kept when a refused record returns
        UndoRecord rec;
        std::uint64_t era = 0; // the clear() it came after; an older one never enters a list
    };
    void append_capped(std::deque<Entry>& list, Entry e);
    void put_back(std::deque<Entry>& list, Entry e);
    static Result<Entry> take(std::deque<Entry>& list, const std::optional<std::string>& id, const char* verb);

    // Two locks, never held together and never during file work.
    std::mutex m_undo_mutex;
    std::deque<Entry> m_undo;
    std::mutex m_redo_mutex;
    std::deque<Entry> m_redo;
    std::uint64_t m_redo_generation = 0; // under m_redo_mutex; a new action starts the next one
    std::atomic<std::uint64_t> m_seq { 0 };
    std::atomic<std::uint64_t> m_era { 0 };
    std::string m_prefix; // per process, so an id from before a restart names nothing now
};

// The process-wide journal the commands use.
UndoJournal& undo_journal();
// The journal starts afresh whenever the signed-in account changes: one person's Undo never
// offers another what the first one did. Once, at the window's start-up.
void clear_undo_on_account_change();
inline std::string push_undo(UndoRecord r) { return undo_journal().push_undo(std::move(r)); }
// What a copy made at path, for its record.
CreatedItem created_item(const std::string& path);

std::optional<std::string> undo_label(const UndoRecord* r);
OrderedJson to_json(const UndoResult& r);

} // namespace qv::files
