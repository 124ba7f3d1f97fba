// Partial items of running operations (pastes, extractions, archives being written, downloads,
// backups), written down in the data folder before they exist, so that an operation the
// process never finished (killed, or the machine stopped) leaves nothing of ours behind: the
// next start removes what it had begun and not yet committed (files::recover_pending_ops).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// One operation's journal. The file ("pending-ops/<tag>.op" in the data folder) is made on the
// first partial item, holds an exclusive lock for as long as the operation lives (the system
// drops it when the process dies, in whatever way, in any process namespace, at once), and is
// removed when the operation ends: by then each of its partial items was committed under its
// real name or removed. Without a data folder, operations run as before, unjournaled. While
// one lives, the process counts as running a file operation (see wait_for_file_operations).
class PendingOp {
public:
    // holds_quit: a quit waits for the operation (a paste, an extraction, a compress). A
    // download or a backup is not waited for: its partial file goes at the next start.
    explicit PendingOp(bool holds_quit = true);
    ~PendingOp();
    PendingOp(const PendingOp&) = delete;
    PendingOp& operator=(const PendingOp&) = delete;

    // A hidden name in folder, unused now, for a partial item of this operation
    // (".quorvane-<tag>-<n>.part"); the folder is in the journal, on disk, before this answers.
    std::string partial_in(const std::string& folder);
    // Writes down one exact name in folder as a partial file of this operation (for writers
    // that choose their own names).
    void note_partial(const std::string& folder, const std::string& name);
    // Writes down the names os::PartFile::create_in(folder, stem + ".part") may choose
    // ("<stem, maybe cut>.<8 hex digits>.part"), before it is called; once it answered, the
    // name it chose goes down with note_partial, and then only that name is the operation's.
    void note_part_files(const std::string& folder, const std::string& stem);

private:
    struct Journal;
    std::unique_ptr<Journal> m_journal;
    bool m_holds_quit;
};

// One record of a journal.
struct PendingRecord {
    enum Kind : char { Partials = 'P', Exact = 'N', PartFiles = 'S' };
    char kind = 0;
    std::string folder, name; // name: the prefix, the exact name, or the stem
    // Whether the entry `entry` of folder is one of the partial items this record names.
    bool names(const std::string& entry) const;
};

// For each journal whose operation is gone (its lock is free), calls `recover` with its
// records, then removes the journal. Journals of live operations (another window of the same
// data folder) are left alone. Answers how many journals were handled.
std::size_t for_each_abandoned_journal(const std::function<void(const std::vector<PendingRecord>&)>& recover);

// File operations running now in this process.
std::size_t running_file_operations();
// Waits until no file operation runs; each second it waits, `waiting` gets how many still run.
void wait_for_file_operations(void (*waiting)(std::size_t running));

// Named points of the operations where tests stop a child process before killing it. Without a
// hook set (always, outside tests) a point costs one load.
using StallHook = void (*)(const char* point);
void set_stall_hook(StallHook hook);
void stall_point(const char* point);

} // namespace qv
