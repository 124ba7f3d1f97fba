#include "core/utf8.hpp"

#include <cstdint>

namespace qv {

Utf8Char decode_utf8_char(std::string_view s, std::size_t i)
{
    constexpr Utf8Char bad { 0xFFFD, 1, false };
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return { c, 1, true };
    std::size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return bad;
    }
    if (i + len > s.size())
        return bad;
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if (!is_utf8_continuation(cc))
            return bad;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
        || (cp >= 0xD800 && cp <= 0xDFFF))
        return bad;
    return { cp, len, true };
}

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0, n = s.size();
    while (i < n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        auto d = decode_utf8_char(s, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s)
{
    if (is_valid_utf8(s))
        return std::string(s);
    // One U+FFFD for each invalid sequence: the longest start of a character that could still
    // have been completed, or a single byte that starts none (so "ab" followed by the first
    // two bytes of a three-byte character gives "ab" and one U+FFFD).
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        std::size_t k = 1;
        while (k <= need && i + k < n) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF))
                break;
            ++k;
        }
        if (need > 0 && k == need + 1)
            out.append(s.substr(i, k));
        else
            out += kReplacementChar;
        i += k;
    }
    return out;
}

std::u32string utf8_code_points(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto d = decode_utf8_char(s, i);
        out.push_back(d.code_point);
        i += d.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::size_t utf8_char_start_before(std::string_view s, std::size_t end)
{
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && is_utf8_continuation(static_cast<unsigned char>(s[i])))
        --i;
    return i;
}

std::size_t utf8_boundary_at_or_after(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && is_utf8_continuation(static_cast<unsigned char>(s[pos])))
        ++pos;
    return pos < s.size() ? pos : s.size();
}

std::string_view utf8_prefix_chars(std::string_view s, std::size_t n)
{
    std::size_t pos = 0, count = 0;
    while (pos < s.size() && count < n) {
        ++pos;
        while (pos < s.size() && is_utf8_continuation(static_cast<unsigned char>(s[pos])))
            ++pos;
        ++count;
    }
    return s.substr(0, pos);
}

std::string_view utf8_suffix_chars(std::string_view s, std::size_t n)
{
    if (n == 0)
        return s.substr(s.size());
    std::size_t count = 0;
    std::size_t i = s.size();
    while (i > 0) {
        --i;
        if (!is_utf8_continuation(static_cast<unsigned char>(s[i])) && ++count == n)
            return s.substr(i);
    }
    return s;
}

std::string decode_utf8_stream(std::string& carry, std::string_view bytes)
{
    carry.append(bytes);
    std::string out;
    out.reserve(carry.size());
    const std::size_t n = carry.size();
    std::size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(carry[i]);
        if (c < 0x80) {
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(carry[j]) < 0x80)
                ++j;
            out.append(carry, i, j - i);
            i = j;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        else {
            out.append(kReplacementChar);
            ++i;
            continue;
        }
        std::size_t k = 1;
        bool bad = false;
        for (; k <= need; ++k) {
            if (i + k >= n)
                break;
            auto cc = static_cast<unsigned char>(carry[i + k]);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) {
                bad = true;
                break;
            }
        }
        if (bad) {
            // The maximal valid prefix becomes one replacement character.
            out.append(kReplacementChar);
            i += k;
            continue;
        }
        if (k <= need) {
            // Incomplete at the end: wait for the rest.
            carry.erase(0, i);
            return out;
        }
        out.append(carry, i, need + 1);
        i += need + 1;
    }
    carry.clear();
    return out;
}

} // namespace qv
