#include "platform/request.hpp"

namespace qv::platform {

PlatformTiming& platform_timing()
{
    static PlatformTiming timing;
    return timing;
}

std::string path_segment(std::string_view text)
{
    std::string encoded = url_encode(text);
    if (encoded == "." || encoded == "..")
        return encoded == "." ? "%2E" : "%2E%2E";
    return encoded;
}

Result<Json> decode_json_body(std::string_view body)
{
    auto parsed = parse_json_strict(body);
    if (!parsed)
        return fail(kDecodeErrorText);
    return std::move(*parsed);
}

} // namespace qv::platform
