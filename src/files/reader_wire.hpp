// The file reader's pipe: frames of a four-byte little-endian length and that many bytes. A job's
// frame carries the descriptor of the file to read beside its first byte; an answer's first byte
// says whether it holds the result ('o') or the text of an error ('e').
#pragma once

#include "core/result.hpp"
#include "files/unique_fd.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::files::reader_wire {

inline constexpr std::size_t kMaxJobFrame = 64 * 1024;
// Stands for the file's name in a reader's messages; the program puts the name in its place.
inline constexpr const char* kShownMark = "\x1F";
// A thumbnail is a few hundred kilobytes at most; anything longer is not an answer.
inline constexpr std::size_t kMaxAnswerFrame = 16u << 20;

// Sends body as one frame, with fd (when >= 0) beside its first byte.
Result<void> send_frame(int sock, std::string_view body, int fd = -1);

struct Frame {
    std::string body;
    UniqueFd fd; // a descriptor that came with it (close-on-exec)
};
// Waits for one frame of at most max bytes; none when the other end closed the pipe between
// frames.
Result<std::optional<Frame>> receive_frame(int sock, std::size_t max);

// The length a frame's first four bytes give.
std::size_t frame_length(std::string_view head);

} // namespace qv::files::reader_wire
