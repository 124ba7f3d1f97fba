// A ZIP archive on disk as the in-memory readers (zip_reader.hpp) see it, without reading it
// whole: a view as long as the file in which only the end record, the central directory and the
// members' local headers are read in (with what lies between headers that are close together).
// Other member data is read when it is wanted, into a buffer the caller reuses from member to
// member, so that a large archive never passes through freshly allocated memory at once.
#pragma once

#include "core/result.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_reader.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::files {

class ZipImage {
public:
    // Opens a regular file and reads in its end record and central directory (a file without
    // an end record gets no more read: the directory reader reports it).
    static Result<ZipImage> open(const std::string& path);
    ~ZipImage();
    ZipImage(ZipImage&& o) noexcept;
    ZipImage& operator=(ZipImage&&) = delete;
    ZipImage(const ZipImage&) = delete;

    // The whole file's length; bytes not read in read as zeros.
    std::string_view view() const { return { m_map, m_size }; }
    // Reads in each member's local header, so that member_data() finds it.
    Result<void> read_local_headers(const std::vector<ZipMember>& members);
    // The bytes of `part` (a part of view(), such as member_data() answers): where they were
    // read in already, in the view itself, otherwise read from the file into buffer, which
    // only ever grows.
    Result<std::string_view> read(std::string_view part, std::string& buffer) const;

private:
    ZipImage() = default;
    // Reads [pos, pos + len) of the file (cut at its end) into the view.
    Result<void> read_in(std::size_t pos, std::size_t len);

    UniqueFd m_fd;
    char* m_map = nullptr;
    std::size_t m_size = 0;
    // The ranges read in by read_local_headers, sorted and apart.
    std::vector<std::pair<std::size_t, std::size_t>> m_read;
};

} // namespace qv::files
