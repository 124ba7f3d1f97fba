#include "transfers/names.hpp"

#include "core/white_space.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qv::transfers {
namespace {

    std::string ascii_lower(std::string_view s)
    {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    std::string strip_quotes(std::string_view s)
    {
        while (!s.empty() && s.front() == '"')
            s.remove_prefix(1);
        while (!s.empty() && s.back() == '"')
            s.remove_suffix(1);
        return std::string(s);
    }

    constexpr std::size_t kMaxNameBytes = 200;

    std::string trim_ws(std::string_view s) { return std::string(trim_white_space(s)); }

} // namespace

bool is_visible_ascii(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

std::optional<std::string> content_disposition_filename(std::optional<std::string_view> value)
{
    if (!value)
        return std::nullopt;
    std::optional<std::string> candidate;
    std::string_view rest = *value;
    while (true) {
        // Quotes do not protect a ';': the value is split at every one.
        auto semi = rest.find(';');
        std::string piece = trim_ws(rest.substr(0, semi));
        auto eq = piece.find('=');
        if (eq != std::string::npos) {
            std::string key = ascii_lower(trim_ws(std::string_view(piece).substr(0, eq)));
            std::string val = strip_quotes(trim_ws(std::string_view(piece).substr(eq + 1)));
            if (key == "filename") {
                candidate = std::move(val);
            } else if (key == "filename*") {
                auto apostrophe = val.rfind('\'');
                candidate = apostrophe == std::string::npos ? val : val.substr(apostrophe + 1);
                break;
            }
        }
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    if (!candidate)
        return std::nullopt;
    std::string name = trim_ws(*candidate);
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\:") != std::string::npos
        || name.find("..") != std::string::npos || name.size() > kMaxNameBytes)
        return std::nullopt;
    return name;
}

std::string last_piece(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> plain_file_name(std::string_view name)
{
    auto cut = name.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == ".." || base.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(base);
}

std::string part_name(std::string_view file_name)
{
    auto slash = file_name.rfind('/');
    std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot <= base)
        return std::string(file_name) + ".part";
    return std::string(file_name.substr(0, dot)) + ".part";
}

} // namespace qv::transfers
