// Path operations shared by the file manager's commands. None of them ever replaces an
// existing item, and none follows a symbolic link out of the tree it works on.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::files {

// Something exists at the path (following links: a dangling link counts as free).
bool path_exists(const std::string& path);
// Something, even a dangling link, occupies the path.
bool path_occupied(const std::string& path);
// A folder, following links.
bool is_folder(const std::string& path);

// A path in folder at which nothing exists: name, then "stem (n)ext" for n = 2, 3, ...
std::string unique_dest_path(const std::string& folder, const std::string& name);

// Recursive copy to a free destination. Files keep their mode and times; symbolic links are
// copied as links (never followed), so a link to a parent folder cannot make the copy loop. A
// volume mounted inside the tree is copied as an empty folder, without its contents, and a
// folder the copy itself made (met again through a bind mount) ends it.
// The error is the system's text of the first failing step; failed_at receives the path of
// the entry below src where it happened; what was copied stays.
// What a copy read from its source, entry by entry in the order it copied them (a folder before
// what it holds): each as it was when it was read, so that a move between volumes removes only
// what the copy took and nobody changed since.
struct CopiedEntry {
    std::string rel; // below the source; empty for the source itself
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool folder = false;
};
struct CopyLog {
    std::vector<CopiedEntry> entries;
};
Result<void> copy_tree(
    const std::string& src, const std::string& dst, std::string* failed_at = nullptr, CopyLog* log = nullptr);
// The error of a copy that met a folder it made itself.
inline constexpr const char* kIntoItself = "a folder cannot be copied into itself";
Result<void> copy_tree_from(
    const std::string& src, const std::string& dst, std::string& failed_at, CopyLog* log = nullptr);
// Removes from src what log says the copy read, where it is still as it was read (device,
// inode, and for anything but a folder size and modification time), never following a link;
// a folder goes only once empty. Answers what stays (below src, "" for src itself): entries
// changed since, and entries the copy never read (saved there while it ran).
Result<std::vector<std::string>> remove_copied(const std::string& src, const CopyLog& log);
// The answer's text for what a removal of copied entries left: "", or "; <paths> stay(s) where
// it was: ...".
std::string stays_text(const std::string& src, const std::vector<std::string>& kept);

// A hidden name in folder, unused now, under which an item is made before it is committed to
// its real name whole: a failure part-way then leaves nothing half-written under a real name.
std::string temp_path_in(const std::string& folder);
// The candidate names of a commit, n = 1 first.
using NameAt = std::function<std::string(unsigned long long n)>;
// name, then "stem (n)ext" for n = 2, 3, ..., each fitted to a folder entry.
NameAt numbered_names(const std::string& name);
// Renames the whole item at temp to the first free candidate of names in folder, never
// replacing: a name somebody takes meanwhile gives the next one. Answers the path used.
Result<std::string> commit_free(const std::string& temp, const std::string& folder, const NameAt& names);

struct MoveOutcome {
    bool copied = false; // moved between volumes, by a copy
    // The copy is whole at to, but from could not be removed, or not all of it: entries changed
    // or saved there while the copy ran stay, and the error names them.
    std::optional<Error> remove_error;
};
// Moves an item to the free path to, never replacing. Only between volumes (EXDEV) by a copy
// under a journaled temporary name beside to, renamed in when whole, then removal of what the
// copy read from from (remove_copied).
Result<MoveOutcome> move_item(const std::string& from, const std::string& to, std::string* failed_at = nullptr);
// Permanent removal; a link is removed as a link, its target untouched. A volume mounted inside
// the tree, or at the path itself, is never emptied: its mount point fails the removal, and the
// error names it. A failure inside the tree names the entry where it happened.
Result<void> remove_tree(const std::string& path);
// The same for the entry name (a plain name) of the open folder dirfd; shown is its path text,
// for the errors.
Result<void> remove_tree_at(int dirfd, const std::string& name, const std::string& shown);
// Rename within one volume that never replaces an existing item; renaming onto the same path
// succeeds and changes nothing. Where the volume refuses the no-replace rename, a file is
// linked to the new name and unlinked from the old, and a folder is made anew under the new name
// and its entries moved into it the same way: each step fails on a taken name by itself, so no
// item saved meanwhile is ever replaced.
Result<void> rename_path(const std::string& from, const std::string& to);
// The same between entries of open folders (or AT_FDCWD), with no same-path shortcut.
Result<void> rename_at(int from_dir, const char* from, int to_dir, const char* to);
// Tests: makes rename_at behave as on a volume that refuses the no-replace rename.
void force_rename_fallback_for_tests(bool on);
// Creates the folder and every missing parent (existing folders are accepted).
Result<void> create_folders(const std::string& path);
// true when the folder inner is outer itself or lies inside it, however either is reached
// (links, bind mounts): judged by device and inode of inner and each folder above it.
bool is_same_or_inside(const std::string& inner, const std::string& outer);

} // namespace qv::files
