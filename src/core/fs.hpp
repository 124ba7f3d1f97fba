// Small file helpers shared by every module.
#pragma once

#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace qv {

namespace fs = std::filesystem;

// The permission bits a file written anew to replace `target` should get: those of the file it
// replaces (a person's private file stays private; set-id and sticky bits are not carried to
// new content), or, when there is none, what the process's umask leaves of 0666, as for any
// new file.
unsigned replacement_mode(const fs::path& target);

// Gives the finished file `from` its mode (`mode`, else replacement_mode(to)) and renames it over
// `to`, in the same folder. Fails with the system's error text.
Result<void> move_into_place(const fs::path& from, const fs::path& to, std::optional<unsigned> mode = std::nullopt);

// Writes the file through a temporary file in the same folder, flushed to disk, then renamed
// over the target: a crash leaves either the old or the new content, never a mix. The new file
// gets `mode` whatever was there (secrets 0600, programs 0755); without one it gets
// replacement_mode(path). keep_mode keeps the old file's mode over `mode` when there is one.
Result<void> write_file_atomic(const fs::path& path, std::string_view content,
    std::optional<unsigned> mode = std::nullopt, bool keep_mode = false);

// The temporary files of write_file_atomic are named "<file>.tmp-<pid>-<number>", beside the
// file. A process killed in the middle of a write leaves its temporary file behind; this
// removes such leftovers from one folder (not below it): files named so whose writer is gone.
// A writer counts as gone when no process has its pid and the file is at least `min_age` old
// (a pid may belong to another pid namespace sharing the folder), or when the process with
// that pid started after the file was last written (the pid was given again). A live writer's
// file, this process's own included, is never removed. Safe with several processes sweeping
// and writing the same folder at once. Answers how many were removed.
inline constexpr std::chrono::seconds kAtomicLeftoverAge { 600 };
std::size_t remove_atomic_leftovers(const fs::path& folder, std::chrono::seconds min_age = kAtomicLeftoverAge);
// The writer's pid of such a temporary file's name, nullopt for any other name.
std::optional<long> atomic_temp_writer(std::string_view name);

// Writes all of `bytes` to the descriptor, again after an interruption or a short write.
Result<void> write_fully(int fd, std::string_view bytes);

Result<std::string> read_file(const fs::path& path);
// Reads at most max_bytes; truncated tells whether more was there.
Result<std::string> read_file_prefix(const fs::path& path, std::size_t max_bytes, bool* truncated = nullptr);
// The same from an open descriptor, from where it stands.
Result<std::string> read_fd_prefix(int fd, std::size_t max_bytes, bool* truncated = nullptr);

// Opens path (relative to dirfd, or AT_FDCWD) for reading without waiting on it, and without
// following a link in its last component unless follow_last is set. Looking at a path and then
// opening it is a race: a named pipe put in the file's place meanwhile would hold a plain open
// (and the reads after it) until some writer came, for ever if none does. st receives the
// attributes of what was opened; reads of a regular file block again as usual.
Result<UniqueFd> open_no_wait(int dirfd, const char* path, bool follow_last, struct stat& st);
// The same for a regular file only: anything else fails with kNotRegularFile (st, when given,
// still tells what it was).
inline constexpr const char* kNotRegularFile = "not a regular file";
Result<UniqueFd> open_regular(int dirfd, const char* path, bool follow_last, struct stat* st = nullptr);

// Path to UTF-8 text; invalid sequences become U+FFFD.
std::string path_to_utf8(const fs::path& p);

} // namespace qv
