#include "shell/api.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "shell/config.hpp"
#include "shell/token.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qv {
namespace {

    bool is_success(long status) { return status >= 200 && status <= 299; }

    std::string status_text(long status) { return "HTTP " + std::to_string(status); }

    std::optional<OrderedJson> read_json(const HttpResponse& response)
    {
        if (response.body_error)
            return std::nullopt;
        auto parsed = parse_json_strict_ordered(response.body);
        if (!parsed)
            return std::nullopt;
        return std::move(*parsed);
    }

    // The `error` member when it is a string.
    template <class J> std::optional<std::string> error_member(const J& value)
    {
        if (!value.is_object())
            return std::nullopt;
        auto it = value.find("error");
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->template get<std::string>();
    }

    // Failure text of fetch_json and check_status: the bare `error` string, else "HTTP N".
    std::string short_error(const HttpResponse& response, const std::optional<OrderedJson>& value)
    {
        if (value) {
            if (auto message = error_member(*value))
                return *message;
        }
        return status_text(response.status);
    }

    std::string lower(std::string_view s)
    {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    }

    // The charset parameter of a Content-Type value, lower-cased, without quotes.
    std::string charset_of(std::string_view content_type)
    {
        std::string ct = lower(content_type);
        std::size_t pos = 0;
        while ((pos = ct.find(';', pos)) != std::string::npos) {
            ++pos;
            std::size_t start = ct.find_first_not_of(" \t", pos);
            if (start == std::string::npos)
                break;
            if (ct.compare(start, 8, "charset=") != 0)
                continue;
            std::string value = ct.substr(start + 8);
            value = value.substr(0, value.find(';'));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        return {};
    }

    void append_utf8(std::string& out, char32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Single-byte text as web content labels it: "iso-8859-1", "latin1" and "us-ascii" all
    // mean windows-1252, whose 0x80-0x9F range holds printable characters.
    std::string decode_windows_1252(std::string_view bytes)
    {
        static constexpr char16_t kHigh[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
            0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };
        std::string out;
        out.reserve(bytes.size() * 2);
        for (unsigned char c : bytes)
            append_utf8(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : static_cast<char32_t>(c));
        return out;
    }

    std::string decode_utf16(std::string_view bytes, bool big_endian)
    {
        std::string out;
        auto unit = [&](std::size_t i) -> char16_t {
            auto a = static_cast<unsigned char>(bytes[i]);
            auto b = static_cast<unsigned char>(bytes[i + 1]);
            return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
        };
        std::size_t i = 0;
        for (; i + 1 < bytes.size(); i += 2) {
            char16_t u = unit(i);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                char16_t v = unit(i + 2);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
        }
        if (i < bytes.size())
            append_utf8(out, 0xFFFD);
        return out;
    }

} // namespace

void carry_user_agent(HttpRequest& request) { request.user_agent = kUserAgent; }

std::chrono::milliseconds PlatformTiming::exchange(const std::string& method) const
{
    return method == "GET" || method == "HEAD" ? records : changes;
}

Result<SignedIn> PlatformClient::signed_in()
{
    SignedIn who;
    who.base_url = load_config().base_url;
    who.token = TRY(require_token());
    return who;
}

std::string PlatformClient::url(const std::string& path) { return load_config().base_url + path; }

HttpRequest PlatformClient::request(const SignedIn& who, const std::string& method, const std::string& path)
{
    HttpRequest request;
    request.method = method;
    request.url = who.base_url + path;
    request.bearer = who.token;
    request.peer = kPlatformPeer;
    return request;
}

Result<HttpRequest> PlatformClient::request(const std::string& method, const std::string& path)
{
    SignedIn who = TRY(signed_in());
    return request(who, method, path);
}

HttpRequest PlatformClient::public_request(const std::string& method, const std::string& path)
{
    HttpRequest request;
    request.method = method;
    request.url = url(path);
    request.peer = kPlatformPeer;
    return request;
}

HttpRequest PlatformClient::record_request(
    const SignedIn& who, const std::string& method, const std::string& path) const
{
    HttpRequest r = request(who, method, path);
    r.timeout = timing().exchange(method);
    return r;
}

HttpRequest PlatformClient::public_record_request(const std::string& method, const std::string& path) const
{
    HttpRequest r = public_request(method, path);
    r.timeout = timing().exchange(method);
    return r;
}

Result<HttpResponse> PlatformClient::send(const std::string& method, const std::string& path,
    const std::optional<OrderedJson>& body, std::optional<std::chrono::milliseconds> timeout) const
{
    SignedIn who = TRY(signed_in());
    HttpRequest req = record_request(who, method, path);
    if (body)
        req.set_json(*body);
    if (timeout)
        req.timeout = timeout;
    req.accept_body_error = true;
    return http_send(req);
}

Result<OrderedJson> answer_json(const HttpResponse& response)
{
    if (response.body_error && response.timed_out)
        return fail(response.error_text, ErrorCode::TimedOut);
    if (response.body_error)
        return fail(kBodyErrorText);
    auto parsed = parse_json_strict_ordered(response.body);
    if (!parsed)
        return fail(kDecodeErrorText);
    return std::move(*parsed);
}

std::string http_status_text(long status) { return status_text(status); }

Result<OrderedJson> PlatformClient::get_json(const std::string& path) const
{
    HttpResponse response = TRY(send("GET", path, std::nullopt, timing().get_json));
    if (!is_success(response.status))
        return fail(api_error_text(response));
    return answer_json(response);
}

Result<OrderedJson> PlatformClient::post_json(const std::string& path, const OrderedJson& body) const
{
    HttpResponse response = TRY(send("POST", path, body, timing().post_json));
    if (!is_success(response.status))
        return fail(api_error_text(response));
    if (auto value = read_json(response))
        return std::move(*value);
    return OrderedJson { { "ok", true } };
}

Result<OrderedJson> PlatformClient::fetch_json(const std::string& method, const std::string& path,
    const std::optional<OrderedJson>& body, std::optional<std::chrono::milliseconds> timeout) const
{
    HttpResponse response = TRY(send(method, path, body, timeout));
    auto value = read_json(response);
    if (is_success(response.status)) {
        // A body the limit cut off is no value: the caller hears that it did not come.
        if (response.timed_out)
            return fail(response.error_text, ErrorCode::TimedOut);
        return value ? std::move(*value) : OrderedJson(nullptr);
    }
    return fail(short_error(response, value));
}

Result<void> check_status(const HttpResponse& response)
{
    if (is_success(response.status))
        return {};
    return fail(short_error(response, read_json(response)));
}

std::string decode_body_text(const HttpResponse& response)
{
    std::string charset = charset_of(response.header("content-type").value_or(""));
    if (charset == "iso-8859-1" || charset == "iso8859-1" || charset == "iso_8859-1" || charset == "latin1"
        || charset == "l1" || charset == "us-ascii" || charset == "ascii" || charset == "windows-1252"
        || charset == "cp1252" || charset == "x-cp1252" || charset == "cp819" || charset == "ibm819")
        return decode_windows_1252(response.body);
    if (charset == "utf-16le" || charset == "utf-16")
        return decode_utf16(response.body, false);
    if (charset == "utf-16be")
        return decode_utf16(response.body, true);
    return to_valid_utf8(response.body);
}

std::string api_error_text(const HttpResponse& response)
{
    const std::string text = response.body_error ? std::string() : decode_body_text(response);
    std::string message = text;
    std::string blockers;
    if (auto parsed = parse_json_strict(text); parsed && parsed->is_object()) {
        if (auto error = error_member(*parsed))
            message = *error;
        auto it = parsed->find("blockers");
        if (it != parsed->end() && it->is_array()) {
            for (const auto& item : *it) {
                if (!item.is_string())
                    continue;
                if (!blockers.empty())
                    blockers += "; ";
                blockers += item.get<std::string>();
            }
        }
    }
    std::string out = status_text(response.status) + ": " + message;
    if (!blockers.empty())
        out += " \u2014 " + blockers;
    return out;
}

std::string url_encode(std::string_view text) { return encode_path_segment(text); }

std::string path_segment(std::string_view text)
{
    if (text == ".")
        return "%2E";
    if (text == "..")
        return "%2E%2E";
    return url_encode(text);
}

std::string path_segments(std::string_view path)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out += path_segment(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return out;
        out += '/';
        start = slash + 1;
    }
}

std::vector<std::string> url_encode_segments(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(url_encode(text.substr(start)));
            return pieces;
        }
        pieces.push_back(url_encode(text.substr(start, slash - start)));
        start = slash + 1;
    }
}

std::string device_name()
{
    for (const char* name : { "COMPUTERNAME", "HOSTNAME" }) {
        const char* value = std::getenv(name);
        if (value && is_valid_utf8(value))
            return value;
    }
    return "desktop";
}

std::uint64_t unix_now_secs()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

} // namespace qv
