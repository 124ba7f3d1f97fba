#include "core/white_space.hpp"

#include <cstddef>
#include <optional>

namespace qv {

namespace {

    // Decodes the UTF-8 sequence starting at s[i]; nullopt when it is not well formed.
    std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i)
    {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80)
            return std::pair<char32_t, std::size_t> { b, 1 };
        std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return std::nullopt;
        char32_t c = b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        return std::pair<char32_t, std::size_t> { c, len };
    }

    // Start of the UTF-8 sequence that ends at s[end - 1].
    std::size_t start_of_last(std::string_view s, std::size_t end)
    {
        std::size_t i = end - 1;
        while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            --i;
        return i;
    }

} // namespace

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode_at(s, begin);
        if (!d || !is_unicode_white_space(d->first))
            break;
        begin += d->second;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = start_of_last(s, end);
        if (start < begin)
            break;
        auto d = decode_at(s, start);
        if (!d || start + d->second != end || !is_unicode_white_space(d->first))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

} // namespace qv
