// What an item looked like when an operation of the file manager left it, so that taking the
// operation back can tell whether it is still that item, and whether anybody changed it since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qv::files {

// Which item a path names: its device, inode and time of birth where the file system keeps it
// (an inode number freed by a removal may be given to the next new item). A link itself,
// never its target.
struct ItemId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t born_ns = 0; // 0 where unknown
    bool operator==(const ItemId&) const = default;
};
std::optional<ItemId> item_id(const std::string& path);

// The item's identity, type and permissions, size and time of last modification; for a folder
// also a digest of every entry below it (the same for each entry), so an edit deep inside, a file
// saved into it or one taken out all change the stamp. Volumes mounted inside are not entered.
// The inode change time is left out on purpose: a rename away and back, a trip to the Recycle
// Bin and back, or a Replace's undo bringing the item back all move it without anybody changing
// it, and each of them sets that time.
struct ItemStamp {
    ItemId id;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t entries = 0; // below a folder
    std::uint64_t digest[2] = { 0, 0 };
    bool operator==(const ItemStamp&) const = default;
};
// The stamp of what is at path now; none when nothing is there or a folder inside cannot be read
// whole (so it cannot be told unchanged).
std::optional<ItemStamp> stamp_item(const std::string& path);

} // namespace qv::files
