// The coach's reading of its engine's output lines: never a crash on any line, a line that
// means nothing to the turn carries nothing, and what it hands on is valid UTF-8 (it goes to
// the pages as it is).
#include "coach/reply_line.hpp"
#include "core/utf8.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each line on its own, as the engine's output is read.
    while (true) {
        auto nl = text.find('\n');
        auto r = qv::klyme::read_reply_line(text.substr(0, nl));
        if (!qv::is_valid_utf8(r.text))
            std::abort();
        if (r.kind == qv::klyme::ReplyLine::Skip && (!r.text.empty() || r.has_result || r.is_error))
            std::abort();
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return 0;
}
