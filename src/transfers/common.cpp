#include "transfers/common.hpp"

#include "shell/api.hpp"

namespace qv::transfers {

std::string segment(std::string_view text)
{
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    return url_encode(text);
}

std::string segments(std::string_view path)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out += segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

BodySource file_source(const std::shared_ptr<os::FileReader>& reader, std::size_t max_piece)
{
    BodySource src;
    src.size = reader->size();
    src.read = [reader, max_piece](std::uint64_t offset, char* buffer, std::size_t max) {
        return reader->read_at(offset, buffer, max_piece != 0 && max > max_piece ? max_piece : max);
    };
    return src;
}

Result<OrderedJson> json_body(const HttpResponse& response)
{
    if (response.body_error)
        return fail(kBodyErrorText);
    auto value = parse_json_strict_ordered(response.body);
    if (!value)
        return fail(kDecodeErrorText);
    return std::move(*value);
}

} // namespace qv::transfers
