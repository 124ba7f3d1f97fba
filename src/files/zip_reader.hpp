// Reading ZIP archives held in memory: the end record, the central directory and the local
// headers of the classic layout, with stored (0) and deflated (8) members.
#pragma once

#include "core/result.hpp"
#include "files/inflate.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

struct ZipMember {
    std::string name; // UTF-8, invalid sequences replaced
    std::string raw_name;
    std::uint32_t offset = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
};

// What the central directory may hold in memory. A member's name is refused as soon as its length
// is read when no folder could hold it (longer than a path may be, or with a component longer
// than a folder entry may be), and the names of all members together are bounded: a few
// kilobytes of sparse file can otherwise claim 65,535 names of 65,535 bytes each.
inline constexpr std::size_t kMaxZipNameBytes = 4095; // a path's limit, less its ending NUL
inline constexpr std::size_t kMaxZipNameComponentBytes = 255;
inline constexpr std::size_t kMaxZipNamesBytes = std::size_t(8) << 20;
// Refuses the name of the index-th member from its length alone, before any of it is read:
// too long for a path, or past the bound of all names together (names_so_far counts the names
// before it, and gains this one's length).
Result<void> refuse_zip_name_length(std::size_t index, std::size_t length, std::size_t& names_so_far);
// Refuses a name with a component longer than a folder entry may be.
Result<void> refuse_zip_name_parts(std::size_t index, std::string_view name);

Result<std::uint32_t> zip_read_u32(std::string_view image, std::size_t pos);
Result<std::uint16_t> zip_read_u16(std::string_view image, std::size_t pos);

// Finds the end record and reads the whole central directory, refusing an unusable name (see
// refuse_zip_name_length) as it comes to it, before it is copied.
Result<std::vector<ZipMember>> read_central_directory(std::string_view image);
// The member's stored bytes (local header checked); errors name the member.
Result<std::string_view> member_data(std::string_view image, const ZipMember& m);
// The same from the 30 bytes of the member's local header alone (fewer where the archive ends
// sooner) in an archive of archive_size bytes: where its stored bytes start, and how many.
Result<std::pair<std::size_t, std::size_t>> member_data_span(
    std::string_view local_header, std::size_t archive_size, const ZipMember& m);

// A member's local record: from its header to the end of its stored bytes.
struct MemberRecord {
    std::size_t begin, end;
    const ZipMember* member;
};
// Fails when the local records (header and data) of two members share bytes: that is how a
// small archive claims to hold far more than it does. Members whose record cannot be read are
// left to fail where they are read.
Result<void> refuse_shared_records(std::string_view image, const std::vector<ZipMember>& members);
Result<void> refuse_overlapping_records(std::vector<MemberRecord> records);
// The member decompressed and checked against its CRC-32, at most max_size bytes.
Result<std::string> read_member(std::string_view image, const ZipMember& m, std::size_t max_size);
// The same with the member's stored bytes (stored_size of them) read from a source.
Result<std::string> read_member_from(
    const ZipMember& m, std::size_t stored_size, const InflateSource& source, std::size_t max_size);
// The relative path a member may be written to: empty, ".", ".." and drive-like components
// are dropped, so nothing can land outside the folder it is extracted into.
std::string safe_zip_path(std::string_view name);

} // namespace qv::files
