// The in-memory journal behind Undo and Redo of renames, moves, copies and new folders.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/item_stamp.hpp"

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
struct MoveRecord {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<ItemId> ids; // the moved items, one per pair
};
struct CreatedItem {
    std::string path;
    std::optional<ItemStamp> stamp; // as the copy left it; none when it could not be read whole
};
struct CopyRecord {
    std::vector<CreatedItem> created;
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

class UndoJournal {
public:
    void push_undo(UndoRecord r);
    // Labels of the newest undo and redo records.
    std::pair<std::optional<std::string>, std::optional<std::string>> peek();
    Result<UndoResult> undo();
    Result<UndoResult> redo();
    void clear();
    std::size_t undo_size();
    std::size_t redo_size();

private:
    static void append_capped(std::deque<UndoRecord>& list, UndoRecord r);

    // Two locks, never held together and never during file work.
    std::mutex m_undo_mutex;
    std::deque<UndoRecord> m_undo;
    std::mutex m_redo_mutex;
    std::deque<UndoRecord> m_redo;
};

// The process-wide journal the commands use.
UndoJournal& undo_journal();
inline void push_undo(UndoRecord r) { undo_journal().push_undo(std::move(r)); }
// What a copy made at path, for its record.
CreatedItem created_item(const std::string& path);

std::optional<std::string> undo_label(const UndoRecord* r);
OrderedJson to_json(const UndoResult& r);

} // namespace qv::files
