// The Recycle Bin: the freedesktop.org Trash (the home trash and one trash per mounted volume).
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "files/item_stamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

struct TrashItem {
    std::string id; // full path of the item's .trashinfo file
    std::string name;
    std::string original_path;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> deleted_at_ms;
    bool dir = false;
};

struct TrashInfo {
    std::string path; // absolute original path
    std::optional<std::int64_t> deleted_at_ms;
};

// Parses a .trashinfo text; relative paths are taken relative to topdir.
std::optional<TrashInfo> parse_trashinfo(std::string_view text, std::string_view topdir);
std::string trash_path_encode(std::string_view path);
std::optional<std::string> trash_path_decode(std::string_view text);

// What a batch sent to the Recycle Bin: the id of each item's record (as the listing names
// it), or none where that item failed; each failure as "cannot delete {path}: {reason}".
struct TrashBatch {
    std::vector<std::optional<std::string>> ids;
    std::vector<std::string> failures;
};
// Moves the items to the trash of their volume; never deletes anything for good. Goes on past
// a failure, so every item that can go does.
TrashBatch trash_batch(const std::vector<std::string>& paths);
// One item; answers the id of its record, the error is the reason alone.
Result<std::string> trash_item(const std::string& path);
// The same as trash_batch, failing with every failure joined by "; ".
Result<void> trash_items(const std::vector<std::string>& paths);
std::vector<TrashItem> list_trash();
Result<void> restore_trash(const std::vector<std::string>& ids);

// Which item a Recycle Bin record holds: where it was deleted from, when, and the item itself.
// Record names are given again once an item is purged, so a name alone may come to hold an
// unrelated item deleted later.
struct TrashedItem {
    std::string original_path;
    std::optional<std::int64_t> deleted_at_ms;
    ItemId id;
    bool operator==(const TrashedItem&) const = default;
};
std::optional<TrashedItem> trashed_item(const std::string& id);
// What restore_trashed fails with when the record no longer holds that item (purged, or its
// name given to another one since).
inline constexpr std::string_view kNoLongerInTrash = "it is no longer in the Recycle Bin";
// Brings back the item the record holds, only while it is still the one described.
Result<void> restore_trashed(const std::string& id, const TrashedItem& was);
Result<void> delete_trash_items(const std::vector<std::string>& ids);
OrderedJson to_json(const TrashItem& t);

} // namespace qv::files
