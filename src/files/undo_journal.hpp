// The in-memory journal behind Undo and Redo of renames, moves, copies and new folders.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::files {

struct RenameRecord {
    std::string from, to;
};
struct MoveRecord {
    std::vector<std::pair<std::string, std::string>> pairs;
};
struct CopyRecord {
    std::vector<std::string> created;
};
struct NewFolderRecord {
    std::string path;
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

std::optional<std::string> undo_label(const UndoRecord* r);
OrderedJson to_json(const UndoResult& r);

} // namespace qv::files
