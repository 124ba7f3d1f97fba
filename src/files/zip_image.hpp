// A ZIP archive on disk as the in-memory readers (zip_reader.hpp) see it, without reading it
// whole: a view as long as the file in which only the end record and the central directory are
// read in. Each member's local header is read once, 30 bytes of it kept; member data are read
// when they are wanted, through a window of a megabyte that the caller keeps from member to
// member, or a piece at a time. What is held at once never grows with the members' sizes.
#pragma once

#include "core/result.hpp"
#include "files/inflate.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_reader.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::files {

// Bytes of the archive read ahead, kept between reads of nearby members.
struct ZipWindow {
    std::string bytes;
    std::size_t pos = 0;
};

class ZipImage {
public:
    // Parts up to this size are read through a window; larger ones a piece at a time.
    static constexpr std::size_t kWindow = std::size_t(1) << 20;

    // Opens a regular file and reads in its end record and central directory (a file without
    // an end record gets no more read: the directory reader reports it).
    static Result<ZipImage> open(const std::string& path);
    ~ZipImage();
    ZipImage(ZipImage&& o) noexcept;
    ZipImage& operator=(ZipImage&&) = delete;
    ZipImage(const ZipImage&) = delete;

    // The whole file's length; bytes not read in read as zeros.
    std::string_view view() const { return { m_map, m_size }; }
    // Takes the members of the central directory and reads each one's local header, so that
    // member_data() can answer. Headers close together are read together, a window at a time.
    Result<void> read_local_headers(std::vector<ZipMember> members);
    const std::vector<ZipMember>& members() const { return m_members; }
    // Where the i-th member's stored bytes lie, as a part of view() (not read in); the errors
    // are those member_data() gives for the whole file.
    Result<std::string_view> member_data(std::size_t i) const;
    // refuse_shared_records() for the members.
    Result<void> refuse_shared_records() const;
    // The bytes of `part` (a part of view() of at most kWindow bytes): from the window when it
    // holds them, otherwise read into it from the part's start, a window's length at once.
    Result<std::string_view> read(std::string_view part, ZipWindow& window) const;
    // Hands the bytes of `part` (of any size) to take a window's length at a time.
    Result<void> read_in_pieces(
        std::string_view part, ZipWindow& window, const std::function<Result<void>(std::string_view)>& take) const;
    // A source giving the bytes of `part` a piece at a time, for inflate_to.
    InflateSource source(std::string_view part) const;
    // read_member() for the i-th member, its stored bytes read a piece at a time.
    Result<std::string> read_member(std::size_t i, std::size_t max_size) const;

private:
    ZipImage() = default;
    // Reads in the central directory of `entries` records from pos, up to end (from where the
    // file is read in already).
    Result<void> read_directory_in(std::size_t pos, std::size_t entries, std::size_t end);
    // Reads [pos, pos + len) of the file (cut at its end) into the view.
    Result<void> read_in(std::size_t pos, std::size_t len);
    Result<void> read_at(std::size_t pos, char* to, std::size_t len) const;

    UniqueFd m_fd;
    char* m_map = nullptr;
    std::size_t m_size = 0;
    std::vector<ZipMember> m_members;
    // For each member, where its stored bytes lie or why they cannot be read.
    std::vector<Result<std::pair<std::size_t, std::size_t>>> m_data;
};

} // namespace qv::files
