// Walking folder trees of any depth: the pieces copy, removal, folder sizes and archives share.
// Trees may be deeper than the descriptors a process may hold, so a walk keeps only the folders
// nearest its position open and opens a closed one again when it climbs back to it.
#pragma once

#include "core/result.hpp"
#include "files/unique_fd.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv::files {

// Folders a walk holds open at most (besides the one it started in).
inline constexpr std::size_t kWalkOpenLevels = 32;

// Opens the folder name in dirfd, never through a link unless follow is set; gives its device
// and inode.
Result<UniqueFd> open_folder_at(int dirfd, const char* name, bool follow, dev_t& dev, ino_t& ino);
// The names in a folder, "." and ".." left out, read whole so the folder may be closed while
// they are worked through; types, when given, receives each entry's type as the listing tells
// it (DT_UNKNOWN where it does not).
Result<std::vector<std::string>> read_names(int dirfd, std::vector<unsigned char>* types = nullptr);

// A folder entry (looked at without following: st) that is the root of another volume than the
// folder holding it (parent_dev): a mount point, a bind mount of the same file system included,
// or a file system with a device of its own. Walks treat it like a link: they never enter it.
bool is_other_volume(int dirfd, const char* name, const struct stat& st, dev_t parent_dev);
// The same for an open folder, compared with the folder above it.
bool is_volume_root(int fd);
// Tests where nothing can be mounted mark folders as volume roots through this probe (given the
// folder's own attributes); none restores the plain check. Set it while no walk runs.
void set_volume_root_probe_for_tests(std::function<bool(const struct stat&)> probe);

// A depth-first walk that reads a tree in listing order and enters only the folders asked for.
class FolderWalk {
public:
    struct Entry {
        int dirfd; // the folder holding the entry, open while the entry is current
        const std::string& name;
        unsigned char type; // as the listing tells it; DT_UNKNOWN where it does not
    };
    enum class Entered { Yes, Loop };

    // Starts in an open folder (the walk owns it from here).
    static Result<FolderWalk> start(UniqueFd folder);

    // The next entry of the innermost folder not yet finished, climbing out of finished folders;
    // none when the whole tree has been read. Fails when a folder closed meanwhile can no longer
    // be opened as the same folder.
    Result<std::optional<Entry>> next();
    // Enters the folder entry next() gave last (through a link when follow is set). A folder
    // that already lies on the walk's current path is not entered (Loop): going in would lead
    // round for ever.
    Result<Entered> enter(bool follow);
    // Folders from the start down to the one the last entry is in (0: the start folder).
    std::size_t depth() const { return m_levels.size() - 1; }
    // The device and inode of the folder the last entry is in.
    dev_t folder_dev() const { return m_levels.back().dev; }
    ino_t folder_ino() const { return m_levels.back().ino; }

private:
    struct Level {
        UniqueFd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        bool via_link = false; // entered through a link: its ".." is not the folder above it
        std::vector<std::string> names;
        std::vector<unsigned char> types;
        std::size_t next = 0;
    };
    FolderWalk() = default;
    Result<void> reopen_parent_of_top();

    std::vector<Level> m_levels;
    bool m_entry_pending = false; // next() gave an entry that enter() may still take
};

} // namespace qv::files
