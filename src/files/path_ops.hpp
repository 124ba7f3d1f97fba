// Path operations shared by the file manager's commands. None of them ever replaces an
// existing item, and none follows a symbolic link out of the tree it works on.
#pragma once

#include "core/result.hpp"

#include <functional>
#include <optional>
#include <string>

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
Result<void> copy_tree(const std::string& src, const std::string& dst, std::string* failed_at = nullptr);
// The error of a copy that met a folder it made itself.
inline constexpr const char* kIntoItself = "a folder cannot be copied into itself";
Result<void> copy_tree_from(const std::string& src, const std::string& dst, std::string& failed_at);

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
    std::optional<Error> remove_error; // the copy is whole at to, but from could not be removed
};
// Moves an item to the free path to, never replacing. Only between volumes (EXDEV) by a copy
// under a temporary name beside to, renamed in when whole, then removal of from.
Result<MoveOutcome> move_item(const std::string& from, const std::string& to, std::string* failed_at = nullptr);
// Permanent removal; a link is removed as a link, its target untouched. A volume mounted inside
// the tree, or at the path itself, is never emptied: its mount point fails the removal, and the
// error names it. A failure inside the tree names the entry where it happened.
Result<void> remove_tree(const std::string& path);
// The same for the entry name (a plain name) of the open folder dirfd; shown is its path text,
// for the errors.
Result<void> remove_tree_at(int dirfd, const std::string& name, const std::string& shown);
// Rename within one volume that never replaces an existing item; renaming onto the same path
// succeeds and changes nothing.
Result<void> rename_path(const std::string& from, const std::string& to);
// The same between entries of open folders (or AT_FDCWD), with no same-path shortcut.
Result<void> rename_at(int from_dir, const char* from, int to_dir, const char* to);
// Creates the folder and every missing parent (existing folders are accepted).
Result<void> create_folders(const std::string& path);
// true when the folder inner is outer itself or lies inside it, however either is reached
// (links, bind mounts): judged by device and inode of inner and each folder above it.
bool is_same_or_inside(const std::string& inner, const std::string& outer);

} // namespace qv::files
