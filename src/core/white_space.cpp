#include "core/white_space.hpp"

#include "core/utf8.hpp"

#include <cstddef>

namespace qv {

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode_utf8_char(s, begin);
        if (!d.valid || !is_unicode_white_space(d.code_point))
            break;
        begin += d.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = utf8_char_start_before(s, end);
        if (start < begin)
            break;
        auto d = decode_utf8_char(s, start);
        if (!d.valid || start + d.length != end || !is_unicode_white_space(d.code_point))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space_view(std::string_view s)
{
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = s.size();
    while (b < e && ws(s[b]))
        ++b;
    while (e > b && ws(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace qv
