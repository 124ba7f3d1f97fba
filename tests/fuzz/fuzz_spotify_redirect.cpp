// The Spotify sign-in listener's reading of a request: any bytes a local program or a browser
// sends. Never a crash; a request target is one word of the first line; a redirect decides
// anything only with the state of the sign-in that was started, and every outcome's text is
// valid UTF-8.
#include "core/utf8.hpp"
#include "voice/spotify_redirect.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv::voice;
    std::string_view head(reinterpret_cast<const char*>(data), size);
    auto target = request_target(head);
    if (target) {
        auto line_end = head.find('\n');
        if (target->empty() || target->data() < head.data() || target->data() + target->size() > head.data() + line_end
            || target->find_first_of(" \t\r\n\f\v") != std::string_view::npos)
            std::abort();
    }
    std::string_view asked = target ? *target : head;
    auto outcome = callback_outcome(asked, "Zm9vYmFy-state");
    if (outcome && !qv::is_valid_utf8(outcome->code_or_message))
        std::abort();
    if (outcome && callback_outcome(asked, "another-state"))
        std::abort(); // the state was not what decided
    return 0;
}
