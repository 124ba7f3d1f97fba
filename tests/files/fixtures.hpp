// Temporary folders and small file fixtures for the file manager's tests.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// A fresh folder under $TMPDIR, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

void write_text(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);
bool exists(const std::string& path); // lstat
void make_dirs(const std::string& path);
// Runs a shell command; answers its exit status.
int sh(const std::string& command);
// Sorted names in a folder.
std::vector<std::string> names_in(const std::string& dir);
// What is at path as text: a file's content, a link's target, a folder's entries with what each
// holds; "(nothing)" when nothing is there. Two equal texts: nothing was touched.
std::string tree_text(const std::string& path);
// "done", or the failure's message.
std::string outcome_text(const qv::Result<void>& r);
template <class T> std::string outcome_text(const qv::Result<T>& r) { return r ? "done" : r.error().message; }

// Raw DEFLATE (no wrapper) through zlib; level 0 gives stored blocks, strategy Z_FIXED fixed codes.
std::string zlib_deflate(const std::string& data, int level = 6, int strategy = 0);
std::uint32_t zlib_crc(const std::string& data);

// Writes a ZIP archive by hand, member by member (names and data as given, so tests can make
// hostile or damaged archives).
struct ZipFixtureMember {
    std::string name;
    std::string content; // uncompressed
    std::uint16_t method = 8; // 0 stored, 8 deflated, anything else written as stored bytes
    bool corrupt_crc = false;
    // A size to state in the headers instead of the content's (a member that claims more than
    // it holds).
    std::uint32_t stated_size = 0;
};
std::string make_zip(const std::vector<ZipFixtureMember>& members, const std::string& comment = "");

// One deflated member whose central entry is repeated `entries` times, each under its own name
// (stem, a number, ext) and all pointing at the same local record (one entry: an ordinary
// archive of m.bin).
std::string zip_with_shared_record(const std::string& data, std::uint32_t crc, std::uint64_t size, int entries,
    const std::string& stem = "m", const std::string& ext = ".bin");
// `size` zero bytes as raw DEFLATE, made a megabyte at a time; crc receives their CRC-32.
std::string deflate_zeros(std::uint64_t size, std::uint32_t& crc);

// The process's resident memory at its highest since it was created (false where the peak
// cannot be reset, as in some containers): grown_kb() answers how far the peak rose above the
// memory resident at the start, in kB.
class MemoryPeak {
public:
    MemoryPeak();
    explicit operator bool() const { return m_ok; }
    std::uint64_t grown_kb() const;

private:
    bool m_ok = false;
    std::uint64_t m_start = 0;
};

} // namespace qvtest
