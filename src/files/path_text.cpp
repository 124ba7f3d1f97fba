#include "files/path_text.hpp"

#include <vector>

namespace qv::files {

namespace {
    std::string_view strip_trailing(std::string_view p)
    {
        while (p.size() > 1 && p.back() == '/')
            p.remove_suffix(1);
        return p;
    }

    std::vector<std::string_view> components(std::string_view p)
    {
        std::vector<std::string_view> out;
        std::size_t i = 0;
        if (!p.empty() && p[0] == '/')
            out.push_back("/");
        while (i < p.size()) {
            while (i < p.size() && p[i] == '/')
                ++i;
            std::size_t j = i;
            while (j < p.size() && p[j] != '/')
                ++j;
            if (j > i) {
                auto c = p.substr(i, j - i);
                if (c != ".")
                    out.push_back(c);
            }
            i = j;
        }
        return out;
    }
}

std::optional<std::string> last_component(std::string_view path)
{
    auto p = strip_trailing(path);
    if (p.empty() || p == "/")
        return std::nullopt;
    auto pos = p.rfind('/');
    auto name = pos == std::string_view::npos ? p : p.substr(pos + 1);
    if (name == "..")
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> parent_of(std::string_view path)
{
    auto p = strip_trailing(path);
    if (p.empty() || p == "/")
        return std::nullopt;
    auto pos = p.rfind('/');
    if (pos == std::string_view::npos)
        return std::string();
    auto parent = p.substr(0, pos);
    while (parent.size() > 1 && parent.back() == '/')
        parent.remove_suffix(1);
    if (parent.empty())
        return std::string("/");
    return std::string(parent);
}

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (out.empty())
        return std::string(name);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::string file_display_name(std::string_view path)
{
    auto c = last_component(path);
    return c ? *c : std::string(path);
}

std::pair<std::string, std::string> split_stem_ext(std::string_view name)
{
    auto pos = name.rfind('.');
    if (pos == std::string_view::npos || pos == 0)
        return { std::string(name), std::string() };
    return { std::string(name.substr(0, pos)), std::string(name.substr(pos)) };
}

std::string fit_name(std::string_view stem, std::string_view tail, std::size_t limit)
{
    std::string out;
    if (stem.size() + tail.size() <= limit) {
        out.assign(stem);
    } else {
        std::size_t cut = tail.size() < limit ? limit - tail.size() : 0;
        // Back to the first byte of the character that would be split.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        out.assign(stem.substr(0, cut));
    }
    out += tail;
    return out;
}

std::string marked_name(std::string_view name, std::string_view mark, std::size_t limit)
{
    auto [stem, ext] = split_stem_ext(name);
    if (mark.size() + ext.size() >= limit) {
        stem = std::string(name);
        ext.clear();
    }
    return fit_name(stem, std::string(mark) + ext, limit);
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

} // namespace qv::files
