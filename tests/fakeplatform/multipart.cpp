#include "fakeplatform/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace qv::fake {
namespace {

    std::string lower(std::string s)
    {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    }

    std::string trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return std::string(s);
    }

    // A parameter of a header value (`boundary`, `name`, `filename`); quoted values keep what
    // stands between the quotes, with backslash escapes undone.
    std::optional<std::string> parameter(std::string_view value, std::string_view key)
    {
        std::size_t at = 0;
        while ((at = value.find(';', at)) != std::string_view::npos) {
            ++at;
            while (at < value.size() && value[at] == ' ')
                ++at;
            auto eq = value.find('=', at);
            if (eq == std::string_view::npos)
                return std::nullopt;
            std::string k = lower(trim(value.substr(at, eq - at)));
            std::size_t v = eq + 1;
            std::string out;
            if (v < value.size() && value[v] == '"') {
                ++v;
                while (v < value.size() && value[v] != '"') {
                    if (value[v] == '\\' && v + 1 < value.size())
                        ++v;
                    out += value[v++];
                }
                at = v;
            } else {
                auto end = value.find(';', v);
                out = trim(value.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v));
                at = v;
            }
            if (k == key)
                return out;
        }
        return std::nullopt;
    }

} // namespace

std::optional<std::vector<FormPart>> parse_multipart(const Request& request)
{
    auto type = request.header("content-type");
    if (!type || lower(type->substr(0, type->find(';'))) != "multipart/form-data")
        return std::nullopt;
    auto boundary = parameter(*type, "boundary");
    if (!boundary || boundary->empty())
        return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    std::string_view body = request.body;
    if (!body.starts_with(delimiter))
        return std::nullopt;
    std::size_t at = delimiter.size();
    std::vector<FormPart> parts;
    while (true) {
        if (body.substr(at, 2) == "--") {
            auto rest = body.substr(at + 2);
            if (!rest.empty() && rest != "\r\n")
                return std::nullopt;
            return parts;
        }
        if (body.substr(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
        FormPart part;
        while (true) {
            auto eol = body.find("\r\n", at);
            if (eol == std::string_view::npos)
                return std::nullopt;
            auto line = body.substr(at, eol - at);
            at = eol + 2;
            if (line.empty())
                break;
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                return std::nullopt;
            part.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        auto disposition = part.headers.find("content-disposition");
        if (disposition == part.headers.end() || !lower(disposition->second).starts_with("form-data"))
            return std::nullopt;
        part.name = parameter(disposition->second, "name").value_or("");
        part.filename = parameter(disposition->second, "filename");
        auto end = body.find("\r\n" + delimiter, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        part.content = std::string(body.substr(at, end - at));
        parts.push_back(std::move(part));
        at = end + 2 + delimiter.size();
    }
}

} // namespace qv::fake
