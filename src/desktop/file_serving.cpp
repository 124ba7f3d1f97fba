#include "desktop/file_serving.hpp"

#include "core/encode.hpp"
#include "core/page_path.hpp"
#include "core/result.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace qv::desktop {

namespace {

    std::string_view trim(std::string_view s)
    {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }

    // Digits only, no sign, no overflow.
    std::optional<std::uint64_t> number(std::string_view s)
    {
        if (s.empty())
            return std::nullopt;
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size())
            return std::nullopt;
        return v;
    }

    // Every '%' must start an escape of two hexadecimal digits: an address the pages built never
    // holds anything else, and a path is decoded exactly once.
    std::optional<std::string> strict_percent_decode(std::string_view s)
    {
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out += s[i];
                continue;
            }
            if (i + 2 >= s.size())
                return std::nullopt;
            int hi = hex_digit(s[i + 1]);
            int lo = hex_digit(s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        return out;
    }

    ServedFile failure(int status, std::string reason, std::string message)
    {
        ServedFile f;
        f.status = status;
        f.reason = std::move(reason);
        f.content_type = "text/plain; charset=utf-8";
        f.message = std::move(message);
        f.headers.emplace_back("Cache-Control", "no-store");
        return f;
    }

    ServedFile os_failure(int err, const std::string& path)
    {
        std::string text = os_error_text(err) + ": " + path;
        if (err == EACCES || err == EPERM)
            return failure(403, "Forbidden", std::move(text));
        return failure(404, "Not Found", std::move(text));
    }

    std::string lower_extension(std::string_view path)
    {
        auto slash = path.find_last_of('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        auto dot = name.find_last_of('.');
        if (dot == std::string_view::npos || dot == 0)
            return {};
        std::string ext(name.substr(dot + 1));
        for (auto& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext;
    }

} // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size)
{
    RangeRequest whole;
    std::string_view h = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (h.size() < unit.size())
        return whole;
    for (std::size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(h[i])) != unit[i])
            return whole;
    std::string_view spec = trim(h.substr(unit.size()));
    // Several ranges would need a multipart answer; the whole file answers them too.
    if (spec.find(',') != std::string_view::npos)
        return whole;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    std::string_view a = trim(spec.substr(0, dash));
    std::string_view b = trim(spec.substr(dash + 1));
    RangeRequest out;
    out.kind = RangeRequest::Part;
    if (a.empty()) {
        // The last n bytes.
        auto n = number(b);
        if (!n)
            return whole;
        if (*n == 0 || size == 0)
            return { RangeRequest::Unsatisfiable, 0, 0 };
        std::uint64_t len = std::min(*n, size);
        out.first = size - len;
        out.length = len;
        return out;
    }
    auto first = number(a);
    if (!first)
        return whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto l = number(b);
        if (!l || *l < *first)
            return whole;
        last = std::min(*l, last);
    }
    if (*first >= size)
        return { RangeRequest::Unsatisfiable, 0, 0 };
    out.first = *first;
    out.length = last - *first + 1;
    return out;
}

std::string served_content_type(std::string_view path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        { "pdf", "application/pdf" },
        { "mp4", "video/mp4" },
        { "m4v", "video/mp4" },
        { "mov", "video/quicktime" },
        { "webm", "video/webm" },
        { "mkv", "video/x-matroska" },
        { "avi", "video/x-msvideo" },
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "m4b", "audio/mp4" },
        { "aac", "audio/aac" },
        { "flac", "audio/flac" },
        { "wav", "audio/wav" },
        { "ogg", "audio/ogg" },
        { "oga", "audio/ogg" },
        { "opus", "audio/ogg" },
        { "wma", "audio/x-ms-wma" },
        { "aiff", "audio/aiff" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "bmp", "image/bmp" },
        { "svg", "image/svg+xml" },
        { "ico", "image/x-icon" },
        { "avif", "image/avif" },
    };
    std::string ext = lower_extension(path);
    for (const auto& [e, type] : kTypes)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

ServedFile serve_file(std::string_view query, std::string_view range, std::string_view secret)
{
    std::optional<std::string> path;
    std::string token;
    int paths = 0;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (name == "path") {
            ++paths;
            path = strict_percent_decode(value);
            // The pages hold paths in page form, as every file command gave them.
            if (path)
                path = path_from_page(*path);
        } else if (name == "token") {
            token = percent_decode(value);
        }
    }
    // The secret first: nothing about the disk is told to a caller without it.
    if (secret.empty() || !constant_time_equal(token, secret))
        return failure(403, "Forbidden", "forbidden");
    if (paths != 1 || !path)
        return failure(400, "Bad Request", "bad file address");
    if (path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
        return failure(400, "Bad Request", "not an absolute path: " + *path);

    // Look before opening: opening a device or a pipe can block or have effects of its own.
    struct stat st { };
    if (::stat(path->c_str(), &st) != 0)
        return os_failure(errno, *path);
    if (!S_ISREG(st.st_mode))
        return failure(403, "Forbidden", "not a regular file: " + *path);
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return os_failure(errno, *path);
    UniqueFd file(fd);
    // It may have been swapped for something else since the look.
    if (::fstat(file.get(), &st) != 0)
        return os_failure(errno, *path);
    if (!S_ISREG(st.st_mode))
        return failure(403, "Forbidden", "not a regular file: " + *path);
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

    auto size = static_cast<std::uint64_t>(st.st_size);
    ServedFile out;
    out.content_type = served_content_type(*path);
    out.headers.emplace_back("Accept-Ranges", "bytes");
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (out.content_type == "image/svg+xml")
        out.headers.emplace_back("Content-Security-Policy", "sandbox");
    auto r = parse_range(range, size);
    if (r.kind == RangeRequest::Unsatisfiable) {
        auto f = failure(416, "Range Not Satisfiable", "range not satisfiable");
        f.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return f;
    }
    if (r.kind == RangeRequest::Part) {
        out.status = 206;
        out.reason = "Partial Content";
        out.offset = r.first;
        out.length = r.length;
        out.headers.emplace_back("Content-Range",
            "bytes " + std::to_string(r.first) + "-" + std::to_string(r.first + r.length - 1) + "/"
                + std::to_string(size));
    } else {
        out.status = 200;
        out.reason = "OK";
        out.offset = 0;
        out.length = size;
    }
    out.fd = std::move(file);
    return out;
}

} // namespace qv::desktop
