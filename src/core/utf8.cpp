#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qv {

namespace {
    // Continuation bytes after a lead byte (-1: the byte starts no character) and the allowed range
    // of the first of them; the later ones are always 0x80..0xBF.
    struct Lead {
        int need;
        unsigned char lo, hi;
    };

    Lead lead_of(unsigned char c)
    {
        if (c < 0x80)
            return { 0, 0, 0 };
        if (c >= 0xC2 && c <= 0xDF)
            return { 1, 0x80, 0xBF };
        if (c == 0xE0)
            return { 2, 0xA0, 0xBF };
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            return { 2, 0x80, 0xBF };
        if (c == 0xED)
            return { 2, 0x80, 0x9F };
        if (c == 0xF0)
            return { 3, 0x90, 0xBF };
        if (c >= 0xF1 && c <= 0xF3)
            return { 3, 0x80, 0xBF };
        if (c == 0xF4)
            return { 3, 0x80, 0x8F };
        return { -1, 0, 0 };
    }
}

Utf8Step utf8_step(std::string_view s, std::size_t i)
{
    auto lead = lead_of(static_cast<unsigned char>(s[i]));
    if (lead.need < 0)
        return { Utf8Step::Invalid, 1 };
    for (std::size_t k = 1; k <= static_cast<std::size_t>(lead.need); ++k) {
        if (i + k >= s.size())
            return { Utf8Step::Incomplete, k };
        auto cc = static_cast<unsigned char>(s[i + k]);
        if (cc < (k == 1 ? lead.lo : 0x80) || cc > (k == 1 ? lead.hi : 0xBF))
            return { Utf8Step::Invalid, k };
    }
    return { Utf8Step::Char, static_cast<std::size_t>(lead.need) + 1 };
}

std::size_t ascii_run_end(std::string_view s, std::size_t i)
{
    const std::size_t n = s.size();
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull)
            break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80)
        ++i;
    return i;
}

Utf8Char decode_utf8_char(std::string_view s, std::size_t i)
{
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return { c, 1, true };
    auto step = utf8_step(s, i);
    if (step.kind != Utf8Step::Char)
        return { 0xFFFD, 1, false };
    // The lead byte keeps 5, 4 or 3 value bits for 2-, 3- or 4-byte characters.
    char32_t cp = c & (0x7F >> step.length);
    for (std::size_t k = 1; k < step.length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return { cp, step.length, true };
}

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0, n = s.size();
    while ((i = ascii_run_end(s, i)) < n) {
        auto step = utf8_step(s, i);
        if (step.kind != Utf8Step::Char)
            return false;
        i += step.length;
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
        std::size_t j = ascii_run_end(s, i);
        out.append(s, i, j - i);
        if ((i = j) >= n)
            break;
        auto step = utf8_step(s, i);
        if (step.kind == Utf8Step::Char)
            out.append(s, i, step.length);
        else
            out += kReplacementChar;
        i += step.length;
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
        std::size_t j = ascii_run_end(carry, i);
        out.append(carry, i, j - i);
        if ((i = j) >= n)
            break;
        auto step = utf8_step(carry, i);
        if (step.kind == Utf8Step::Incomplete) {
            // Wait for the rest.
            carry.erase(0, i);
            return out;
        }
        if (step.kind == Utf8Step::Char)
            out.append(carry, i, step.length);
        else
            out.append(kReplacementChar); // the maximal valid prefix becomes one replacement
        i += step.length;
    }
    carry.clear();
    return out;
}

} // namespace qv
