#include "platform/text.hpp"

#include "core/fs.hpp"
#include "core/white_space.hpp"

#include <glib.h>
#include <unicode/uchar.h>

#include <vector>

namespace qv::platform {
namespace {

    struct CodePoint {
        char32_t value; // U+FFFD for an invalid byte
        std::size_t offset;
        std::size_t length;
    };

    // Letters and digits in the full Unicode sense: the Alphabetic property (which takes in the
    // vowel signs and other marks of many scripts) or a numeric general category.
    bool is_alphanumeric(char32_t c)
    {
        auto u = static_cast<UChar32>(c);
        if (u_isUAlphabetic(u))
            return true;
        auto type = u_charType(u);
        return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }

    std::vector<CodePoint> decode(std::string_view s)
    {
        std::vector<CodePoint> out;
        for (std::size_t i = 0; i < s.size();) {
            auto d = decode_utf8_char(s, i);
            out.push_back({ d.code_point, i, d.length });
            i += d.length;
        }
        return out;
    }

} // namespace

std::string trim_unicode(std::string_view text) { return std::string(trim_white_space(text)); }

std::string slug_from_name(std::string_view trimmed_name)
{
    std::string slug;
    for (const auto& cp : decode(trimmed_name)) {
        char32_t c = cp.value;
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                slug += static_cast<char>(c - 'A' + 'a');
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
                slug += static_cast<char>(c);
            else
                slug += '-';
            continue;
        }
        // Every other character lower-cases to characters outside ASCII, one for one, and so
        // becomes one '-'; only these two lower-case to ASCII: the Kelvin sign to 'k', and the
        // capital I with dot above to 'i' followed by a combining dot.
        if (c == 0x212A)
            slug += 'k';
        else if (c == 0x0130)
            slug += "i-";
        else
            slug += '-';
    }
    std::size_t b = slug.find_first_not_of('-');
    if (b == std::string::npos)
        return {};
    std::size_t e = slug.find_last_not_of('-');
    return slug.substr(b, e - b + 1);
}

std::string test_window_label(std::string_view project)
{
    std::string label = "test-";
    for (const auto& cp : decode(project)) {
        bool keep = cp.value != 0xFFFD && is_alphanumeric(cp.value);
        if (keep)
            label.append(project.substr(cp.offset, cp.length));
        else
            label += '-';
    }
    return label;
}

std::string lower_case(std::string_view text)
{
    if (!is_valid_utf8(text)) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(lowered ? lowered : "");
    g_free(lowered);
    return out;
}

std::string replace_all(std::string text, std::string_view needle, std::string_view replacement)
{
    if (needle.empty())
        return text;
    std::size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

} // namespace qv::platform
