// Reading the engine's standard output: one stream-JSON line at a time, each telling the turn
// about a piece of the reply, its end, or nothing it needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::klyme {

// What one output line of the engine means for the turn.
struct ReplyLine {
    enum Kind { Skip, Delta, Result } kind = Skip;
    std::string text; // the delta's text, or the result's text
    bool has_result = false; // a result line with a `result` member
    bool is_error = false;
};
ReplyLine read_reply_line(std::string_view line);

// The most an engine output line may hold; a longer one is a read failure rather than a
// reason to run out of memory.
inline constexpr std::size_t kMaxReplyLine = 64u * 1024 * 1024;

} // namespace qv::klyme
