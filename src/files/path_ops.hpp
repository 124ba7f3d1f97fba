// Path operations shared by the file manager's commands. None of them ever replaces an
// existing item, and none follows a symbolic link out of the tree it works on.
#pragma once

#include "core/result.hpp"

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
// volume mounted inside the tree is copied as an empty folder, without its contents.
// The error is the system's text of the first failing step; what was copied stays.
Result<void> copy_tree(const std::string& src, const std::string& dst);
// Permanent removal; a link is removed as a link, its target untouched. A volume mounted inside
// the tree, or at the path itself, is never emptied: its mount point fails the removal.
Result<void> remove_tree(const std::string& path);
// Rename within one volume that never replaces an existing item; renaming onto the same path
// succeeds and changes nothing.
Result<void> rename_path(const std::string& from, const std::string& to);
// Creates the folder and every missing parent (existing folders are accepted).
Result<void> create_folders(const std::string& path);
// true when inner is outer itself or lies inside it (both resolved through links).
bool is_same_or_inside(const std::string& inner, const std::string& outer);

} // namespace qv::files
